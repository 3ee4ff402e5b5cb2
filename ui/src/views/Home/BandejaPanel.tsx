import { ArrowUpRight, Check, Copy, Inbox, Mic, TriangleAlert } from "lucide-react";
import bandeja from "../../assets/photos/bandeja.jpg?url";
import { EmptyState } from "../../components/EmptyState";
import { SectionHeader } from "../../components/SectionHeader";
import { timeLabel } from "../../components/formats";
import type { InboxItem } from "./inbox";

type Props = {
  rows: InboxItem[] | undefined;
  loading: boolean;
  copied: string | null;
  onCopy: (row: InboxItem) => void;
  onNavigate: (view: string) => void;
};

/** The five newest dictations, service and local together. */
export function BandejaPanel({ rows, loading, copied, onCopy, onNavigate }: Props) {
  const count = rows && rows.length > 0 ? rows.length : undefined;
  let body = null;
  if (rows && rows.length === 0) {
    body = (
      <EmptyState
        illustration={bandeja}
        title="Todo en orden. Tú a lo tuyo."
        text="Aquí caerán tus transcripciones, avisos y errores."
      />
    );
  } else if (rows || loading) {
    body = (
      <div className="home-box">
        {!rows ? (
          <p className="home-waiting">Un segundo…</p>
        ) : (
          <ul className="inbox-list">
            {rows.map((row) => (
              <InboxRow key={row.id} row={row} copied={copied === row.id} onCopy={onCopy} />
            ))}
          </ul>
        )}
      </div>
    );
  }
  return (
    <section className="home-panel" aria-label="Bandeja">
      <SectionHeader
        icon={Inbox}
        title="Bandeja"
        count={count}
        action={
          <button type="button" className="home-link" onClick={() => onNavigate("buzon")}>
            Ver historial <ArrowUpRight size={13} aria-hidden="true" />
          </button>
        }
      />
      {body}
    </section>
  );
}

function InboxRow({ row, copied, onCopy }: { row: InboxItem; copied: boolean; onCopy: (row: InboxItem) => void }) {
  const isError = row.kind === "error";
  return (
    <li className={isError ? "inbox-row is-error" : "inbox-row is-transcript"}>
      {isError ? (
        <TriangleAlert className="inbox-icon is-error" size={15} aria-hidden="true" />
      ) : (
        <Mic className="inbox-icon" size={15} aria-hidden="true" />
      )}
      <span className="inbox-time">{timeLabel(row.at)}</span>
      <span className="inbox-text">{row.text}</span>
      {!isError && (
        <button
          type="button"
          className={copied ? "inbox-copy is-copied" : "inbox-copy"}
          aria-label="Copiar transcripción"
          data-tooltip="Copiar"
          onClick={() => onCopy(row)}
        >
          {copied ? <Check size={14} aria-hidden="true" /> : <Copy size={14} aria-hidden="true" />}
        </button>
      )}
    </li>
  );
}
