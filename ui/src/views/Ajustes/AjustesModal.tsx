// The settings overlay: four tabs over the shell, closed by Escape, its backdrop or its button.
import { ChevronRight, FlaskConical, FolderOpen, LogOut, Monitor, Moon, ShieldCheck, SlidersHorizontal, Sun, User, X } from "lucide-react";
import { useEffect, useRef, useState, type KeyboardEvent as ReactKeyboardEvent, type ReactNode } from "react";
import type { Theme } from "../../bindings";
import { folderText, useDataDir, useHostPlatform, useRecordingsDir } from "../../services/platform";
import { keyOf } from "../../components/keys";
import { useModalFocus } from "../../components/useModalFocus";
import { readLabFlag, readProfileName, writeLabFlag, writeProfileName, type LabFlag } from "../../services/storage";
import type { SettingsOverlayProps } from "../index";
import { openDataFolder } from "./folder";
import { AlertLine } from "../personalization/AlertLine";
import { HotkeyRecorder } from "./HotkeyRecorder";
import "./ajustes.css";

type TabId = "general" | "privacidad" | "cuenta" | "pruebas";

const TABS: { id: TabId; label: string; icon: typeof SlidersHorizontal; title: string; subtitle: string }[] = [
  { id: "general", label: "General", icon: SlidersHorizontal, title: "General", subtitle: "Lo del día a día: tu voz, tus atajos y cómo se ve." },
  { id: "privacidad", label: "Privacidad", icon: ShieldCheck, title: "Privacidad", subtitle: "Lo tuyo es tuyo. Esto es lo que Velno guarda, y dónde." },
  { id: "cuenta", label: "Cuenta", icon: User, title: "Cuenta", subtitle: "Quién eres para Velno." },
  { id: "pruebas", label: "Pruebas", icon: FlaskConical, title: "Pruebas", subtitle: "El cuarto de los experimentos." },
];

export function AjustesModal(props: SettingsOverlayProps) {
  const [tab, setTab] = useState<TabId>("general");
  const onClose = useRef(props.onClose);
  onClose.current = props.onClose;
  const layer = useRef<HTMLDivElement>(null);
  const panel = useRef<HTMLDivElement>(null);
  useModalFocus(panel, { layer });

  // Bubble phase: a press the chord recorder captures stops before it reaches the document.
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (keyOf(event) === "Escape") onClose.current();
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, []);

  const current = TABS.find((t) => t.id === tab) ?? TABS[0];
  return (
    <div ref={layer} className="ajustes-layer">
      <div className="ajustes-backdrop" data-testid="ajustes-backdrop" onClick={props.onClose} />
      <div ref={panel} className="ajustes-panel" role="dialog" aria-modal="true" aria-label="Ajustes">
        <button type="button" className="ajustes-close" data-tooltip="Cerrar" aria-label="Cerrar ajustes" onClick={props.onClose}>
          <X size={18} aria-hidden="true" />
        </button>
        <nav className="ajustes-tabs">
          {TABS.map(({ id, label, icon: Icon }) => (
            <button
              key={id}
              type="button"
              className={`ajustes-tab${id === tab ? " is-current" : ""}`}
              aria-current={id === tab ? "page" : undefined}
              onClick={() => setTab(id)}
            >
              <Icon size={16} aria-hidden="true" />
              <span>{label}</span>
            </button>
          ))}
        </nav>
        <div className="ajustes-content">
          <div className="ajustes-readable" data-tab={current.id}>
            <h2 className="ajustes-title">{current.title}</h2>
            <p className="ajustes-subtitle">{current.subtitle}</p>
            {tab === "general" && <GeneralTab {...props} />}
            {tab === "privacidad" && <PrivacidadTab />}
            {tab === "cuenta" && <CuentaTab account={props.account} signOut={props.signOut} />}
            {tab === "pruebas" && <PruebasTab />}
          </div>
        </div>
      </div>
    </div>
  );
}

function Section({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section className="ajustes-section">
      <h3 className="ajustes-section-title">{title}</h3>
      <div className="ajustes-rows">{children}</div>
    </section>
  );
}

function Row({ label, hint, children }: { label: string; hint: ReactNode; children: ReactNode }) {
  return (
    <div className="ajustes-row">
      <div className="ajustes-row-text">
        <div className="ajustes-row-label">{label}</div>
        <div className="ajustes-row-hint">{hint}</div>
      </div>
      <div className="ajustes-row-control">{children}</div>
    </div>
  );
}

