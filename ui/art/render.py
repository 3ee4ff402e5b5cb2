#!/usr/bin/python3
"""Draws the pages' pictures (scenes.py) as SVG into ui/art/svg/ and renders each to the JPEG
the pages import (ui/src/assets/photos/). Run by hand after a change; the outputs are committed.
Needs Debian's librsvg2-bin and imagemagick. `render.py name...` remakes only those."""
import pathlib
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import kit  # noqa: E402
import scenes  # noqa: E402

HERE = pathlib.Path(__file__).resolve().parent
PHOTOS = HERE.parent / "src/assets/photos"

# Pixel width of each file (all 3:2) and its JPEG quality: the sign-in background as large as the
# panel of a maximized full-HD window, the onboarding picture as large too (its largest frame
# at scale 1, the default window's at scale 2; more only slows its first paint where the pages
# are painted by the CPU), the views' illustrations at twice their 11rem. Baseline JPEG: it
# decodes faster than progressive.
SIZES = {
    "bg-dictando": (1680, 80),
    "carpetas-pila": (1680, 82),
    **{n: (1680, 78) for n in ("bg-boli", "bg-cafe", "bg-lampara", "bg-manoslap", "bg-manosmec", "bg-maquina", "bg-teclado")},
    **{n: (1440, 78) for n in ("carpeta-oliva", "espana-ventana", "llave-cuero", "llave-nogal")},
    **{n: (480, 84) for n in ("bandeja", "casete", "escritorio", "libro", "maquina", "microfono", "tijera")},
}


def make(name):
    scene = kit.Scene()
    getattr(scenes, name.replace("-", "_"))(scene)
    svg = HERE / "svg" / f"{name}.svg"
    svg.write_text(scene.svg())
    width, quality = SIZES[name]
    with tempfile.NamedTemporaryFile(suffix=".png") as png:
        subprocess.run(["rsvg-convert", "-w", str(width), "-h", str(width * 2 // 3), "-o", png.name, str(svg)], check=True)
        subprocess.run(["/usr/bin/convert", png.name, "-strip", "-interlace", "none", "-sampling-factor", "4:2:0",
                        "-quality", str(quality), str(PHOTOS / f"{name}.jpg")], check=True)
    return (PHOTOS / f"{name}.jpg").stat().st_size


def main():
    (HERE / "svg").mkdir(exist_ok=True)
    names = sys.argv[1:] or list(SIZES)
    for name in names:
        print(f"{name}.jpg {make(name)} bytes")
    total = sum((PHOTOS / f"{n}.jpg").stat().st_size for n in SIZES)
    print(f"all twenty: {total} bytes")


if __name__ == "__main__":
    main()
