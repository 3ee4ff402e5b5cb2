import { House } from "lucide-react";
import { useEffect, useState } from "react";
import { PageHeader } from "../../components/PageHeader";
import { TextReveal } from "../../components/TextReveal";
import { NAME_CHANGED_EVENT, readProfileName } from "../../services/storage";
import { greeting, greetingMoment } from "./inbox";

const WORD_STEP_MS = 90;

function countWords(text: string): number {
  return text.split(/\s+/).filter((word) => word !== "").length;
}

/** The greeting of the moment of the day, with the stored first name in the morning. */
export function GreetingHeader() {
  const [name, setName] = useState(readProfileName);
  useEffect(() => {
    const reread = () => setName(readProfileName());
    window.addEventListener(NAME_CHANGED_EVENT, reread);
    return () => window.removeEventListener(NAME_CHANGED_EVENT, reread);
  }, []);
  // No timer of its own: the moment is whatever the clock says when the view draws.
  const { title, subline } = greeting(greetingMoment(new Date()), name.trim() || null);
  return (
    <PageHeader
      icon={House}
      title={<TextReveal text={title} mode="palabra" stepMs={WORD_STEP_MS} element="span" />}
      sub={
        <TextReveal
          text={subline}
          mode="fundido"
          baseDelay={countWords(title) * WORD_STEP_MS + 250}
          element="span"
        />
      }
    />
  );
}
