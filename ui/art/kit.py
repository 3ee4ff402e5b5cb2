"""Shared drawing kit of the pages' pictures: the palette, the desk and wall backdrops, soft
shadows and the paper wash. Every scene is a flat lay seen from above (or a wall seen straight
on), lit from the top left, in a 1500 x 1000 box."""

W, H = 1500, 1000

# The design's palette and the few material colours drawn from it.
CREAM = "#f1ede0"
PAPER = "#f6f1e3"
PAPER_SHADE = "#e4dbc6"
SAND = "#d8caa8"
LINEN = "#cdbf9f"
OLIVE_LIGHT = "#8a9660"
OLIVE = "#6e7d44"
OLIVE_MID = "#576b3e"
OLIVE_DARK = "#454f2c"
OLIVE_DEEP = "#2f3a24"
INK = "#2e2f24"
INK_SOFT = "#4a4a3c"
CLAY = "#a45e38"
CLAY_LIGHT = "#c0723a"
CLAY_DARK = "#7d4426"
WALNUT = "#6b4a2f"
WALNUT_DARK = "#4a3220"
WALNUT_LIGHT = "#8c6642"
LEATHER = "#8a5230"
BRASS = "#b8954a"
BRASS_LIGHT = "#dcc07e"
STEEL = "#9a9a8c"
STEEL_LIGHT = "#cfcdc0"
STEEL_DARK = "#5e5e52"


class Scene:
    """An SVG being drawn: body elements plus the definitions they use."""

    def __init__(self):
        self.defs = []
        self.body = []
        self.ids = 0
        self.defs.append(
            '<filter id="soft" x="-50%" y="-50%" width="200%" height="200%"><feGaussianBlur stdDeviation="14"/></filter>'
            '<filter id="softer" x="-50%" y="-50%" width="200%" height="200%"><feGaussianBlur stdDeviation="34"/></filter>'
            '<filter id="tight" x="-50%" y="-50%" width="200%" height="200%"><feGaussianBlur stdDeviation="5"/></filter>'
            '<filter id="hair" x="-50%" y="-50%" width="200%" height="200%"><feGaussianBlur stdDeviation="1.6"/></filter>'
            # A slow, low-contrast mottling: the paper or plaster the scene is painted on.
            '<filter id="wash" x="0" y="0" width="100%" height="100%">'
            '<feTurbulence type="fractalNoise" baseFrequency="0.0035 0.006" numOctaves="3" seed="7"/>'
            '<feColorMatrix values="0 0 0 0 0.18  0 0 0 0 0.16  0 0 0 0 0.1  0 0 0 1.1 -0.45"/></filter>'
        )

    def uid(self, prefix):
        self.ids += 1
        return f"{prefix}{self.ids}"

    def lin(self, stops, x1=0, y1=0, x2=0, y2=1, units=None):
        gid = self.uid("l")
        u = f' gradientUnits="{units}"' if units else ""
        s = _stop_tags(stops)
        self.defs.append(f'<linearGradient id="{gid}" x1="{x1}" y1="{y1}" x2="{x2}" y2="{y2}"{u}>{s}</linearGradient>')
        return f"url(#{gid})"

    def rad(self, stops, cx=0.5, cy=0.5, r=0.5, fx=None, fy=None, units=None):
        gid = self.uid("r")
        u = f' gradientUnits="{units}"' if units else ""
        f = f' fx="{fx}" fy="{fy}"' if fx is not None else ""
        s = _stop_tags(stops)
        self.defs.append(f'<radialGradient id="{gid}" cx="{cx}" cy="{cy}" r="{r}"{f}{u}>{s}</radialGradient>')
        return f"url(#{gid})"

    def add(self, *elements):
        self.body.extend(elements)

    def svg(self):
        return (
            f'<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 {W} {H}" width="{W}" height="{H}">'
            f"<defs>{''.join(self.defs)}</defs>{''.join(self.body)}</svg>\n"
        )

    # --- common pieces -------------------------------------------------------------------

    def desk(self, top, bottom, light=0.22, grain=None):
        """A surface filling the picture, lit from the top left, with an optional wood grain."""
        self.add(f'<rect width="{W}" height="{H}" fill="{self.lin([(0, top), (1, bottom)], 0, 0, 0.35, 1)}"/>')
        if grain:
            color, count = grain
            import random

            rnd = random.Random(11)
            paths = []
            for i in range(count):
                y = (i + rnd.random() * 0.6) * H / count
                amp = 6 + rnd.random() * 10
                d = f"M-20 {y:.1f}"
                x = -20
                while x < W + 40:
                    nx = x + 180 + rnd.random() * 160
                    d += f" C{x + 60:.1f} {y + amp:.1f} {nx - 60:.1f} {y - amp:.1f} {nx:.1f} {y:.1f}"
                    x = nx
                    amp = -amp
                paths.append(
                    f'<path d="{d}" fill="none" stroke="{color}" stroke-width="{1.5 + rnd.random() * 3:.1f}" opacity="{0.18 + rnd.random() * 0.25:.2f}"/>'
                )
            self.add(f'<g filter="url(#hair)">{"".join(paths)}</g>')
        self.add(f'<rect width="{W}" height="{H}" filter="url(#wash)" opacity="0.3"/>')
        self.add(
            f'<rect width="{W}" height="{H}" fill="{self.rad([(0, "#fff8e6", light), (1, "#fff8e6", 0)], 0.2, 0.1, 0.75)}"/>'
        )

    def vignette(self, strength=0.32):
        self.add(
            f'<rect width="{W}" height="{H}" fill="{self.rad([(0.55, INK, 0), (1, INK, strength)], 0.5, 0.5, 0.75)}"/>'
        )

    def shadow(self, shape, dx=14, dy=20, opacity=0.3, blur="soft"):
        """A soft drop shadow of an SVG shape (drawn in ink), offset down and to the right."""
        self.add(f'<g transform="translate({dx} {dy})" opacity="{opacity}" filter="url(#{blur})" fill="{INK}" stroke="none">{shape}</g>')

    def contact(self, shape, opacity=0.35):
        """The dark, tight shadow where an object touches the desk."""
        self.shadow(shape, 4, 6, opacity, "tight")


def _stops(stops):
    for s in stops:
        if len(s) == 2:
            yield s[0], s[1], 1
        else:
            yield s


def _stop_tags(stops):
    tags = []
    for o, c, a in _stops(stops):
        opacity = "" if a == 1 else f' stop-opacity="{a}"'
        tags.append(f'<stop offset="{o}" stop-color="{c}"{opacity}/>')
    return "".join(tags)
