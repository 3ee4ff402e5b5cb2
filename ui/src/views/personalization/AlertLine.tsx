import "./personalization.css";

/** The label of the last failure, above a list or inside an editor; nothing without a text. */
export function AlertLine({ text }: { text: string | null | undefined }) {
  if (!text) return null;
  return (
    <div role="alert" className="personalization-alert">
      {text}
    </div>
  );
}

/** What a list shows while it has no data: the waiting line when loading, else nothing. */
export function LoadingLine({ loading }: { loading: boolean }) {
  return loading ? <p className="personalization-waiting">Un segundo…</p> : null;
}
