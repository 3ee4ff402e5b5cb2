import { useState, type FormEvent } from "react";
import { writeProfileName } from "../../services/storage";

/** Step 1: the user's first name, stored trimmed as the profile name. */
export function NombreStep({ onNext }: { onNext: () => void }) {
  const [name, setName] = useState("");
  const trimmed = name.trim();
  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (trimmed === "") return;
    writeProfileName(trimmed);
    onNext();
  };
  return (
    <form className="onb-step onb-centred" onSubmit={submit}>
      <h2 className="onb-heading">
        ¿Cómo te <em>llamamos</em>?
      </h2>
      <p className="onb-line">Para hablarte como una persona, no como un usuario.</p>
      <input
        className="onb-name-input"
        aria-label="Tu nombre"
        placeholder="Tu nombre"
        value={name}
        onChange={(e) => setName(e.target.value)}
        autoFocus
      />
      <p className={`onb-greeting${trimmed ? " is-shown" : ""}`} aria-hidden={trimmed ? undefined : true}>
        {trimmed ? `Encantado, ${trimmed}.` : " "}
      </p>
      <button type="submit" className="accent-button" disabled={trimmed === ""}>
        Continuar
      </button>
    </form>
  );
}
