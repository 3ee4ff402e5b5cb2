import { BrainCircuit, HandCoins, MapPin, Trash2, type LucideIcon } from "lucide-react";
import photo from "../../assets/photos/carpetas-pila.jpg";

const PROMISES: [LucideIcon, string][] = [
  [Trash2, "No guardamos tu audio. Se borra en cuanto lo transcribimos."],
  [MapPin, "Tus datos se quedan en Europa, en servidores seguros (RGPD)."],
  [BrainCircuit, "No entrenamos ninguna IA con tus datos."],
  [HandCoins, "Ni los vendemos, ni los compartimos con nadie."],
];

/** Step 2: the privacy promises, beside a photo on wide windows. */
export function PrivacidadStep({ onNext }: { onNext: () => void }) {
  return (
    <div className="onb-step onb-privacy">
      <div className="onb-privacy-text">
        <p className="onb-kicker">Sin letra pequeña</p>
        <h2 className="onb-heading onb-privacy-heading">
          Tu voz se queda <em>en Europa</em>.
        </h2>
        <ul className="onb-promises">
          {PROMISES.map(([Icon, text]) => (
            <li key={text}>
              <span className="onb-promise-icon" aria-hidden="true">
                <Icon size={18} />
              </span>
              <span>{text}</span>
            </li>
          ))}
        </ul>
        <p className="onb-privacy-closing">
          Sin letra pequeña. Sin casillas. Lo decimos así de grande porque no tenemos nada que esconder.
        </p>
        <div>
          <button type="button" className="accent-button" onClick={onNext}>
            Lo tengo
          </button>
        </div>
        <p className="onb-small-print">
          Al continuar, aceptas nuestra{" "}
          <a href="#" onClick={(e) => e.preventDefault()}>
            política de privacidad y de cookies
          </a>{" "}
          — pública y sin trucos, como todo lo demás.
        </p>
      </div>
      <div className="onb-privacy-photo">
        <img src={photo} alt="" />
      </div>
    </div>
  );
}
