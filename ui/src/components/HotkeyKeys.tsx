import { Fragment } from "react";
import { hotkeyKeyLabels } from "./hotkeyKeys";
import "./hotkeyKeys.css";

type Props = { chord: string; size?: "md" | "sm"; align?: "left" | "center" };

/** A chord drawn as key caps separated by a faint "+". */
export function HotkeyKeys({ chord, size = "md", align = "left" }: Props) {
  const labels = hotkeyKeyLabels(chord);
  return (
    <span className={`hotkey-keys is-${size} is-${align}`} role="img" aria-label={`Atajo ${labels.join(" + ")}`}>
      {labels.map((label, i) => (
        <Fragment key={i}>
          {i > 0 && (
            <span className="hotkey-keys-plus" aria-hidden="true">
              +
            </span>
          )}
          <kbd className="hotkey-keys-cap" aria-hidden="true">
            {label}
          </kbd>
        </Fragment>
      ))}
    </span>
  );
}
