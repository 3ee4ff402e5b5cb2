import { useEffect, useId, useRef, useState } from "react";
import { useModalFocus } from "../../components/useModalFocus";
import { createPortal } from "react-dom";
import { openUrl, osPlatform } from "../../bridge";
import { runForcedUpdate, stageText, type UpdateStage } from "../../services/updates";
import "./ForcedUpdate.css";

// The public page of the latest release, a setting of the build (VELNO_RELEASE_PAGE).
declare const __VELNO_RELEASE_PAGE__: string;
export const RELEASE_PAGE: string = __VELNO_RELEASE_PAGE__;

/** The forced-update screen: installs the newest version with progress, or sends the user to the release page. */
export function ForcedUpdateDialog() {
  const [percent, setPercent] = useState(0);
  const [stage, setStage] = useState<UpdateStage>("buscando");
  const [fallback, setFallback] = useState(false);
  const titleId = useId();
  // The title bar above stays usable with the mouse (its window buttons); the keyboard stays here.
  const dialog = useRef<HTMLDivElement>(null);
  useModalFocus(dialog, { inert: false });

  useEffect(() => {
    let live = true;
    (async () => {
      let platform: string | null = null;
      try {
        platform = await osPlatform();
      } catch {
        // An unreadable platform counts as not Windows.
      }
      if (!live) return;
      if (platform !== "windows") {
        setFallback(true);
        return;
      }
      try {
        await runForcedUpdate((p, s) => {
          if (!live) return;
          setPercent(p);
          setStage(s);
        });
      } catch (error) {
        console.error("forced update failed", error);
        if (live) setFallback(true);
      }
    })();
    return () => {
      live = false;
    };
  }, []);

  const openReleasePage = () => {
    openUrl(RELEASE_PAGE).catch((error: unknown) => console.error("open_url failed", error));
  };

  return createPortal(
    <div ref={dialog} className="forced-update" role="dialog" aria-modal="true" aria-labelledby={titleId}>
      <div className="forced-update-card">
        <p className="forced-update-kicker">Actualización</p>
        {fallback ? (
          <>
            <h2 id={titleId} className="forced-update-title">
              Hay una versión nueva.
            </h2>
            <p className="forced-update-line">Descarga la última versión de Velno para seguir. Es un momento.</p>
            <button type="button" className="forced-update-button" onClick={openReleasePage}>
              Descargar la última versión
            </button>
          </>
        ) : (
          <>
            <h2 id={titleId} className="forced-update-title">
              Ponemos la última versión.
            </h2>
            <p className="forced-update-line">
              Hay una mejora lista. La instalamos y reiniciamos en un momento — no tienes que hacer nada.
            </p>
            <div
              className="forced-update-track"
              role="progressbar"
              aria-valuemin={0}
              aria-valuemax={100}
              aria-valuenow={Math.round(percent)}
              aria-valuetext={stageText(percent, stage)}
            >
              <div className="forced-update-fill" style={{ width: `${percent}%` }} />
            </div>
            <p className="forced-update-stage">{stageText(percent, stage)}</p>
          </>
        )}
      </div>
    </div>,
    document.body,
  );
}
