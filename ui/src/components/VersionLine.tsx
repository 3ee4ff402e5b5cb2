import { useEffect, useState } from "react";
import { appVersion } from "../bindings";

type State = { kind: "loading" } | { kind: "ready"; version: string } | { kind: "failed" };

/** Asks the native side for the application's version once, and shows it. */
export function useAppVersion(): State {
  const [state, setState] = useState<State>({ kind: "loading" });
  useEffect(() => {
    let live = true;
    appVersion().then(
      (version) => live && setState({ kind: "ready", version }),
      () => live && setState({ kind: "failed" }),
    );
    return () => {
      live = false;
    };
  }, []);
  return state;
}

export function VersionLine() {
  const state = useAppVersion();
  return (
    <p>
      Versión{" "}
      <output aria-label="Versión de la aplicación" data-state={state.kind}>
        {state.kind === "ready" ? state.version : state.kind === "loading" ? "…" : "no disponible"}
      </output>
    </p>
  );
}
