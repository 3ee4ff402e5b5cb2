import { CircleAlert, UserRound } from "lucide-react";
import { useCallback, useEffect, useState } from "react";
import {
  type ProfileTrait,
  personalizationDeleteProfileTrait,
  personalizationListProfileTraits,
  personalizationResetProfile,
} from "../../bindings";
import microfono from "../../assets/photos/microfono.jpg";
import { EmptyState } from "../../components/EmptyState";
import { currentNavItem, neighbourControl, rowById, useFocusLanding } from "../../components/focusLanding";
import { SectionHeader } from "../../components/SectionHeader";
import { LAB_CHANGED_EVENT, readLabFlag } from "../../services/storage";
import { SWR_KEYS } from "../../services/useSwr";
import { AlertLine, LoadingLine } from "../personalization/AlertLine";
import { PersonalizationPage } from "../personalization/PersonalizationPage";
import { useListPattern } from "../personalization/useListPattern";
import { NotasCorrectorSection } from "./NotasCorrectorSection";
import { ResetBar } from "./ResetBar";
import { TraitCard } from "./TraitCard";
import "./perfil.css";

const TRAIT_CARD = ".trait-card";

/** The corrector-notes switch, read when mounted and again whenever the settings change a lab flag. */
function useNotasCorrectorFlag(): boolean {
  const [on, setOn] = useState(() => readLabFlag("notas-corrector"));
  useEffect(() => {
    const reread = () => setOn(readLabFlag("notas-corrector"));
    window.addEventListener(LAB_CHANGED_EVENT, reread);
    return () => window.removeEventListener(LAB_CHANGED_EVENT, reread);
  }, []);
  return on;
}

/** The view "perfil": what the service learned about the user, and the corrector notes. */
export function PerfilView() {
  const list = useListPattern<ProfileTrait, never>(SWR_KEYS.personalizacionPerfil, personalizationListProfileTraits);
  const { data: traits, remove, mutate, clearAlert, setFailure } = list;
  const notesOn = useNotasCorrectorFlag();
  const [deleting, setDeleting] = useState<ReadonlySet<string>>(() => new Set());
  const [confirming, setConfirming] = useState(false);
  const [resetting, setResetting] = useState(false);

  const land = useFocusLanding();

  const onDelete = useCallback(
    async (id: string) => {
      // The card goes at once with its button: the focus goes to the next card's delete button.
      const next = neighbourControl(rowById(TRAIT_CARD, id), TRAIT_CARD, ".trait-delete:not(:disabled)");
      land(() => next() ?? currentNavItem());
      setDeleting((ids) => new Set(ids).add(id));
      await remove(id, () => personalizationDeleteProfileTrait(id));
      setDeleting((ids) => {
        const next = new Set(ids);
        next.delete(id);
        return next;
      });
    },
    [remove, land],
  );

  const reset = async () => {
    clearAlert();
    setResetting(true);
    try {
      await personalizationResetProfile();
      // The empty state takes the place of the cards and the bar, and has no control of its own.
      land(currentNavItem);
      mutate([]);
      setConfirming(false);
    } catch (err) {
      setFailure(err);
    } finally {
      setResetting(false);
    }
  };

  let content;
  if (traits === undefined && list.alert === null) {
    // The corrector notes wait with the traits.
    content = <LoadingLine loading={list.loading} />;
  } else {
    const shown = traits ?? [];
    content = (
      <div className="perfil-column">
        <AlertLine text={list.alert} />
        {shown.length === 0 ? (
          <EmptyState
            illustration={microfono}
            text="Todavía no he aprendido nada de ti. Dicta con normalidad y tu retrato irá apareciendo aquí solo — no hace falta que escribas nada."
          />
        ) : (
          <div className="trait-block">
            <ul className="trait-list">
              {shown.map((trait, index) => (
                <TraitCard key={trait.id} trait={trait} index={index} deleting={deleting.has(trait.id)} onDelete={onDelete} />
              ))}
            </ul>
            <ResetBar
              confirming={confirming}
              resetting={resetting}
              onOpen={() => setConfirming(true)}
              onCancel={() => setConfirming(false)}
              onConfirm={() => void reset()}
            />
          </div>
        )}
        {notesOn && (
          <section className="corrector-block" aria-label="Notas para el corrector">
            <SectionHeader title="Notas para el corrector" badge={<span className="experimental-badge">Experimental</span>} />
            <div className="corrector-notice">
              <CircleAlert size={16} aria-hidden="true" />
              <p>
                Normalmente no necesitas esto. Velno aprende de ti solo; escribir instrucciones a mano puede desestabilizar
                el corrector. Úsalo solo para un matiz puntual y breve.
              </p>
            </div>
            <NotasCorrectorSection />
          </section>
        )}
      </div>
    );
  }

  return (
    <PersonalizationPage
      icon={UserRound}
      title="Perfil"
      description="Esto es lo que Velno ha entendido de ti, solo escuchándote. Cada observación la ha aprendido de tu uso —no hace falta que escribas nada—; borra la que no encaje."
    >
      {content}
    </PersonalizationPage>
  );
}
