// The help view: the chord, five questions and answers, the version and the data folder.
import { ChevronDown, ChevronRight, CircleQuestionMark, FolderOpen } from "lucide-react";
import { useEffect, useState, type ReactNode } from "react";
import { appVersion, type Settings } from "../../bindings";
import { HotkeyKeys } from "../../components/HotkeyKeys";
import { PageHeader } from "../../components/PageHeader";
import { useHostPlatform } from "../../services/platform";
import { openDataFolder } from "../Ajustes/folder";
import { DEFAULT_CHORD } from "../Onboarding/chords";
import "./ayuda.css";

const PASTE_KEYS = <kbd className="ayuda-kbd">Ctrl + V</kbd>;

// Where a paste can fail depends on the platform: Windows guards some applications, X11 lets an
// application refuse synthetic keys, and Wayland windows take no keys from other applications.
const BLOCKED_PASTE_WINDOWS = (
  <>
    Algunas aplicaciones blindan el pegado por seguridad (Office en vista protegida, ciertos campos del navegador, programas con permisos elevados).
    Cuando eso pasa, Velno te deja el texto en el portapapeles: pulsa {PASTE_KEYS} donde quieras y listo. No se pierde nada.
  </>
);
const BLOCKED_PASTE_LINUX = (
  <>
    Algunas ventanas no aceptan el pegado de Velno: las aplicaciones de X11 que rechazan las pulsaciones simuladas y las ventanas nativas de Wayland,
    que no reciben teclas de otras aplicaciones. Cuando eso pasa, Velno te deja el texto en el portapapeles: pulsa {PASTE_KEYS} donde quieras y
    listo. No se pierde nada.
  </>
);

const QUESTIONS: { question: string; answer: ReactNode | ((platform: string | null) => ReactNode) }[] = [
  {
    question: "¿Y si el texto no aparece donde lo espero?",
    answer: (platform) => (platform === "windows" ? BLOCKED_PASTE_WINDOWS : BLOCKED_PASTE_LINUX),
  },
  {
    question: "¿Dónde van mis datos?",
    answer:
      "Tu voz viaja a nuestro servidor europeo (RGPD) solo para convertirse en texto, y el audio se borra en cuanto termina —ahí y en tu equipo—. En tu ordenador se queda únicamente el texto, en tu Historial. Sí: para transcribir, el audio sale de tu equipo. Preferimos decírtelo a venderte un cuento.",
  },
  {
    question: "¿Necesito internet?",
    answer:
      "Sí. El trabajo pesado —convertir tu voz en texto y pulirlo— ocurre en nuestro servidor, así que Velno pesa una miseria y no te fríe el portátil. Sin conexión, no hay dictado.",
  },
  {
    question: "¿Cómo cambio el atajo?",
    answer: (
      <>
        En <strong>Configuración → Atajos</strong>. Pulsa la combinación que prefieras y queda guardada al momento.
      </>
    ),
  },
  {
    question: "¿Cómo borro un dictado?",
    answer: (
      <>
        Desde el <strong>Historial</strong>: pasa el ratón por encima del dictado y pulsa borrar. Se va de tu equipo sin preguntar dos veces.
      </>
    ),
  },
];

export function AyudaView({ settings }: { settings: Settings | null }) {
  const [version, setVersion] = useState<string | null>(null);
  const platform = useHostPlatform();

  useEffect(() => {
    let live = true;
    appVersion().then(
      (v) => live && setVersion(v),
      (error: unknown) => console.error("app_version failed", error),
    );
    return () => {
      live = false;
    };
  }, []);

  return (
    <div className="ayuda">
      <PageHeader icon={CircleQuestionMark} title="Ayuda" sub="Lo que necesitas saber cuando algo no encaja. Sin letra pequeña." />
      <hr className="ayuda-rule" />
      <div className="ayuda-chord">
        <HotkeyKeys chord={settings?.hotkey ?? DEFAULT_CHORD} size="md" />
        <p>
          El único atajo que necesitas: <strong>pulsa, habla, vuelve a pulsar</strong>. El texto aparece donde tengas el cursor.
        </p>
      </div>
      <section className="ayuda-faq">
        <h2 className="ayuda-faq-title">Preguntas frecuentes</h2>
        {QUESTIONS.map(({ question, answer }) => (
          <details key={question} className="ayuda-item">
            <summary className="ayuda-question">
              <span>{question}</span>
              <ChevronDown size={16} aria-hidden="true" className="ayuda-chevron" />
            </summary>
            <p className="ayuda-answer">{typeof answer === "function" ? answer(platform) : answer}</p>
          </details>
        ))}
      </section>
      <footer className="ayuda-footer">
        {version !== null && <span className="ayuda-version">Velno v{version}</span>}
        <button type="button" className="ayuda-folder" onClick={() => void openDataFolder("openVelnoFolder failed")}>
          <FolderOpen size={15} aria-hidden="true" />
          Abrir carpeta de Velno
          <ChevronRight size={13} aria-hidden="true" />
        </button>
      </footer>
    </div>
  );
}