function Switch({ label, on, onChange }: { label: string; on: boolean; onChange: (on: boolean) => void }) {
  return (
    <button type="button" role="switch" aria-checked={on} aria-label={label} className={`ajustes-switch${on ? " is-on" : ""}`} onClick={() => onChange(!on)}>
      <span className="ajustes-switch-knob" />
    </button>
  );
}

const THEMES: { value: Theme; label: string; icon: typeof Sun }[] = [
  { value: "system", label: "Sistema", icon: Monitor },
  { value: "light", label: "Claro", icon: Sun },
  { value: "dark", label: "Oscuro", icon: Moon },
];

const ARROW_STEPS: Record<string, number> = { ArrowRight: 1, ArrowDown: 1, ArrowLeft: -1, ArrowUp: -1 };

/** The theme as one radio group: one Tab stop (the checked radio), the arrow keys move and choose. */
function ThemeChoice({ theme, onChoose }: { theme: Theme; onChoose: (theme: Theme) => void }) {
  const radios = useRef<(HTMLButtonElement | null)[]>([]);
  const checked = THEMES.findIndex((t) => t.value === theme);
  const onKeyDown = (event: ReactKeyboardEvent<HTMLDivElement>) => {
    const step = ARROW_STEPS[keyOf(event)];
    if (step === undefined || event.altKey || event.ctrlKey || event.metaKey) return;
    event.preventDefault();
    const from = radios.current.findIndex((r) => r === document.activeElement);
    const next = (Math.max(from, 0) + step + THEMES.length) % THEMES.length;
    radios.current[next]?.focus();
    onChoose(THEMES[next].value);
  };
  return (
    <div className="ajustes-choice" role="radiogroup" aria-label="Tema" onKeyDown={onKeyDown}>
      {THEMES.map(({ value, label, icon: Icon }, i) => (
        <button
          key={value}
          ref={(el) => {
            radios.current[i] = el;
          }}
          type="button"
          role="radio"
          aria-checked={i === checked}
          // Without a checked radio the first one is the group's stop.
          tabIndex={i === Math.max(checked, 0) ? 0 : -1}
          className={`ajustes-choice-item${i === checked ? " is-on" : ""}`}
          onClick={() => onChoose(value)}
        >
          <Icon size={14} aria-hidden="true" />
          {label}
        </button>
      ))}
    </div>
  );
}

function GeneralTab({ settings, devices, patch, saveNotice }: SettingsOverlayProps) {
  if (!settings) return <p className="ajustes-waiting">Un segundo…</p>;
  return (
    <>
      <AlertLine text={saveNotice} />
      <Section title="Voz">
        <Row label="Micrófono" hint="Si lo quitas, Velno vuelve al predeterminado del sistema.">
          <select
            className="ajustes-select"
            aria-label="Micrófono"
            value={settings.input_device ?? ""}
            onChange={(e) => patch({ input_device: e.target.value === "" ? null : e.target.value })}
          >
            <option value="">Predeterminado del sistema</option>
            {devices.map((d) => (
              <option key={d.name} value={d.name}>
                {d.is_default ? `${d.name} (predeterminado)` : d.name}
              </option>
            ))}
          </select>
        </Row>
      </Section>
      <Section title="Atajos">
        <Row label="Dictado" hint="Pulsa las teclas para cambiarlo.">
          <HotkeyRecorder chord={settings.hotkey} onChange={(hotkey) => patch({ hotkey })} />
        </Row>
      </Section>
      <Section title="Apariencia y arranque">
        <Row label="Tema" hint={'En "Sistema", Velno sigue la preferencia de tu equipo.'}>
          <ThemeChoice theme={settings.theme} onChoose={(theme) => patch({ theme })} />
        </Row>
        <Row label="Arrancar al iniciar el sistema" hint="Se abre en segundo plano (solo el icono de la bandeja), sin mostrar la ventana.">
          <Switch label="Arrancar al iniciar el sistema" on={settings.autostart} onChange={(autostart) => patch({ autostart })} />
        </Row>
      </Section>
    </>
  );
}

