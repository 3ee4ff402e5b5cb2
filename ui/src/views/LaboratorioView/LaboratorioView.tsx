// The design lab: every photograph of the pages side by side, and the waveform. No page opens
// it; the main entry only names it as a lazily loaded view.
import { Waveform } from "../../components/Waveform";

const photographs = import.meta.glob<string>("../../assets/photos/*.jpg", {
  eager: true,
  query: "?url",
  import: "default",
});

export function LaboratorioView() {
  return (
    <section aria-label="Laboratorio">
      <Waveform width={66} height={13} count={14} level={0.5} />
      <ul>
        {Object.entries(photographs).map(([path, url]) => (
          <li key={path}>
            <img src={url} alt="" width={160} height={107} />
          </li>
        ))}
      </ul>
    </section>
  );
}

export default LaboratorioView;
