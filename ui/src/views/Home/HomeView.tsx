import { useCallback, useMemo } from "react";
import { historyStats } from "../../bindings";
import { clipboardWriteText } from "../../bridge";
import { StaggeredReveal } from "../../components/StaggeredReveal";
import { pageTimeZone } from "../../components/formats";
import { useCopiedMark } from "../../components/useCopiedMark";
import { SWR_KEYS, useSwr } from "../../services/useSwr";
import { BandejaPanel } from "./BandejaPanel";
import { GreetingHeader } from "./GreetingHeader";
import { VistazoPanel } from "./VistazoPanel";
import { type InboxItem, fetchInbox, inboxItem } from "./inbox";
import "./home.css";

type Props = {
  /** The shell's last transcript: each change fetches the inbox and the figures again. */
  refreshKey: unknown;
  onNavigate: (view: string) => void;
};

const fetchStats = () => historyStats(pageTimeZone());

/** The view "home": greeting, the inbox of the newest dictations and three overall figures. */
export function HomeView({ refreshKey, onNavigate }: Props) {
  const inbox = useSwr(SWR_KEYS.bandejaReciente, fetchInbox, { refreshKey });
  const stats = useSwr(SWR_KEYS.statsGlobal, fetchStats, { refreshKey });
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
