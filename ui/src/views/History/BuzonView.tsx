import { History } from "lucide-react";
import { type CSSProperties, type ReactNode, useCallback, useEffect, useMemo, useRef, useState } from "react";
import {
  type HistoryPage,
  type RecordingMetadata,
  type TranscriptionResult,
  deleteRecording,
  historyDelete,
  historyList,
  retryTranscription,
} from "../../bindings";
import casete from "../../assets/photos/casete.jpg?url";
import { clipboardWriteText } from "../../bridge";
import { EmptyState } from "../../components/EmptyState";
import { currentNavItem, neighbourControl, rowById, useFocusLanding } from "../../components/focusLanding";
import { PageHeader } from "../../components/PageHeader";
import { StaggeredReveal } from "../../components/StaggeredReveal";
import { fetchPendingRecordings } from "../../components/recordings";
import { useCopiedMark } from "../../components/useCopiedMark";
import { friendlyError, toErrorInfo } from "../../services/errors";
import { SWR_KEYS, useSwr } from "../../services/useSwr";
import { HistoryRow, rowText } from "./HistoryRow";
import { LiveRow } from "./LiveRow";
import { type RetryState, groupRows, mergeRows } from "./rows";
import { useHistorySearch } from "./useHistorySearch";
import { useLiveRow } from "./useLiveRow";
import "../Home/home.css";
import "./history.css";

type Props = {
  recording: boolean;
  /** The shell's last transcript: each change fetches the first page again. */
  refreshKey: TranscriptionResult | null | undefined;
};

const PAGE_SIZE = 30;
const REDRAW_MS = 60_000;

const NO_RECORDS: RecordingMetadata[] = [];
const HISTORY_ROW = ".history-row";

const fetchFirstPage = () => historyList(PAGE_SIZE, null, null);

function withId<T>(set: ReadonlySet<T>, id: T, present: boolean): ReadonlySet<T> {
  const next = new Set(set);
  if (present) next.add(id);
  else next.delete(id);
  return next;
}

