import { useCallback, useMemo } from "react";
import type { HistoryStats, RecordingMetadata } from "../../bindings";
import { clipboardWriteText } from "../../bridge";
import { StaggeredReveal } from "../../components/StaggeredReveal";
import { useCopiedMark } from "../../components/useCopiedMark";
import { fetchGlobalStats } from "../../services/statsFetch";
import { SWR_KEYS, useSwr } from "../../services/useSwr";
import { BandejaPanel } from "./BandejaPanel";
import { GreetingHeader } from "./GreetingHeader";
import { VistazoPanel } from "./VistazoPanel";
import { takeHomeRequest } from "./firstRequests";
import { type InboxItem, fetchInbox, inboxItem } from "./inbox";
import "./home.css";

type Props = {
  /** The shell's last transcript: each change fetches the inbox and the figures again. */
  refreshKey: unknown;
  onNavigate: (view: string) => void;
};

// The view's first fetch of each takes over the request the page started as it began.
const requestInbox = () => takeHomeRequest<RecordingMetadata[]>(SWR_KEYS.bandejaReciente) ?? fetchInbox();
const requestStats = () => takeHomeRequest<HistoryStats>(SWR_KEYS.statsGlobal) ?? fetchGlobalStats();

/** The view "home": greeting, the inbox of the newest dictations and three overall figures. */
export function HomeView({ refreshKey, onNavigate }: Props) {
  const inbox = useSwr(SWR_KEYS.bandejaReciente, requestInbox, { refreshKey });
  const stats = useSwr(SWR_KEYS.statsGlobal, requestStats, { refreshKey });
  const rows = useMemo(() => inbox.data?.map(inboxItem), [inbox.data]);
  const { copied, mark } = useCopiedMark();
  const copy = useCallback(
    async (row: InboxItem) => {
      if (!row.copyText) return;
      try {
        await clipboardWriteText(row.copyText);
      } catch (err) {
        console.error("copy failed", err);
        return;
      }
      mark(row.id);
    },
    [mark],
  );
  return (
    <div className="home-view">
      <StaggeredReveal index={0}>
        <GreetingHeader />
      </StaggeredReveal>
      <StaggeredReveal index={1}>
        <BandejaPanel rows={rows} loading={inbox.loading} copied={copied} onCopy={copy} onNavigate={onNavigate} />
      </StaggeredReveal>
      <StaggeredReveal index={2}>
        <VistazoPanel stats={stats.data} onNavigate={onNavigate} />
      </StaggeredReveal>
    </div>
  );
}
