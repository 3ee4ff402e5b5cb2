#!/usr/bin/python3
"""Draws the brand mark (an olive squircle with a serif "V." in Fraunces, like the pages' logo)
as SVG and renders every packaging icon from it: the hicolor PNGs, icon.ico, icon.icns and the
32 x 32 RGBA pixels the executable uses as its window and tray icon, and the pages' favicon. Run by hand after a change
(make-icons.sh); the outputs are committed.

Needs Debian's python3-fonttools, python3-brotli, librsvg2-bin and imagemagick, and the pages'
node_modules (the Fraunces font the pages ship)."""
import math
import pathlib
import struct
import subprocess
import tempfile

from fontTools.pens.svgPathPen import SVGPathPen
from fontTools.pens.transformPen import TransformPen
from fontTools.ttLib import TTFont
from fontTools.varLib import instancer

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent
FONT = ROOT / "ui/node_modules/@fontsource-variable/fraunces/files/fraunces-latin-wght-normal.woff2"

# Measured from the pages' own drawing of the mark (Chromium, the same font file): the pair's
# kerning, and the text's "central" baseline, which puts the alphabetic one 723 units below centre.
KERN = -140
CENTRAL_TO_BASELINE = 723
UNITS = 2000

GREEN_TOP = "#6e7d44"
GREEN_BOTTOM = "#454f2c"
CREAM = "#f1ede0"


def squircle(size, inset=0.0):
    """The pages' superellipse (exponent 4.4, 121 points) filling a size x size box."""
    half = size / 2
    radius = half - inset
    power = 2 / 4.4
    points = []
    for i in range(121):
        theta = 2 * math.pi * i / 120
        c, s = math.cos(theta), math.sin(theta)
        x = half + radius * math.copysign(abs(c) ** power, c)
        y = half + radius * math.copysign(abs(s) ** power, s)
        points.append(f"{x:.2f} {y:.2f}")
    return "M" + points[0] + " " + " ".join("L" + p for p in points[1:]) + " Z"


def glyphs():
    font = instancer.instantiateVariableFont(TTFont(FONT), {"wght": 620})
    glyph_set = font.getGlyphSet()
    cmap = font.getBestCmap()
    return glyph_set, cmap[ord("V")], cmap[ord(".")]


GLYPH_SET, V, DOT = glyphs()


def letter_path(size, scale=0.62, cap_top=None, baseline=None, dx=0.0, embolden=0.0):
    """The "V." as an SVG path for a size x size mark. By default placed as the pages place it
    (48 % across, central baseline at 50 %); small sizes pass cap_top and baseline in pixels so
    that the V's top serifs and its base land on pixel edges."""
    k = scale * size / UNITS
    cap = 1400  # the V's height in font units
    if cap_top is not None and baseline is not None:
        k = (baseline - cap_top) / cap
        base = baseline
    else:
        base = size / 2 + CENTRAL_TO_BASELINE * k
    advance = GLYPH_SET[V].width + KERN + GLYPH_SET[DOT].width
    x0 = 0.48 * size - advance * k / 2 + dx
    pen = SVGPathPen(GLYPH_SET)
    GLYPH_SET[V].draw(TransformPen(pen, (k, 0, 0, -k, x0, base)))
    GLYPH_SET[DOT].draw(TransformPen(pen, (k, 0, 0, -k, x0 + (GLYPH_SET[V].width + KERN) * k, base)))
    stroke = ""
    if embolden > 0:
        stroke = f' stroke="{CREAM}" stroke-width="{embolden:.3f}" stroke-linejoin="round"'
    return f'<path d="{pen.getCommands()}" fill="{CREAM}"{stroke}/>'


def mark_svg(size, **letter):
    return (
        f'<svg xmlns="http://www.w3.org/2000/svg" width="{size}" height="{size}" viewBox="0 0 {size} {size}">'
        f'<defs><linearGradient id="g" x1="0" y1="0" x2="1" y2="1">'
        f'<stop offset="0" stop-color="{GREEN_TOP}"/><stop offset="1" stop-color="{GREEN_BOTTOM}"/>'
        f"</linearGradient></defs>"
        f'<path d="{squircle(size)}" fill="url(#g)"/>'
        f"{letter_path(size, **letter)}</svg>\n"
    )


# Hand-tuned small sizes: the letter's top and base on whole pixels, a little larger than the
# proportional drawing, and thickened so that the thin diagonal of the V still reads.
SMALL = {
    16: dict(cap_top=4, baseline=12, dx=0.1, embolden=0.55),
    22: dict(cap_top=6, baseline=16, dx=0.0, embolden=0.45),
    24: dict(cap_top=6, baseline=17, dx=0.0, embolden=0.4),
    32: dict(cap_top=9, baseline=23, dx=0.0, embolden=0.3),
    48: dict(cap_top=14, baseline=35, dx=0.0, embolden=0.2),
}
SIZES = [16, 22, 24, 32, 48, 64, 128, 256, 512, 1024]


def render(svg_text, size, out):
    with tempfile.NamedTemporaryFile("w", suffix=".svg") as f:
        f.write(svg_text)
        f.flush()
        subprocess.run(["rsvg-convert", "-w", str(size), "-h", str(size), "-o", str(out), f.name], check=True)


def main():
    (HERE / "src").mkdir(exist_ok=True)
    (HERE / "src/mark.svg").write_text(mark_svg(512))
    # The main page's favicon is the same mark.
    (ROOT / "ui/public/favicon.svg").write_text(mark_svg(64).replace(' width="64" height="64"', ""))
    hicolor = HERE / "hicolor"
    hicolor.mkdir(exist_ok=True)
    made = {}
    with tempfile.TemporaryDirectory() as tmp:
        for size in SIZES:
            svg = mark_svg(size, **SMALL.get(size, {}))
            if size in SMALL:
                (HERE / f"src/mark-{size}.svg").write_text(svg)
            out = pathlib.Path(tmp) / f"{size}.png"
            render(svg, size, out)
            made[size] = out
        def keep(size, dest):
            subprocess.run(["/usr/bin/convert", str(made[size]), "-strip", f"PNG32:{dest}"], check=True)
        for size in SIZES[:-1]:
            keep(size, hicolor / f"{size}x{size}.png")
        keep(32, HERE / "32x32.png")
        keep(128, HERE / "128x128.png")
        keep(256, HERE / "128x128@2x.png")
        keep(512, HERE / "icon.png")
        subprocess.run(["/usr/bin/convert", *(str(made[s]) for s in (16, 24, 32, 48, 64, 128, 256)), str(HERE / "icon.ico")],
                       check=True)
        entries = b""
        for kind, size in (("ic07", 128), ("ic08", 256), ("ic09", 512), ("ic10", 1024)):
            png = made[size].read_bytes()
            entries += kind.encode() + struct.pack(">I", len(png) + 8) + png
        (HERE / "icon.icns").write_bytes(b"icns" + struct.pack(">I", len(entries) + 8) + entries)
        rgba = subprocess.run(["/usr/bin/convert", str(made[32]), "-depth", "8", "RGBA:-"], check=True,
                              capture_output=True).stdout
    assert len(rgba) == 32 * 32 * 4
    rows = [", ".join(str(b) for b in rgba[i:i + 32]) for i in range(0, len(rgba), 32)]
    (ROOT / "src/app_icon_pixels.inc").write_text(
        "// Generated by icons/make_icons.py: the 32 x 32 brand mark, RGBA rows from the top.\n"
        + ",\n".join(rows) + ",\n")


if __name__ == "__main__":
    main()
