import photo from "../../assets/photos/bg-dictando.jpg";
import { BrandBlock } from "./BrandBlock";

// Fractal noise as a data: image (the page policy allows data: images), tiled at 140 px.
const GRAIN =
  "url(\"data:image/svg+xml;utf8," +
  encodeURIComponent(
    '<svg xmlns="http://www.w3.org/2000/svg" width="140" height="140">' +
      '<filter id="n"><feTurbulence type="fractalNoise" baseFrequency="0.85" numOctaves="2" stitchTiles="stitch"/></filter>' +
      '<rect width="100%" height="100%" filter="url(#n)"/></svg>',
  ) +
  "\")";

/** The wide layout's left half: the photo under a warm tint, a scrim and a grain, with the brand. */
export function PhotoPanel() {
  return (
    <div className="photo-panel">
      <img className="photo-panel-image" src={photo} alt="" />
      <div className="photo-panel-tint" />
      <div className="photo-panel-scrim" />
      <div className="photo-panel-grain" style={{ backgroundImage: GRAIN }} />
      <div className="photo-panel-brand">
        <BrandBlock size={84} onDark align="left" pitch />
      </div>
    </div>
  );
}
