import { Plus, Scissors } from "lucide-react";
import { type Ref, useCallback, useEffect, useRef, useState } from "react";
import {
  type Injection,
  personalizationCreateInjection,
  personalizationDeleteInjection,
  personalizationListInjections,
  personalizationUpdateInjection,
} from "../../bindings";
import tijera from "../../assets/photos/tijera.jpg";
import { EmptyState } from "../../components/EmptyState";
import { currentNavItem, neighbourControl, rowById, useFocusLanding } from "../../components/focusLanding";
import { SectionHeader } from "../../components/SectionHeader";
import { SWR_KEYS } from "../../services/useSwr";
import { AlertLine, LoadingLine } from "../personalization/AlertLine";
import { PersonalizationPage } from "../personalization/PersonalizationPage";
import { useListPattern } from "../personalization/useListPattern";
import { InjectionCard } from "./InjectionCard";
import { InjectionEditor } from "./InjectionEditor";
import { injectionSubline } from "./injections";
import "./inyecciones.css";

/** How long the rule created last types itself out when its card is first drawn. */
export const CREATED_AUTOPLAY_MS = 4000;

const CARD = ".injection-card";
const DELETE_BUTTON = ".row-action.is-critical";
const EDIT_BUTTON = '.row-action[aria-label^="Editar"]';

/** The editor's target: a new rule, or the rule being edited. */
type Target = { rule: Injection | null };

/** The id of the rule created last, for a while. Each creation takes a token, so an older timer never clears a newer id. */
function useCreatedLast(): [string | null, (id: string) => void] {
  const [id, setId] = useState<string | null>(null);
  const token = useRef(0);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(
    () => () => {
      if (timer.current !== null) clearTimeout(timer.current);
    },
    [],
  );
  const mark = useCallback((created: string) => {
    const mine = ++token.current;
    setId(created);
    timer.current = setTimeout(() => {
      if (token.current === mine) setId(null);
    }, CREATED_AUTOPLAY_MS);
  }, []);
  return [id, mark];
}

/** The view "inyecciones": spoken shortcuts and their expansions, each with its switch. */
export function InyeccionesView() {
  const list = useListPattern<Injection, Target>(SWR_KEYS.personalizacionInyecciones, personalizationListInjections);
  const { data: rules, loading, remove, mutate, refetch, clearAlert, setFailure, openEditor, closeEditor, saveFrom, editor } =
    list;
  const [createdLast, markCreated] = useCreatedLast();
  // Rules whose switch update is running. Their switch waits for the answer, so two updates of
  // one rule never race: the service could apply them in either order.
  const [switching, setSwitching] = useState<ReadonlySet<string>>(() => new Set());
  const running = useRef(0);

  const onToggle = useCallback(
    async (rule: Injection) => {
      const enabled = !rule.enabled;
      clearAlert();
      mutate((current) => current?.map((r) => (r.id === rule.id ? { ...r, enabled } : r)) as Injection[]);
      setSwitching((ids) => new Set(ids).add(rule.id));
      running.current += 1;
      let failed = false;
      try {
        await personalizationUpdateInjection(rule.id, { keyword: null, expansion: null, enabled });
      } catch (err) {
        failed = true;
        setFailure(err);
      }
      running.current -= 1;
      setSwitching((ids) => {
        const next = new Set(ids);
        next.delete(rule.id);
        return next;
      });
      // A failure shows the stored state again. After the last running update, the list is read
      // once more as well: a refetch made while an update ran may predate it.
      if (failed || running.current === 0) refetch();
    },
    [clearAlert, mutate, setFailure, refetch],
  );
  const land = useFocusLanding();
  const addRef = useRef<HTMLButtonElement>(null);
  const onDelete = useCallback(
    (id: string) => {
      // The deleted card takes its buttons along: the focus goes to the next card's delete button.
      const next = neighbourControl(rowById(CARD, id), CARD, DELETE_BUTTON);
      land(() => next() ?? addRef.current ?? currentNavItem());
      void remove(id, () => personalizationDeleteInjection(id));
    },
    [remove, land],
  );
  const onEdit = useCallback((rule: Injection) => openEditor({ rule }), [openEditor]);

  const save = (target: Target) => (keyword: string, expansion: string) =>
    saveFrom(target, async () => {
      if (target.rule === null) {
        const id = await personalizationCreateInjection({ keyword, expansion });
        markCreated(id);
        // The first rule replaces the empty state and its button: the focus goes to the new card.
        land(() => rowById(CARD, id)?.querySelector<HTMLElement>(EDIT_BUTTON) ?? null);
      } else {
        // enabled null: editing never changes whether the rule applies.
        await personalizationUpdateInjection(target.rule.id, { keyword, expansion, enabled: null });
      }
    });

  const addButton = (text: string, ref?: Ref<HTMLButtonElement>) => (
    <button ref={ref} type="button" className="personalization-primary" onClick={() => openEditor({ rule: null })}>
      <Plus size={16} aria-hidden="true" />
      {text}
    </button>
  );

  let body = null;
  if (rules === undefined) {
    body = <LoadingLine loading={loading} />;
  } else if (rules.length === 0) {
    body = (
      <EmptyState
        illustration={tijera}
        text="Una inyección es un atajo: dictas una palabra corta y Velno escribe el texto largo por ti. Perfecto para tu correo, tu web, un IBAN o una firma."
        action={addButton("Crear mi primera inyección")}
      />
    );
  } else {
    body = (
      <ul className="injection-list">
        {rules.map((rule) => (
          <InjectionCard
            key={rule.id}
            rule={rule}
            autoplay={rule.id === createdLast}
            switching={switching.has(rule.id)}
            onToggle={onToggle}
            onEdit={onEdit}
            onDelete={onDelete}
          />
        ))}
      </ul>
    );
  }

  return (
    <PersonalizationPage
      icon={Scissors}
      title="Inyecciones"
      description="Atajos que sustituyen una palabra o frase por otra al dictar (por ejemplo, «mi correo» → tu email completo). Se aplican tras corregir el texto."
    >
      <div className="personalization-column">
        <AlertLine text={list.alert} />
        <SectionHeader
          title="Tus reglas"
          sub={!loading && rules && rules.length > 0 ? injectionSubline(rules) : undefined}
          action={addButton("Añadir inyección", addRef)}
        />
        {body}
      </div>
      {editor && <InjectionEditor key={list.editorKey} rule={editor.rule} onSave={save(editor)} onClose={closeEditor} />}
    </PersonalizationPage>
  );
}