/** The view "buzon": everything dictated, service and local, grouped by how recent it is. */
export function BuzonView({ recording, refreshKey }: Props) {
  const first = useSwr(SWR_KEYS.historyFirst, fetchFirstPage, { refreshKey });
  const local = useSwr(SWR_KEYS.historialPendientes, fetchPendingRecordings);
  const [morePages, setMorePages] = useState<HistoryPage[]>([]);
  const [loadingMore, setLoadingMore] = useState(false);
  const loadingMoreRef = useRef(false);
  const search = useHistorySearch();
  const [hidden, setHidden] = useState<ReadonlySet<string>>(() => new Set());
  const [retries, setRetries] = useState<ReadonlyMap<string, RetryState>>(() => new Map());
  const { copied, mark } = useCopiedMark();
  const liveStart = useLiveRow(recording, refreshKey);

  // Rows move into older groups as time passes: redraw every minute.
  const [, setRedraws] = useState(0);
  useEffect(() => {
    const id = setInterval(() => setRedraws((n) => n + 1), REDRAW_MS);
    return () => clearInterval(id);
  }, []);

  const localRecords = local.data ?? NO_RECORDS;
  const localUuids = useMemo(() => new Set(localRecords.map((r) => r.uuid)), [localRecords]);
  const rows = useMemo(
    () =>
      mergeRows({
        firstPage: first.data ?? null,
        morePages,
        searching: search.searching,
        searchResults: search.results,
        query: search.query,
        local: localRecords,
        hidden,
        retries,
      }),
    [first.data, morePages, search.searching, search.results, search.query, localRecords, hidden, retries],
  );
  const now = new Date();
  const groups = groupRows(rows, now);

  const setRetry = (uuid: string, state: RetryState) => setRetries((map) => new Map(map).set(uuid, state));

  const copyText = useCallback(
    async (id: string, text: string) => {
      try {
        await clipboardWriteText(text);
      } catch (err) {
        console.error("clipboard write failed", err);
        return;
      }
      mark(id);
    },
    [mark],
  );

  const onCopy = (record: RecordingMetadata) => {
    const text = rowText(record);
    if (text) void copyText(record.uuid, text);
  };

  const land = useFocusLanding();
  const searchRef = useRef<HTMLInputElement>(null);

  const onDelete = (record: RecordingMetadata) => {
    const id = record.uuid;
    // The row goes at once with its buttons: the focus goes to the next row's delete button.
    const next = neighbourControl(rowById(HISTORY_ROW, id, "uuid"), HISTORY_ROW, ".history-action.is-delete", "uuid");
    land(() => next() ?? searchRef.current ?? currentNavItem());
    const isLocal = localUuids.has(id);
    setHidden((set) => withId(set, id, true));
    // A failed delete shows the row again, local or service: it still exists.
    const restore = (what: string) => (err: unknown) => {
      console.error(`${what} failed`, err);
      setHidden((set) => withId(set, id, false));
    };
    if (isLocal) deleteRecording(id).catch(restore("delete_recording"));
    else historyDelete(id).catch(restore("history_delete"));
  };

  const onRetry = async (uuid: string) => {
    setRetry(uuid, { state: "retrying" });
    let result: TranscriptionResult;
    try {
      result = await retryTranscription(uuid);
    } catch (err) {
      console.error("retry_transcription failed", err);
      setRetry(uuid, { state: "failed", message: toErrorInfo(err).message });
      return;
    }
    // The local row goes with its buttons: the focus goes to the next row's first action.
    const next = neighbourControl(rowById(HISTORY_ROW, uuid, "uuid"), HISTORY_ROW, ".history-action", "uuid");
    land(() => next() ?? searchRef.current ?? currentNavItem());
    setRetry(uuid, { state: "sent", text: result.text });
    first.refetch();
    local.refetch();
    await copyText(uuid, result.text);
  };

  const cursor = search.searching
    ? null
    : ((morePages.length > 0 ? morePages[morePages.length - 1].next_before : first.data?.next_before) ?? null);

  const loadMore = async () => {
    if (cursor === null || loadingMoreRef.current) return;
    loadingMoreRef.current = true;
    setLoadingMore(true);
    try {
      const page = await historyList(PAGE_SIZE, cursor, null);
      // The last page takes the button away: the focus goes to the first row it brought.
      const firstNew = page.items[0]?.id;
      const firstNewAction = () =>
        firstNew === undefined ? null : rowById(HISTORY_ROW, firstNew, "uuid")?.querySelector<HTMLElement>(".history-action");
      land(() => firstNewAction() ?? searchRef.current ?? currentNavItem());
      setMorePages((pages) => [...pages, page]);
    } catch (err) {
      console.error("history load more failed", err);
    } finally {
      loadingMoreRef.current = false;
      setLoadingMore(false);
    }
  };

  const showLive = liveStart !== null && !search.searching;
  const showSearch = first.data !== undefined && (first.data.items.length > 0 || search.searching);

  let body: ReactNode;
  if (first.data === undefined && !search.searching) {
    if (first.loading) body = <p className="history-waiting">Un segundo…</p>;
    else if (first.error !== null)
      body = <p className="history-failed">{"No se pudo abrir el historial. " + friendlyError(first.error)}</p>;
    else body = null;
  } else {
    // One flat grid: a regroup moves rows between groups without remounting them.
    const cells: ReactNode[] = [];
    let gridRow = 1;
    const liveOnTop = showLive && groups.length > 0 && groups[0].order === 0;
    const shown = showLive && !liveOnTop ? [{ key: "live", label: "Últimos 15 minutos", order: 0, rows: [] }, ...groups] : groups;
    shown.forEach((group, g) => {
      const hasLive = showLive && g === 0;
      const size = group.rows.length + (hasLive ? 1 : 0);
      const start = gridRow;
      const edge = (i: number) =>
        [i === 0 ? "is-first" : "", i === 0 && g > 0 ? "is-later" : "", i === size - 1 ? "is-last" : ""].join(" ");
      cells.push(
        <div
          key={`group:${group.key}`}
          className={g === 0 ? "history-group-label" : "history-group-label is-later"}
          style={{ "--r": start, "--n": size } as CSSProperties}
        >
          {group.label}
        </div>,
      );
      let i = 0;
      if (hasLive) {
        cells.push(
          <LiveRow key="live-row" start={liveStart!} recording={recording} now={now} gridRow={gridRow++} groupEdge={edge(i++)} />,
        );
      }
      for (const record of group.rows) {
        cells.push(
          <HistoryRow
            key={record.uuid}
            record={record}
            retry={retries.get(record.uuid)}
            copied={copied === record.uuid}
            now={now}
            gridRow={gridRow++}
            groupEdge={edge(i++)}
            onCopy={onCopy}
            onRetry={(uuid) => void onRetry(uuid)}
            onDelete={onDelete}
          />,
        );
      }
    });
    body = (
      <>
        {first.data !== undefined && !search.searching && rows.length === 0 && !showLive && (
          <EmptyState
            illustration={casete}
            title="Aún no has dictado nada."
            text="Pulsa tu atajo en cualquier app, di una frase y aparecerá aquí."
          />
        )}
        {search.searching && search.results !== null && rows.length === 0 && (
          <p className="history-nothing">{`Nada encaja con "${search.query}".`}</p>
        )}
        {cells.length > 0 && <div className="history-groups">{cells}</div>}
        {cursor !== null && (
          <button type="button" className="history-more" aria-disabled={loadingMore || undefined} onClick={() => void loadMore()}>
            {loadingMore ? "Un segundo…" : "Cargar más"}
          </button>
        )}
      </>
    );
  }

  return (
    <div className="history-view">
      <StaggeredReveal index={0}>
        <PageHeader icon={History} title="Historial" sub="Lo dicho, dicho está." />
      </StaggeredReveal>
      {showSearch && (
        <StaggeredReveal index={1}>
          <input
            ref={searchRef}
            type="search"
            className="history-search"
            placeholder="Buscar en tus transcripciones…"
            aria-label="Buscar en tus transcripciones…"
            value={search.text}
            onChange={(e) => search.change(e.target.value)}
          />
        </StaggeredReveal>
      )}
      <StaggeredReveal index={2} className="history-column">
        {body}
      </StaggeredReveal>
    </div>
  );
}
