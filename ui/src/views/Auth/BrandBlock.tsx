import { LogoMark } from "./LogoMark";

type Props = {
  size: number;
  /** Light texts over the photo panel; ink elsewhere. */
  onDark?: boolean;
  align?: "left" | "center";
  /** The pitch line: on the photo panel only. */
  pitch?: boolean;
};

/** The mark, the product's name and its tagline (and, on the photo, the pitch). */
export function BrandBlock({ size, onDark = false, align = "center", pitch = false }: Props) {
  return (
    <div className={`brand-block is-${align}${onDark ? " is-dark" : ""}`}>
      <LogoMark size={size} />
      <h1 className="brand-name">Velno.</h1>
      <p className="brand-tagline">Escribe a la velocidad de tu voz.</p>
      {pitch && <p className="brand-pitch">No estás lento. Estás usando el teclado.</p>}
    </div>
  );
}