function PrivacidadTab() {
  const platform = useHostPlatform();
  const dataDir = useDataDir();
  const recordingsDir = useRecordingsDir();
  // Windows names its folders as the user knows them; elsewhere the folders this host really
  // uses: the account's own recordings folder and the logs, "…" until the host answered.
  let recordings = "…";
  let logs = "…";
  if (platform === "windows") {
    recordings = "%APPDATA%\\Velno\\recordings\\";
    logs = "%APPDATA%\\Velno\\logs\\";
  } else if (platform !== null) {
    const base = dataDir?.replace(/\/+$/, "") ?? null;
    if (recordingsDir) recordings = folderText(recordingsDir);
    // Without an active account the accounts' folders are all that can be named.
    else if (recordingsDir === null && base !== null) recordings = folderText(`${base}/users`);
    if (base !== null) logs = folderText(`${base}/logs`);
  }
  return (
    <>
      <p className="ajustes-paragraph">
        Tu dictado se procesa en el servidor europeo de Velno (RGPD) y el audio se borra tras transcribir —tanto en el servidor como en tu equipo—:{" "}
        <strong>no guardamos grabaciones</strong>. En tu equipo se queda solo el historial de texto, en <code>{recordings}</code>. Los logs en{" "}
        <code>{logs}</code> nunca contienen texto transcrito — solo metadatos (códigos HTTP, latencia, modelo).
      </p>
      <button type="button" className="ajustes-folder" onClick={() => void openDataFolder("openUserDataFolder failed")}>
        <FolderOpen size={16} aria-hidden="true" />
        <span>Abrir carpeta de Velno</span>
        <ChevronRight size={16} aria-hidden="true" className="ajustes-folder-chevron" />
      </button>
    </>
  );
}

function CuentaTab({ account, signOut }: Pick<SettingsOverlayProps, "account" | "signOut">) {
  const [name, setName] = useState(readProfileName);
  const email = account?.email?.trim() ?? "";
  const initial = email === "" ? "·" : Array.from(email)[0].toUpperCase();
  return (
    <>
      <Section title="Tú">
        <Row label="Tu nombre" hint="Para que Velno te salude por tu nombre.">
          <input
            className="ajustes-input"
            type="text"
            aria-label="Tu nombre"
            placeholder="¿Cómo te llamamos?"
            maxLength={40}
            value={name}
            onChange={(e) => {
              setName(e.target.value);
              writeProfileName(e.target.value);
            }}
          />
        </Row>
      </Section>
      <Section title="Sesión">
        {account ? (
          <div className="ajustes-account">
            <span className="ajustes-avatar" aria-hidden="true">
              {initial}
            </span>
            <span className="ajustes-account-email">{account.email || "Tu cuenta"}</span>
            <button type="button" className="ajustes-signout" onClick={signOut}>
              <LogOut size={15} aria-hidden="true" />
              Cerrar sesión
            </button>
          </div>
        ) : (
          <p className="ajustes-paragraph">No has iniciado sesión.</p>
        )}
      </Section>
    </>
  );
}

const EXPERIMENTS: { flag: LabFlag; label: string; hint: string; switchLabel: string }[] = [
  {
    flag: "comentarios",
    label: "Comentarios",
    hint: "Un cuaderno para anotar fallos e ideas mientras usas Velno. Aparece en el menú al activarlo.",
    switchLabel: "Activar Comentarios",
  },
  {
    flag: "notas-corrector",
    label: "Notas para el corrector",
    hint: "Te deja escribir instrucciones que el corrector obedece. Mejor déjalo apagado: Velno aprende de ti solo, y escribir a mano puede desestabilizar las correcciones. Aparece dentro de Perfil al activarlo.",
    switchLabel: "Activar Notas para el corrector",
  },
];

function PruebasTab() {
  return (
    <>
      <p className="ajustes-paragraph">
        Aquí viven funciones a medio hornear. Están apagadas por defecto, pueden cambiar de un día para otro o romperse sin avisar. Si te apetece curiosear,
        enciéndelas; si algo peta, las apagas y tan amigos.
      </p>
      <Section title="Funciones">
        {EXPERIMENTS.map((e) => (
          <Experiment key={e.flag} {...e} />
        ))}
      </Section>
    </>
  );
}

function Experiment({ flag, label, hint, switchLabel }: (typeof EXPERIMENTS)[number]) {
  const [on, setOn] = useState(() => readLabFlag(flag));
  return (
    <Row label={label} hint={hint}>
      <Switch
        label={switchLabel}
        on={on}
        onChange={(next) => {
          setOn(next);
          writeLabFlag(flag, next);
        }}
      />
    </Row>
  );
}
