import { ChartColumn } from "lucide-react";
import { type ReactNode, useState } from "react";
import maquina from "../../assets/photos/maquina.jpg";
import { EmptyState } from "../../components/EmptyState";
import { PageHeader } from "../../components/PageHeader";
import { StaggeredReveal } from "../../components/StaggeredReveal";
import { friendlyError } from "../../services/errors";
import { fetchGlobalStats } from "../../services/statsFetch";
import { STORAGE_KEYS, readStored } from "../../services/storage";
import { SWR_KEYS, useSwr } from "../../services/useSwr";
import { ConstancyCalendar } from "./ConstancyCalendar";
import { RhythmChart } from "./RhythmChart";
import { SavingsHero } from "./SavingsHero";
import { SpeedGauge } from "./SpeedGauge";
import { TotalsGrid } from "./TotalsGrid";
import "./analiticas.css";

type Props = {
  /** The shell's last transcript: each change fetches the statistics again. */
  refreshKey: unknown;
};

/** The view "analiticas": time saved, speed, totals, the 26-week calendar and the rhythm chart. */
export function AnaliticasView({ refreshKey }: Props) {
  // The design-variant key is written by nothing in the application, so only the default
  // design exists; it is read once here as the page's storage contract has it.
  useState(() => readStored(STORAGE_KEYS.labAnaliticas));
  const { data, error, loading } = useSwr(SWR_KEYS.statsGlobal, fetchGlobalStats, { refreshKey });

  let body: ReactNode = null;
  if (data !== undefined && data.count === 0) {
    body = (
      <StaggeredReveal index={1}>
        <EmptyState
          illustration={maquina}
          title="Todavía no hay cuentas que echar."
          text="Dicta unas cuantas veces y vuelve. Esto se llena solo."
        />
      </StaggeredReveal>
    );
  } else if (data === undefined && error !== null) {
    body = <div className="analytics-failed">{"No hemos podido echar las cuentas. " + friendlyError(error)}</div>;
  } else if (data !== undefined) {
    body = (
      <>
        <StaggeredReveal index={1}>
          <SavingsHero stats={data} />
        </StaggeredReveal>
        <StaggeredReveal index={2}>
          <SpeedGauge avgWpm={data.avg_wpm} />
        </StaggeredReveal>
        <StaggeredReveal index={3}>
          <TotalsGrid stats={data} />
        </StaggeredReveal>
        <StaggeredReveal index={4}>
          <ConstancyCalendar days={data.words_per_day} />
        </StaggeredReveal>
        <StaggeredReveal index={5}>
          <RhythmChart days={data.words_per_day} />
        </StaggeredReveal>
      </>
    );
  } else if (loading) {
    body = <p className="analytics-waiting">Echando cuentas…</p>;
  }

  return (
    <div className="analytics-view">
      <StaggeredReveal index={0}>
        <PageHeader
          icon={ChartColumn}
          title="Analíticas"
          sub="Cuánto has dictado, qué te ha ahorrado y con qué constancia."
        />
      </StaggeredReveal>
      {body}
    </div>
  );
}
