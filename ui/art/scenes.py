"""The twenty scenes. Each function draws on a fresh Scene and is named after the file it makes."""
import math

from kit import *  # noqa: F403 (the palette and the Scene)


def ring(cx, cy, rx, ry, ix, iy):
    """An elliptic ring as one even-odd path."""
    return (
        f"M{cx - rx} {cy} a{rx} {ry} 0 1 0 {2 * rx} 0 a{rx} {ry} 0 1 0 {-2 * rx} 0 Z "
        f"M{cx - ix} {cy} a{ix} {iy} 0 1 0 {2 * ix} 0 a{ix} {iy} 0 1 0 {-2 * ix} 0 Z"
    )


def text_lines(x, y, width, rows, gap, color, opacity=0.5, thick=7, seed=1, last=0.55):
    """Handwriting or print, suggested by rounded strokes of uneven length."""
    import random

    rnd = random.Random(seed)
    out = []
    for i in range(rows):
        yy = y + i * gap
        xx = x
        end = x + width * (last if i == rows - 1 else 0.86 + rnd.random() * 0.14)
        while xx < end - 20:
            w = min(end - xx, 30 + rnd.random() * 90)
            out.append(f"M{xx:.1f} {yy:.1f}h{w:.1f}")
            xx += w + 14 + rnd.random() * 8
    return f'<path d="{" ".join(out)}" stroke="{color}" stroke-width="{thick}" stroke-linecap="round" opacity="{opacity}" fill="none"/>'


# --- objects ------------------------------------------------------------------------------


def scissors(s, cx, cy, angle, scale=1.0, open_deg=16, handle=OLIVE):
    blade = (
        "M-40 -26 C60 -28 240 -18 400 -3 C410 -2 410 3 400 4 C240 8 60 4 -40 6 Z"
    )
    steel = s.lin([(0, STEEL_LIGHT), (0.45, "#e9e7dc"), (0.55, STEEL), (1, STEEL_DARK)])
    handle_fill = s.lin([(0, OLIVE_LIGHT), (1, OLIVE_DARK)])

    def half(rot, flip):
        return (
            f'<g transform="rotate({rot})">'
            f'<path d="{blade}" fill="{steel}" transform="scale(1 {flip})"/>'
            f'<path d="M-40 {-22 * flip} L-150 {-70 * flip} L-140 {-40 * flip} L-40 {4 * flip} Z" fill="{STEEL_DARK}"/>'
            f'<path d="{ring(-230, -92 * flip, 96 if flip > 0 else 80, 56, 64, 30)}" fill-rule="evenodd" fill="{handle_fill}" transform="rotate({-14 * flip} -230 {-92 * flip})"/>'
            "</g>"
        )

    shape = half(-open_deg / 2, 1) + half(open_deg / 2, -1)
    t = f"translate({cx} {cy}) rotate({angle}) scale({scale})"
    s.shadow(f'<g transform="{t}">{shape}</g>', 16, 24, 0.32)
    s.contact(f'<g transform="{t}">{shape}</g>', 0.22)
    s.add(f'<g transform="{t}">{shape}'
          f'<circle r="15" fill="{BRASS}"/><circle r="15" fill="none" stroke="{STEEL_DARK}" stroke-width="3"/>'
          f'<path d="M-7 -7 L7 7" stroke="{STEEL_DARK}" stroke-width="3"/></g>')


def notebook(s, x, y, w, h, angle=0, cover=OLIVE_MID, lines=True, seed=3, open_book=False):
    t = f"translate({x} {y}) rotate({angle})"
    outline = f'<rect x="{-w / 2}" y="{-h / 2}" width="{w}" height="{h}" rx="10"/>'
    s.shadow(f'<g transform="{t}">{outline}</g>', 14, 22, 0.3)
    parts = [f'<rect x="{-w / 2}" y="{-h / 2}" width="{w}" height="{h}" rx="10" fill="{s.lin([(0, cover), (1, OLIVE_DARK)], 0, 0, 1, 1)}"/>']
    if open_book:
        parts.append(
            f'<rect x="{-w / 2 + 10}" y="{-h / 2 + 10}" width="{w - 20}" height="{h - 20}" rx="4" fill="{s.lin([(0, PAPER), (0.47, PAPER), (0.5, PAPER_SHADE), (0.53, PAPER), (1, PAPER_SHADE)], 0, 0, 1, 0)}"/>'
        )
        if lines:
            parts.append(text_lines(-w / 2 + 50, -h / 2 + 70, w / 2 - 90, int((h - 140) / 34), 34, INK, 0.42, 6, seed))
            parts.append(text_lines(30, -h / 2 + 70, w / 2 - 90, int((h - 140) / 68), 34, INK, 0.42, 6, seed + 1, 0.3))
    else:
        parts.append(f'<rect x="{-w / 2 + 10}" y="{-h / 2}" width="14" height="{h}" fill="{OLIVE_DEEP}" opacity="0.35"/>')
        parts.append(f'<rect x="{w / 2 - 70}" y="{-h / 2}" width="18" height="{h}" fill="{CLAY}" opacity="0.9"/>')
    s.add(f'<g transform="{t}">{"".join(parts)}</g>')


def paper_sheet(s, x, y, w, h, angle=0, rows=9, seed=5, opacity=0.4):
    t = f"translate({x} {y}) rotate({angle})"
    s.shadow(f'<g transform="{t}"><rect x="{-w / 2}" y="{-h / 2}" width="{w}" height="{h}"/></g>', 10, 16, 0.22)
    s.add(
        f'<g transform="{t}"><rect x="{-w / 2}" y="{-h / 2}" width="{w}" height="{h}" fill="{s.lin([(0, "#fbf7ec"), (1, PAPER_SHADE)], 0, 0, 1, 1)}"/>'
        + (text_lines(-w / 2 + w * 0.12, -h / 2 + h * 0.14, w * 0.76, rows, h * 0.7 / max(rows, 1), INK, opacity, max(4, w / 80), seed) if rows else "")
        + "</g>"
    )


def mug(s, x, y, r=110, body=CREAM, coffee=True, steam=True):
    """A cup seen from above: rim, coffee, handle."""
    handle = f'<path d="M{x + r * 0.8} {y - r * 0.35} C{x + r * 1.55} {y - r * 0.45} {x + r * 1.55} {y + r * 0.45} {x + r * 0.8} {y + r * 0.35}" fill="none" stroke-width="{r * 0.22}" stroke-linecap="round"/>'
    s.shadow(f'<circle cx="{x}" cy="{y}" r="{r}"/><g stroke="{INK}">{handle}</g>', 18, 26, 0.32)
    s.add(f'<g stroke="{s.lin([(0, "#fbf8ef"), (1, SAND)], 0, 0, 1, 1)}">{handle}</g>')
    s.add(f'<circle cx="{x}" cy="{y}" r="{r}" fill="{s.lin([(0, "#fffdf6"), (1, body)], 0, 0, 1, 1)}"/>')
    s.add(f'<circle cx="{x}" cy="{y}" r="{r * 0.84}" fill="{s.lin([(0, SAND), (1, "#fbf8ef")], 0, 0, 1, 1)}"/>')
    if coffee:
        s.add(f'<circle cx="{x}" cy="{y}" r="{r * 0.78}" fill="{s.rad([(0, "#7a4a2a"), (0.7, "#4e2e1a"), (1, "#3a2214")], 0.45, 0.45, 0.6)}"/>')
        s.add(f'<ellipse cx="{x - r * 0.25}" cy="{y - r * 0.3}" rx="{r * 0.28}" ry="{r * 0.12}" fill="#fff3dc" opacity="0.22" transform="rotate(-35 {x - r * 0.25} {y - r * 0.3})"/>')
        s.add(f'<circle cx="{x}" cy="{y}" r="{r * 0.78}" fill="none" stroke="#c89a6a" stroke-width="{r * 0.05}" opacity="0.5"/>')
    if steam:
        for i, dx in enumerate((-0.3, 0.05, 0.38)):
            sx = x + dx * r
            s.add(
                f'<path d="M{sx} {y - r * 0.2} c{-r * 0.3} {-r * 0.4} {r * 0.35} {-r * 0.6} {r * 0.02} {-r * 1.05} c{-r * 0.28} {-r * 0.35} {r * 0.25} {-r * 0.55} {r * 0.05} {-r * 0.9}" '
                f'fill="none" stroke="#fffaf0" stroke-width="{r * 0.09}" stroke-linecap="round" opacity="{0.28 - i * 0.05}" filter="url(#tight)"/>'
            )


def pen(s, x, y, length, angle, body=INK, clip=BRASS, w=26):
    t = f"translate({x} {y}) rotate({angle})"
    L = length
    shape = f'<path d="M0 {-w / 2} H{L * 0.86} L{L} 0 L{L * 0.86} {w / 2} H0 Q-10 0 0 {-w / 2} Z"/>'
    s.shadow(f'<g transform="{t}">{shape}</g>', 12, 18, 0.35)
    s.contact(f'<g transform="{t}">{shape}</g>', 0.25)
    s.add(
        f'<g transform="{t}">'
        f'<path d="M0 {-w / 2} H{L * 0.8} V{w / 2} H0 Q-12 0 0 {-w / 2} Z" fill="{s.lin([(0, "#5a5a4a"), (0.3, body), (1, "#15150f")])}"/>'
        f'<path d="M{L * 0.8} {-w / 2} H{L * 0.86} L{L * 0.985} {-3} V3 L{L * 0.86} {w / 2} H{L * 0.8} Z" fill="{s.lin([(0, BRASS_LIGHT), (0.5, BRASS), (1, "#7a6330")])}"/>'
        f'<circle cx="{L}" cy="0" r="2.5" fill="{INK}"/>'
        f'<rect x="{L * 0.74}" y="{-w / 2}" width="{L * 0.06}" height="{w}" fill="{s.lin([(0, BRASS_LIGHT), (1, "#7a6330")])}"/>'
        f'<rect x="{L * 0.04}" y="{-w * 0.18}" width="{L * 0.42}" height="{w * 0.36}" rx="{w * 0.18}" fill="{s.lin([(0, BRASS_LIGHT), (1, "#8a7036")])}"/>'
        f'<rect x="{L * 0.02}" y="{-w / 2}" width="{L * 0.7}" height="{w * 0.16}" fill="#fff" opacity="0.12"/>'
        f'<path d="M0 {-w / 2} H{L * 0.04} V{w / 2} H0 Q-12 0 0 {-w / 2} Z" fill="{clip}"/>'
        "</g>"
    )


def key(s, x, y, angle, scale=1.0, metal=BRASS):
    """A door key: round bow with a hole, shank, bit."""
    body = (
        "M0 -70 a70 70 0 1 0 0.1 0 Z M0 -26 a26 26 0 1 1 -0.1 0 Z"
        " M62 -14 H330 V40 H306 V22 H288 V48 H262 V14 H62 Z"
    )
    t = f"translate({x} {y}) rotate({angle}) scale({scale})"
    s.shadow(f'<g transform="{t}"><path d="{body}" fill-rule="evenodd"/></g>', 10, 16, 0.35)
    s.contact(f'<g transform="{t}"><path d="{body}" fill-rule="evenodd"/></g>', 0.25)
    s.add(
        f'<g transform="{t}"><path d="{body}" fill-rule="evenodd" fill="{s.lin([(0, BRASS_LIGHT), (0.5, metal), (1, "#7a6330")], 0, 0, 1, 1)}"/>'
        f'<path d="M70 -8 H320" stroke="#fff6d8" stroke-width="4" opacity="0.5"/>'
        f'<path d="M-48 -40 a60 60 0 0 1 50 -24" stroke="#fff6d8" stroke-width="6" fill="none" stroke-linecap="round" opacity="0.55"/></g>'
    )
    return t


def fob(s, x, y, angle, w, h, fill, stitch=None, grain=None):
    """A fob: a rounded tag with a hole for the ring, optionally stitched or grained."""
    t = f"translate({x} {y}) rotate({angle})"
    shape = f'<rect x="{-w / 2}" y="{-h / 2}" width="{w}" height="{h}" rx="{h / 2}"/>'
    s.shadow(f'<g transform="{t}">{shape}</g>', 12, 20, 0.35)
    parts = [f'<rect x="{-w / 2}" y="{-h / 2}" width="{w}" height="{h}" rx="{h / 2}" fill="{fill}"/>']
    if grain:
        import random

        rnd = random.Random(4)
        clip = s.uid("c")
        s.defs.append(f'<clipPath id="{clip}"><rect x="{-w / 2}" y="{-h / 2}" width="{w}" height="{h}" rx="{h / 2}"/></clipPath>')
        lines = []
        for i in range(16):
            yy = -h / 2 + (i + 0.5) * h / 16
            a = 4 + rnd.random() * 6
            lines.append(f"M{-w / 2 - 10} {yy:.1f} C{-w / 4} {yy + a:.1f} {w / 4} {yy - a:.1f} {w / 2 + 10} {yy:.1f}")
        parts.append(f'<g clip-path="url(#{clip})"><path d="{" ".join(lines)}" stroke="{grain}" stroke-width="3" fill="none" opacity="0.45"/></g>')
    if stitch:
        parts.append(
            f'<rect x="{-w / 2 + 12}" y="{-h / 2 + 12}" width="{w - 24}" height="{h - 24}" rx="{h / 2 - 12}" fill="none" stroke="{stitch}" stroke-width="3" stroke-dasharray="10 8" opacity="0.8"/>'
        )
    parts.append(f'<rect x="{-w / 2}" y="{-h / 2}" width="{w}" height="{h}" rx="{h / 2}" fill="{s.lin([(0, "#fff", 0.16), (0.5, "#fff", 0), (1, INK, 0.2)])}"/>')
    parts.append(f'<circle cx="{-w / 2 + h / 2}" cy="0" r="{h * 0.16}" fill="{INK}" opacity="0.55"/>')
    parts.append(f'<circle cx="{-w / 2 + h / 2}" cy="0" r="{h * 0.24}" fill="none" stroke="{BRASS}" stroke-width="6"/>')
    s.add(f'<g transform="{t}">{"".join(parts)}</g>')


def keyring(s, x, y, r=54):
    s.shadow(f'<circle cx="{x}" cy="{y}" r="{r}" fill="none" stroke="{INK}" stroke-width="10"/>', 8, 12, 0.35, "tight")
    s.add(f'<circle cx="{x}" cy="{y}" r="{r}" fill="none" stroke="{s.lin([(0, "#eeeadc"), (1, STEEL_DARK)], 0, 0, 1, 1)}" stroke-width="9"/>')


def keyboard_keys(s, x, y, cols, rows, pitch, size, radius, cap, side, legend=None, offsets=None, round_keys=False):
    """A grid of key caps seen from above: the cap's top, a darker side below it."""
    out = []
    for r in range(rows):
        off = (offsets or [0] * rows)[r]
        for c in range(cols):
            kx = x + off + c * pitch
            ky = y + r * pitch
            if round_keys:
                out.append(f'<circle cx="{kx + size / 2}" cy="{ky + size / 2 + 5}" r="{size / 2}" fill="{side}"/>')
                out.append(f'<circle cx="{kx + size / 2}" cy="{ky + size / 2}" r="{size / 2}" fill="{cap}"/>')
                out.append(f'<circle cx="{kx + size / 2}" cy="{ky + size / 2}" r="{size / 2 - 5}" fill="none" stroke="{BRASS}" stroke-width="3" opacity="0.8"/>')
            else:
                out.append(f'<rect x="{kx}" y="{ky + 5}" width="{size}" height="{size}" rx="{radius}" fill="{side}"/>')
                out.append(f'<rect x="{kx}" y="{ky}" width="{size}" height="{size - 4}" rx="{radius}" fill="{cap}"/>')
    return "".join(out)


# --- the views' illustrations: one object, large, centred -----------------------------------


def tijera(s):
    s.desk(LINEN, "#b9aa86")
    paper_sheet(s, 930, 520, 520, 660, 8, rows=0)
    s.add('<path d="M700 250 L1180 310" stroke="#2e2f24" stroke-width="4" stroke-dasharray="18 14" opacity="0.35"/>')
    scissors(s, 700, 560, -22, 1.55, 18)
    s.vignette(0.28)


def microfono(s):
    s.desk("#c9bf9f", "#a99a76")
    # A hand microphone lying on the desk: ball grille, band, handle, cable.
    t = "translate(520 500) rotate(-28) scale(1.25)"
    handle = '<path d="M40 -52 L560 -34 Q600 -33 600 0 Q600 33 560 34 L40 52 Z"/>'
    s.add(f'<path d="M1176 151 C1290 92 1400 200 1330 360 C1270 500 1080 520 1120 650 C1160 780 1380 760 1520 860" fill="none" stroke="{INK}" stroke-width="30" opacity="0.28" filter="url(#soft)" transform="translate(12 18)"/>')
    s.add(f'<path d="M1176 151 C1290 92 1400 200 1330 360 C1270 500 1080 520 1120 650 C1160 780 1380 760 1520 860" fill="none" stroke="{s.lin([(0, "#3c3c30"), (1, INK)])}" stroke-width="26" stroke-linecap="round"/>')
    s.shadow(f'<g transform="{t}">{handle}<circle cx="-60" cy="0" r="150"/></g>', 22, 30, 0.38)
    s.contact(f'<g transform="{t}">{handle}<circle cx="-60" cy="0" r="150"/></g>', 0.3)
    grille = s.rad([(0, "#d9d6c8"), (0.55, STEEL), (1, STEEL_DARK)], 0.35, 0.3, 0.75)
    mesh = s.uid("c")
    s.defs.append(f'<clipPath id="{mesh}"><circle cx="-60" cy="0" r="140"/></clipPath>')
    lines = " ".join(f"M{-220 + i * 18} -160 V160 M-220 {-160 + i * 18} H100" for i in range(19))
    s.add(
        f'<g transform="{t}">'
        f'<path d="M40 -52 L560 -34 Q600 -33 600 0 Q600 33 560 34 L40 52 Z" fill="{s.lin([(0, "#55554a"), (0.35, "#2e2f24"), (1, "#121210")])}"/>'
        f'<path d="M60 -40 L560 -26" stroke="#fff" stroke-width="6" opacity="0.12" stroke-linecap="round"/>'
        f'<rect x="300" y="-20" width="90" height="40" rx="8" fill="{OLIVE_MID}"/>'
        f'<rect x="312" y="-12" width="30" height="24" rx="5" fill="{OLIVE_LIGHT}"/>'
        f'<circle cx="-60" cy="0" r="150" fill="{grille}"/>'
        f'<g clip-path="url(#{mesh})"><path d="{lines}" stroke="{STEEL_DARK}" stroke-width="5" opacity="0.55"/></g>'
        f'<circle cx="-60" cy="0" r="150" fill="none" stroke="{STEEL_DARK}" stroke-width="8"/>'
        f'<ellipse cx="-110" cy="-60" rx="60" ry="34" fill="#fff" opacity="0.3" transform="rotate(-35 -110 -60)"/>'
        f'<path d="M80 -62 Q110 0 80 62 L40 52 Q58 0 40 -52 Z" fill="{s.lin([(0, BRASS_LIGHT), (1, "#7a6330")])}"/>'
        "</g>"
    )
    s.vignette(0.3)


def casete(s):
    s.desk("#c8c0a2", "#a89c7c")
    t = "translate(750 500) rotate(-6)"
    w, h = 900, 570
    s.shadow(f'<g transform="{t}"><rect x="{-w / 2}" y="{-h / 2}" width="{w}" height="{h}" rx="34"/></g>', 18, 28, 0.38)
    s.contact(f'<g transform="{t}"><rect x="{-w / 2}" y="{-h / 2}" width="{w}" height="{h}" rx="34"/></g>', 0.3)
    reel = lambda cx: (
        f'<circle cx="{cx}" cy="-20" r="64" fill="{INK}"/>'
        f'<circle cx="{cx}" cy="-20" r="40" fill="{CREAM}"/>'
        + "".join(f'<rect x="{cx - 8}" y="-64" width="16" height="22" fill="{INK}" transform="rotate({a} {cx} -20)"/>' for a in range(0, 360, 60))
        + f'<circle cx="{cx}" cy="-20" r="20" fill="{INK}"/>'
    )
    s.add(
        f'<g transform="{t}">'
        f'<rect x="{-w / 2}" y="{-h / 2}" width="{w}" height="{h}" rx="34" fill="{s.lin([(0, "#3b3d30"), (1, "#1e1f18")], 0, 0, 1, 1)}"/>'
        f'<rect x="{-w / 2 + 50}" y="{-h / 2 + 40}" width="{w - 100}" height="{h - 170}" rx="18" fill="{s.lin([(0, "#f6efdc"), (1, "#e4d9bd")])}"/>'
        f'<rect x="{-w / 2 + 50}" y="{-h / 2 + 40}" width="{w - 100}" height="70" rx="18" fill="{CLAY}"/>'
        f'<rect x="{-w / 2 + 50}" y="{-h / 2 + 90}" width="{w - 100}" height="20" fill="{CLAY}"/>'
        f'<rect x="{-w / 2 + 50}" y="{-h / 2 + 110}" width="{w - 100}" height="16" fill="{OLIVE}"/>'
        + text_lines(-w / 2 + 90, -h / 2 + 160, 300, 1, 0, INK, 0.6, 10, 4, 1)
        + f'<rect x="-260" y="-92" width="520" height="144" rx="72" fill="#2a2a22"/>'
        f'<rect x="-250" y="-82" width="500" height="124" rx="62" fill="{s.lin([(0, "#6b5a45"), (1, "#3d3126")])}" opacity="0.9"/>'
        f'<rect x="-90" y="-70" width="180" height="100" rx="10" fill="#4a3a2c"/>'
        + reel(-170) + reel(170)
        + f'<path d="M-300 {h / 2} L-250 {h / 2 - 110} H250 L300 {h / 2} Z" fill="{s.lin([(0, "#4a4c3e"), (1, "#2a2b22")])}"/>'
        + "".join(f'<circle cx="{cx}" cy="{h / 2 - 55}" r="13" fill="#15150f"/>' for cx in (-150, -50, 50, 150))
        + "".join(f'<circle cx="{cx}" cy="{cy}" r="10" fill="#55574a"/>' for cx in (-w / 2 + 26, w / 2 - 26) for cy in (-h / 2 + 26, h / 2 - 26))
        + f'<rect x="{-w / 2}" y="{-h / 2}" width="{w}" height="{h}" rx="34" fill="{s.lin([(0, "#fff", 0.12), (0.4, "#fff", 0), (1, INK, 0.15)], 0, 0, 1, 1)}"/>'
        "</g>"
    )
    s.vignette(0.3)


def libro(s):
    s.desk(SAND, "#b4a27c")
    t = "translate(750 505) rotate(-4)"
    w, h = 1080, 700
    s.shadow(f'<g transform="{t}"><rect x="{-w / 2}" y="{-h / 2}" width="{w}" height="{h}" rx="16"/></g>', 20, 30, 0.38)
    s.contact(f'<g transform="{t}"><rect x="{-w / 2}" y="{-h / 2}" width="{w}" height="{h}" rx="16"/></g>', 0.3)
    left = s.lin([(0, "#fbf7ec"), (0.85, "#f1e9d5"), (1, "#d6c9a8")], 0, 0, 1, 0)
    right = s.lin([(0, "#d6c9a8"), (0.12, "#f1e9d5"), (1, "#fbf7ec")], 0, 0, 1, 0)
    s.add(
        f'<g transform="{t}">'
        f'<rect x="{-w / 2}" y="{-h / 2}" width="{w}" height="{h}" rx="16" fill="{OLIVE_DARK}"/>'
        # stacked page edges
        f'<path d="M{-w / 2 + 14} {-h / 2 + 22} Q-260 {-h / 2 + 2} 0 {-h / 2 + 30} Q260 {-h / 2 + 2} {w / 2 - 14} {-h / 2 + 22} V{h / 2 - 18} Q260 {h / 2 - 38} 0 {h / 2 - 8} Q-260 {h / 2 - 38} {-w / 2 + 14} {h / 2 - 18} Z" fill="#d9cdb0"/>'
        f'<path d="M{-w / 2 + 24} {-h / 2 + 14} Q-260 {-h / 2 - 6} 0 {-h / 2 + 22} V{h / 2 - 16} Q-260 {h / 2 - 46} {-w / 2 + 24} {h / 2 - 26} Z" fill="{left}"/>'
        f'<path d="M{w / 2 - 24} {-h / 2 + 14} Q260 {-h / 2 - 6} 0 {-h / 2 + 22} V{h / 2 - 16} Q260 {h / 2 - 46} {w / 2 - 24} {h / 2 - 26} Z" fill="{right}"/>'
        f'<path d="M0 {-h / 2 + 22} V{h / 2 - 16}" stroke="{INK}" stroke-width="3" opacity="0.3"/>'
        + text_lines(-w / 2 + 90, -h / 2 + 110, 370, 12, 40, INK, 0.38, 7, 8, 0.6)
        + text_lines(80, -h / 2 + 110, 370, 8, 40, INK, 0.38, 7, 9, 0.45)
        + f'<path d="M150 {-h / 2 + 20} V{h / 2 + 70} L130 {h / 2 + 50} L110 {h / 2 + 70} V{-h / 2 + 20} Z" fill="{CLAY}"/>'
        "</g>"
    )
    pen(s, 1010, 890, 420, -168, INK)
    s.vignette(0.3)


def maquina(s):
    typewriter(s, 750, 560, 1.0)
    s.vignette(0.3)


def typewriter(s, cx, cy, scale, desk=True):
    if desk:
        s.desk("#c4bb9c", "#a39573")
    t = f"translate({cx} {cy}) scale({scale})"
    body = '<path d="M-470 -160 Q-470 -200 -430 -200 H430 Q470 -200 470 -160 L500 330 Q502 370 460 370 H-460 Q-502 370 -500 330 Z"/>'
    s.shadow(f'<g transform="{t}">{body}<rect x="-600" y="-330" width="1200" height="120" rx="40"/></g>', 24, 34, 0.4)
    parts = []
    # the sheet in the carriage, the carriage and its platen
    parts.append(f'<path d="M-250 -520 H250 V-250 H-250 Z" fill="{s.lin([(0, "#fbf7ec"), (1, "#efe6d0")])}"/>')
    parts.append(text_lines(-200, -470, 380, 5, 40, INK, 0.55, 8, 12, 0.5))
    parts.append(f'<rect x="-600" y="-330" width="1200" height="120" rx="40" fill="{s.lin([(0, "#3e4034"), (0.5, "#1f201a"), (1, "#34362b")])}"/>')
    parts.append(f'<rect x="-560" y="-300" width="1120" height="60" rx="30" fill="{s.lin([(0, "#505244"), (0.5, "#2a2b23"), (1, "#15150f")])}"/>')
    parts.append(f'<rect x="-640" y="-300" width="70" height="60" rx="20" fill="{s.lin([(0, BRASS_LIGHT), (1, "#7a6330")])}"/>')
    parts.append(f'<path d="M570 -270 L700 -330" stroke="{STEEL_LIGHT}" stroke-width="18" stroke-linecap="round"/>')
    parts.append(f'<circle cx="705" cy="-333" r="22" fill="{INK}"/>')
    # body
    parts.append(body.replace("/>", f' fill="{s.lin([(0, OLIVE), (1, OLIVE_DEEP)], 0, 0, 0.4, 1)}"/>'))
    parts.append('<path d="M-440 -180 H440" stroke="#fff" stroke-width="8" opacity="0.18" stroke-linecap="round"/>')
    # the type-bar basket: a dark half-moon with fanned bars
    parts.append(f'<path d="M-260 -200 A260 200 0 0 0 260 -200 Z" fill="#1f2118"/>')
    parts.append("".join(f'<path d="M0 -190 L{math.sin(math.radians(a)) * 230:.1f} {-190 + math.cos(math.radians(a)) * 170:.1f}" stroke="{STEEL}" stroke-width="5" opacity="0.8"/>' for a in range(-80, 81, 8)))
    parts.append(f'<circle cx="0" cy="-190" r="26" fill="{BRASS}"/>')
    parts.append('<rect x="-430" y="0" width="860" height="330" rx="28" fill="#23251c"/>')
    # four rows of round keys, then the space bar
    for r, (n, off) in enumerate(((11, 0), (11, 30), (10, 60), (9, 90))):
        for c in range(n):
            kx = -395 + off + c * 74
            ky = 40 + r * 66
            parts.append(f'<circle cx="{kx + 28}" cy="{ky + 32}" r="29" fill="#0f100c"/>')
            parts.append(f'<circle cx="{kx + 28}" cy="{ky + 28}" r="28" fill="{s.rad([(0, "#fbf6e8"), (1, "#d9cfb4")], 0.4, 0.35, 0.7)}"/>')
            parts.append(f'<circle cx="{kx + 28}" cy="{ky + 28}" r="28" fill="none" stroke="{STEEL_LIGHT}" stroke-width="5"/>')
    parts.append(f'<rect x="-240" y="308" width="480" height="40" rx="20" fill="{s.lin([(0, CREAM), (1, "#cfc3a4")])}"/>')
    s.add(f'<g transform="{t}">{"".join(parts)}</g>')


def bandeja(s):
    s.desk(LINEN, "#b5a682")
    t = "translate(750 500) rotate(-5)"
    w, h = 960, 700
    tray = f'<rect x="{-w / 2}" y="{-h / 2}" width="{w}" height="{h}" rx="30"/>'
    s.shadow(f'<g transform="{t}">{tray}</g>', 22, 32, 0.4)
    s.contact(f'<g transform="{t}">{tray}</g>', 0.3)
    env = lambda x, y, a, c, flap: (
        f'<g transform="translate({x} {y}) rotate({a})">'
        f'<rect x="-330" y="-210" width="660" height="420" rx="6" fill="{INK}" opacity="0.18" transform="translate(8 12)" filter="url(#tight)"/>'
        f'<rect x="-330" y="-210" width="660" height="420" rx="6" fill="{c}"/>'
        + (f'<path d="M-330 -210 L0 40 L330 -210" fill="none" stroke="{INK}" stroke-width="4" opacity="0.22"/>' if flap else "")
        + "</g>"
    )
    s.add(
        f'<g transform="{t}">'
        f'<rect x="{-w / 2}" y="{-h / 2}" width="{w}" height="{h}" rx="30" fill="{s.lin([(0, WALNUT_LIGHT), (1, WALNUT_DARK)], 0, 0, 1, 1)}"/>'
        f'<rect x="{-w / 2 + 40}" y="{-h / 2 + 40}" width="{w - 80}" height="{h - 80}" rx="14" fill="{s.lin([(0, "#4a3220"), (1, "#5d4029")])}"/>'
        + env(-20, 10, 4, "#e9dfc6", False)
        + env(10, 0, -3, "#f3ecda", True)
        + f'<g transform="translate(160 -40) rotate(-3)"><rect x="-60" y="-70" width="110" height="130" fill="{OLIVE}"/>'
        f'<rect x="-48" y="-58" width="86" height="106" fill="none" stroke="{CREAM}" stroke-width="3" stroke-dasharray="6 5"/></g>'
        + text_lines(-220, 60, 300, 3, 36, INK, 0.5, 9, 2, 0.6)
        + f'<rect x="{-w / 2}" y="{-h / 2}" width="{w}" height="{h}" rx="30" fill="none" stroke="#fff" stroke-opacity="0.12" stroke-width="6"/>'
        "</g>"
    )
    s.vignette(0.3)


def escritorio(s):
    s.desk(WALNUT_LIGHT, WALNUT_DARK, 0.25, ("#3a2616", 26))
    notebook(s, 690, 520, 620, 440, -6, open_book=True, seed=21)
    pen(s, 760, 850, 380, -12, INK)
    mug(s, 1220, 300, 115)
    # a small plant pot from above
    s.shadow('<circle cx="260" cy="260" r="125"/>', 16, 24, 0.35)
    s.add(f'<circle cx="260" cy="260" r="125" fill="{s.lin([(0, CLAY_LIGHT), (1, CLAY_DARK)], 0, 0, 1, 1)}"/>')
    s.add('<circle cx="260" cy="260" r="100" fill="#3b2a1c"/>')
    for i in range(9):
        a = i * 40
        s.add(f'<ellipse cx="260" cy="200" rx="34" ry="78" fill="{s.lin([(0, OLIVE_LIGHT), (1, OLIVE_DARK)])}" transform="rotate({a} 260 260)"/>')
    s.add(f'<circle cx="260" cy="260" r="22" fill="{OLIVE_DARK}"/>')
    s.vignette(0.34)


def smooth(points, closed=True, tension=1.0):
    """A Catmull-Rom curve through the points, as cubic Beziers."""
    n = len(points)
    d = f"M{points[0][0]:.1f} {points[0][1]:.1f}"
    last = n if closed else n - 1
    for i in range(last):
        p0 = points[(i - 1) % n] if closed or i > 0 else points[0]
        p1 = points[i]
        p2 = points[(i + 1) % n]
        p3 = points[(i + 2) % n] if closed or i + 2 < n else points[-1]
        c1 = (p1[0] + (p2[0] - p0[0]) / 6 * tension, p1[1] + (p2[1] - p0[1]) / 6 * tension)
        c2 = (p2[0] - (p3[0] - p1[0]) / 6 * tension, p2[1] - (p3[1] - p1[1]) / 6 * tension)
        d += f" C{c1[0]:.1f} {c1[1]:.1f} {c2[0]:.1f} {c2[1]:.1f} {p2[0]:.1f} {p2[1]:.1f}"
    return d + (" Z" if closed else "")


def wall(s, top, bottom, window=None):
    """A plastered wall seen straight on, with the soft square of light a window throws."""
    s.add(f'<rect width="{W}" height="{H}" fill="{s.lin([(0, top), (1, bottom)])}"/>')
    if window:
        x, y, w, h = window
        s.add(f'<rect x="{x}" y="{y}" width="{w}" height="{h}" fill="#fff3d6" opacity="0.35" filter="url(#softer)"/>')
    s.add(f'<rect width="{W}" height="{H}" filter="url(#wash)" opacity="0.3"/>')


def studio_mic(s, x, y, scale=1.0):
    """A condenser microphone in its ring mount, hanging from a boom, seen from the side."""
    t = f"translate({x} {y}) scale({scale})"
    body = s.lin([(0, STEEL_DARK), (0.35, "#d9d6c8"), (0.6, STEEL), (1, "#3c3c32")], 0, 0, 1, 0)
    grille = s.uid("c")
    s.defs.append(f'<clipPath id="{grille}"><rect x="-62" y="-190" width="124" height="190" rx="62"/></clipPath>')
    mesh = " ".join(f"M-70 {-190 + i * 14} H70" for i in range(15))
    s.shadow(f'<g transform="{t}"><rect x="-62" y="-190" width="124" height="360" rx="62"/></g>', 30, 30, 0.3, "softer")
    s.add(
        f'<g transform="{t}">'
        f'<path d="M0 170 V330" stroke="{INK}" stroke-width="18"/>'
        f'<ellipse cx="0" cy="338" rx="120" ry="22" fill="{s.lin([(0, "#55554a"), (1, INK)])}"/>'
        f'<path d="M-74 -20 V40 A74 74 0 0 0 74 40 V-20" fill="none" stroke="{INK}" stroke-width="14"/>'
        f'<circle cx="-72" cy="-20" r="13" fill="{INK}"/><circle cx="72" cy="-20" r="13" fill="{INK}"/>'
        f'<path d="M0 110 V170" stroke="{INK}" stroke-width="22"/>'
        f'<rect x="-62" y="-190" width="124" height="330" rx="62" fill="{body}"/>'
        f'<g clip-path="url(#{grille})"><rect x="-62" y="-190" width="124" height="190" fill="{s.lin([(0, "#3a3a30"), (0.35, "#8c8a7c"), (1, "#2a2a22")], 0, 0, 1, 0)}"/>'
        f'<path d="{mesh}" stroke="#1a1a14" stroke-width="5" opacity="0.6"/></g>'
        f'<rect x="-64" y="-6" width="128" height="16" fill="{BRASS}"/>'
        f'<rect x="-30" y="-180" width="14" height="160" rx="7" fill="#fff" opacity="0.18"/>'
        "</g>"
    )


def waves(s, x, y, count, gap, color, opacity, width=10, spread=50, facing=-1):
    """Sound leaving a mouth: arcs opening towards `facing` (-1 left, 1 right)."""
    out = []
    for i in range(count):
        r = 60 + i * gap
        a = math.radians(spread)
        x1, y1 = x + facing * r * math.cos(a), y - r * math.sin(a)
        x2, y2 = x + facing * r * math.cos(a), y + r * math.sin(a)
        sweep = 0 if facing < 0 else 1
        out.append(
            f'<path d="M{x1:.1f} {y1:.1f} A{r} {r} 0 0 {sweep} {x2:.1f} {y2:.1f}" fill="none" stroke="{color}" '
            f'stroke-width="{width}" stroke-linecap="round" opacity="{opacity * (1 - i / (count + 1)):.2f}"/>'
        )
    s.add("".join(out))


def person_profile(s, x, y, scale, skin, hair, shirt):
    """A head and shoulders in profile, facing left, drawn as calm flat shapes."""
    t = f"translate({x} {y}) scale({scale})"
    head = smooth([
        (60, -250), (-40, -225), (-95, -160), (-108, -95), (-112, -70), (-140, -18), (-134, -4),
        (-112, 4), (-116, 20), (-108, 34), (-114, 46), (-104, 58), (-102, 86), (-78, 112),
        (-30, 122), (10, 118), (26, 150), (30, 200), (140, 200), (120, 120), (130, 40), (150, -60), (140, -180),
    ])
    body = smooth([(-10, 165), (40, 190), (110, 185), (200, 215), (330, 300), (380, 420), (400, 700), (-260, 700),
                   (-230, 420), (-180, 300), (-90, 235)])
    hair_shape = smooth([
        (-100, -140), (-80, -200), (-20, -248), (70, -258), (150, -215), (182, -120), (172, -10), (150, 90),
        (124, 120), (112, 40), (96, -40), (40, -110), (-30, -128),
    ])
    s.add(
        f'<g transform="{t}">'
        f'<path d="{body}" fill="{s.lin([(0, shirt), (1, OLIVE_DEEP)], 0, 0, 1, 1)}"/>'
        f'<path d="M-20 175 Q40 215 110 190 L120 230 Q40 255 -30 215 Z" fill="{OLIVE_DEEP}" opacity="0.5"/>'
        # the near arm, reaching forward to the desk
        f'<path d="M-150 330 C-190 420 -230 560 -250 700" fill="none" stroke="{OLIVE_DEEP}" stroke-width="10" opacity="0.45" stroke-linecap="round"/>'
        f'<path d="{head}" fill="{s.lin([(0, skin), (1, CLAY_DARK)], 0, 0, 1, 1)}"/>'
        f'<path d="{hair_shape}" fill="{s.lin([(0, "#3b2a1c"), (1, "#1c140d")], 0, 0, 1, 1)}"/>'
        f'<ellipse cx="66" cy="6" rx="16" ry="26" fill="{CLAY_DARK}" opacity="0.35"/>'
        f'<path d="M-103 -86 Q-88 -96 -72 -90" stroke="#1c140d" stroke-width="7" fill="none" stroke-linecap="round" opacity="0.8"/>'
        "</g>"
    )


def bg_dictando(s):
    wall(s, "#c9bf9f", "#a89a78", (700, 0, 520, 620))
    # the desk's far edge and its top
    s.add(f'<rect x="0" y="800" width="{W}" height="200" fill="{s.lin([(0, WALNUT_LIGHT), (1, WALNUT_DARK)])}"/>')
    s.add(f'<rect x="0" y="800" width="{W}" height="8" fill="#fff" opacity="0.15"/>')
    # On the desk: a stack of papers and a cup, seen from the side.
    s.shadow('<rect x="330" y="770" width="300" height="34"/>', 10, 10, 0.35, "tight")
    s.add(f'<rect x="340" y="776" width="290" height="12" fill="#efe6cf"/><rect x="330" y="788" width="300" height="12" fill="#fbf7ec"/><rect x="336" y="764" width="288" height="12" fill="#e2d6b8"/>')
    s.add(f'<path d="M568 690 h90 v74 q0 36 -36 36 h-18 q-36 0 -36 -36 Z" fill="{s.lin([(0, CLAY_LIGHT), (1, CLAY_DARK)], 0, 0, 1, 0)}"/>')
    s.add(f'<path d="M658 710 q34 0 34 28 q0 28 -34 28" fill="none" stroke="{CLAY_DARK}" stroke-width="12"/>')
    s.add(f'<ellipse cx="613" cy="690" rx="45" ry="7" fill="#3a2214"/>')
    # The panel crops the picture to its middle: the speaker and the microphone sit just right of centre.
    person_profile(s, 1050, 500, 0.92, "#c98a5e", "#2a1d12", OLIVE_MID)
    waves(s, 944, 542, 3, 36, CREAM, 0.7, 7, 34)
    studio_mic(s, 790, 610, 0.7)
    s.vignette(0.3)


def folder(s, x, y, angle, w, h, color, dark, papers=2, label=False, strap=False, seed=1):
    """A document folder seen from above: back with its tab, sheets peeking out, front cover."""
    t = f"translate({x} {y}) rotate({angle})"
    tab = f'M{-w / 2} {-h / 2 + 10} Q{-w / 2} {-h / 2} {-w / 2 + 10} {-h / 2} H{-w / 2 + w * 0.34} L{-w / 2 + w * 0.38} {-h / 2 - 44} H{-w / 2 + w * 0.72} L{-w / 2 + w * 0.76} {-h / 2} H{w / 2 - 10} Q{w / 2} {-h / 2} {w / 2} {-h / 2 + 10} V{h / 2} H{-w / 2} Z'
    s.shadow(f'<g transform="{t}"><path d="{tab}"/></g>', 12, 20, 0.32)
    s.contact(f'<g transform="{t}"><path d="{tab}"/></g>', 0.25)
    parts = [f'<path d="{tab}" fill="{s.lin([(0, color), (1, dark)], 0, 0, 1, 1)}"/>']
    import random

    rnd = random.Random(seed)
    for i in range(papers):
        dx = (rnd.random() - 0.5) * 40
        a = (rnd.random() - 0.5) * 4
        parts.append(
            f'<g transform="translate({dx * 0.5:.1f} {4 - i * 7}) rotate({a * 0.6:.1f})"><rect x="{-w / 2 + 30}" y="{-h / 2 + 8}" width="{w - 60}" height="{h - 40}" fill="{"#fbf7ec" if i % 2 == 0 else "#eee5cf"}"/>'
            f'<rect x="{-w / 2 + 30}" y="{-h / 2 + 8}" width="{w - 60}" height="{h - 40}" fill="none" stroke="{INK}" stroke-opacity="0.08" stroke-width="2"/></g>'
        )
    parts.append(f'<rect x="{-w / 2}" y="{-h / 2 + 40}" width="{w}" height="{h - 40}" rx="8" fill="{s.lin([(0, color), (1, dark)], 0, 0, 1, 1)}"/>')
    parts.append(f'<rect x="{-w / 2}" y="{-h / 2 + 40}" width="{w}" height="10" fill="#fff" opacity="0.14"/>')
    parts.append(f'<rect x="{-w / 2}" y="{-h / 2 + 40}" width="{w}" height="{h - 40}" rx="8" fill="{s.lin([(0, "#fff", 0.12), (0.5, "#fff", 0), (1, INK, 0.14)], 0, 0, 1, 1)}"/>')
    if label:
        parts.append(f'<rect x="{-w * 0.36}" y="{-h * 0.18}" width="{w * 0.56}" height="{h * 0.2}" rx="6" fill="{CREAM}"/>')
        parts.append(text_lines(-w * 0.3, -h * 0.11, w * 0.44, 2, h * 0.07, INK, 0.55, max(6, w / 55), seed + 3, 0.6))
    if strap:
        parts.append(f'<rect x="{w * 0.28}" y="{-h / 2 + 30}" width="{w * 0.05}" height="{h - 20}" fill="{INK}"/>')
        parts.append(f'<rect x="{w * 0.28}" y="{-h / 2 + 30}" width="{w * 0.015}" height="{h - 20}" fill="#fff" opacity="0.15"/>')
    s.add(f'<g transform="{t}">{"".join(parts)}</g>')


def carpetas_pila(s):
    s.desk("#cfc4a4", "#ab9c78", 0.26)
    folder(s, 790, 575, 8, 560, 720, "#b9a27a", "#957f58", 2, seed=3)
    folder(s, 705, 555, -7, 560, 720, CLAY_LIGHT, CLAY_DARK, 3, seed=5)
    folder(s, 780, 535, 3.5, 560, 720, "#e2d6b8", "#bfae88", 2, seed=7)
    folder(s, 748, 520, -2, 560, 720, OLIVE, OLIVE_DARK, 2, label=True, strap=True, seed=9)
    pen(s, 1150, 900, 360, -118, INK)
    s.vignette(0.28)


def carpeta_oliva(s):
    s.desk("#d6cbae", "#b2a482", 0.26)
    folder(s, 740, 520, -4, 600, 780, OLIVE, OLIVE_DARK, 3, label=True, strap=True, seed=13)
    pen(s, 1160, 880, 330, -100, INK)
    s.vignette(0.28)


def key_set(s, cx, cy, scale, fob_fill, metal, **fob_style):
    """A key and a fob on one ring: the fob hangs up and to the right, the key down and right."""
    r = 80 * scale
    a1, a2 = math.radians(-32), math.radians(38)
    w, h = 430 * scale, 150 * scale
    px, py = cx + r * math.cos(a1), cy + r * math.sin(a1)
    fx, fy = px + (w / 2 - h / 2) * math.cos(a1), py + (w / 2 - h / 2) * math.sin(a1)
    # The ring runs under the fob and the key between their holes and over them on the long way
    # round, so that it reads as passing through both holes.
    keyring(s, cx, cy, r)
    fob(s, fx, fy, math.degrees(a1), w, h, fob_fill, **fob_style)
    key(s, cx + r * math.cos(a2), cy + r * math.sin(a2), math.degrees(a2), scale, metal)
    x1, y1 = cx + r * math.cos(a2), cy + r * math.sin(a2)
    x2, y2 = cx + r * math.cos(a1), cy + r * math.sin(a1)
    s.add(f'<path d="M{x1:.1f} {y1:.1f} A{r:.1f} {r:.1f} 0 1 1 {x2:.1f} {y2:.1f}" fill="none" '
          f'stroke="{s.lin([(0, "#eeeadc"), (1, STEEL_DARK)], 0, 0, 1, 1)}" stroke-width="9" stroke-linecap="round"/>')


def llave_cuero(s):
    s.desk("#cbbf9e", "#a6977a", 0.26)
    key_set(s, 520, 470, 1.45, s.lin([(0, "#a8663c"), (1, "#6e3a1e")], 0, 0, 1, 1), BRASS, stitch="#e9d9b6")
    s.vignette(0.3)


def llave_nogal(s):
    s.desk("#d3c7a8", "#ad9e7e", 0.26)
    key_set(s, 520, 470, 1.45, s.lin([(0, WALNUT_LIGHT), (1, WALNUT_DARK)], 0, 0, 1, 1), "#a9a898", grain="#2f1e10")
    s.vignette(0.3)


def hand(s, x, y, angle, scale, skin="#c98a5e", sleeve=OLIVE_MID, mirror=1):
    """A right hand (mirror=-1: left) resting on keys, seen from above, its forearm in a sleeve."""
    t = f"translate({x} {y}) rotate({angle}) scale({scale * mirror} {scale})"
    skin_fill = s.lin([(0, "#d9a07a"), (1, skin)], 0, 0, 1, 1)
    fingers = [(-47, -150, 33, 150, -6), (-14, -172, 34, 172, -2), (19, -166, 33, 166, 2), (50, -136, 30, 136, 6)]
    parts = []
    shape = []
    for fx, fy, fw, fl, fa in fingers:
        shape.append(f'<rect x="{fx - fw / 2}" y="{fy}" width="{fw}" height="{fl}" rx="{fw / 2}" transform="rotate({fa} {fx} {fy + fl})"/>')
    shape.append(smooth([(-68, -30), (-30, -44), (20, -46), (64, -34), (74, 10), (72, 80), (62, 150), (-56, 150), (-70, 70)]).join(['<path d="', '"/>']))
    shape.append('<rect x="-80" y="-40" width="44" height="140" rx="22" transform="rotate(-24 -58 90)"/>')
    sleeve_shape = '<path d="M-78 130 L72 130 L96 420 L-100 420 Z"/>'
    s.shadow(f'<g transform="{t}">{"".join(shape)}{sleeve_shape}</g>', 16, 24, 0.35)
    parts.append(f'<g fill="{skin_fill}">{"".join(shape)}</g>')
    for fx, fy, fw, fl, fa in fingers:
        parts.append(f'<rect x="{fx - fw / 2 + 6}" y="{fy + 6}" width="{fw - 12}" height="{fw * 0.7}" rx="{fw / 3}" fill="#f1d2b8" opacity="0.45" transform="rotate({fa} {fx} {fy + fl})"/>')
    parts.append('<path d="M-40 -40 Q10 -52 60 -38" stroke="#9a6040" stroke-width="4" fill="none" opacity="0.35" stroke-linecap="round"/>')
    parts.append(f'<path d="M-78 130 L72 130 L96 420 L-100 420 Z" fill="{s.lin([(0, sleeve), (1, OLIVE_DEEP)])}"/>')
    parts.append(f'<rect x="-84" y="122" width="162" height="34" rx="10" fill="{s.lin([(0, OLIVE_LIGHT), (1, sleeve)])}"/>')
    s.add(f'<g transform="{t}">{"".join(parts)}</g>')


def keyboard(s, x, y, angle, scale, mechanical=False):
    """A keyboard from above. Mechanical: tall cream caps with olive and clay accents."""
    t = f"translate({x} {y}) rotate({angle}) scale({scale})"
    w, h = 1180, 400
    case = f'<rect x="{-w / 2}" y="{-h / 2}" width="{w}" height="{h}" rx="{26 if mechanical else 18}"/>'
    s.shadow(f'<g transform="{t}">{case}</g>', 18, 28, 0.38)
    s.contact(f'<g transform="{t}">{case}</g>', 0.3)
    parts = [case.replace("/>", f' fill="{s.lin([(0, "#3a3c31") if mechanical else (0, "#e9e4d6"), (1, "#1d1e17") if mechanical else (1, "#c5bda8")], 0, 0, 0.3, 1)}"/>')]
    pitch, size = 74, 64
    rows = [(15, 0), (14, 1.5), (13, 1.8), (12, 2.3)]
    x0, y0 = -w / 2 + 34, -h / 2 + 34
    for r, (n, lead) in enumerate(rows):
        ky = y0 + r * pitch
        kx = x0
        widths = [lead] + [1] * (n - 1) if lead else [1] * n
        remaining = (w - 68 + 10) / pitch - sum(widths)
        widths[-1] += max(0, remaining)
        for i, u in enumerate(widths):
            kw = u * pitch - 10
            if mechanical:
                cap = OLIVE if (r == 0 and i == 0) or (i == len(widths) - 1) else (CLAY if (r == 2 and i == len(widths) - 1) else "#efe8d6")
                if r == 2 and i == len(widths) - 1:
                    cap = CLAY
                parts.append(f'<rect x="{kx}" y="{ky + 8}" width="{kw}" height="{size}" rx="12" fill="#0f100c" opacity="0.6"/>')
                parts.append(f'<rect x="{kx}" y="{ky}" width="{kw}" height="{size}" rx="12" fill="{cap}"/>')
                parts.append(f'<rect x="{kx + 9}" y="{ky + 7}" width="{kw - 18}" height="{size - 20}" rx="9" fill="#fff" opacity="0.22"/>')
            else:
                parts.append(f'<rect x="{kx}" y="{ky + 4}" width="{kw}" height="{size}" rx="8" fill="#a9a18c"/>')
                parts.append(f'<rect x="{kx}" y="{ky}" width="{kw}" height="{size - 2}" rx="8" fill="{s.lin([(0, "#fbf8f0"), (1, "#e6e0d0")])}"/>')
            kx += u * pitch
    sy = y0 + 4 * pitch
    if mechanical:
        parts.append(f'<rect x="-250" y="{sy + 8}" width="500" height="{size}" rx="12" fill="#0f100c" opacity="0.6"/>')
        parts.append(f'<rect x="-250" y="{sy}" width="500" height="{size}" rx="12" fill="#efe8d6"/>')
    else:
        parts.append(f'<rect x="-250" y="{sy + 4}" width="500" height="{size}" rx="8" fill="#a9a18c"/>')
        parts.append(f'<rect x="-250" y="{sy}" width="500" height="{size - 2}" rx="8" fill="#f8f4ea"/>')
    s.add(f'<g transform="{t}">{"".join(parts)}</g>')


def bg_teclado(s):
    s.desk(WALNUT_LIGHT, WALNUT_DARK, 0.22, ("#3a2616", 24))
    keyboard(s, 1080, 560, -14, 0.8)
    mug(s, 1310, 190, 95)
    s.vignette(0.32)


def bg_manosmec(s):
    s.desk("#5d6a44", "#2f3a24", 0.2)
    keyboard(s, 1060, 470, -10, 0.82, mechanical=True)
    # the cable, coiled away to the top
    s.add(f'<path d="M1010 290 C1000 180 1120 140 1180 60 C1210 20 1230 -20 1240 -40" fill="none" stroke="#efe8d6" stroke-width="16" stroke-linecap="round"/>')
    hand(s, 880, 660, -14, 1.05, mirror=-1)
    hand(s, 1200, 610, -4, 1.05)
    s.vignette(0.32)


def laptop(s, x, y, angle, scale):
    t = f"translate({x} {y}) rotate({angle}) scale({scale})"
    shape = '<rect x="-520" y="-420" width="1040" height="780" rx="30"/>'
    s.shadow(f'<g transform="{t}">{shape}</g>', 20, 30, 0.38)
    parts = [
        # the screen, tilted back: seen from above as a shorter panel behind the deck
        f'<rect x="-520" y="-420" width="1040" height="300" rx="26" fill="{s.lin([(0, "#3a3c31"), (1, "#1d1e17")])}"/>',
        f'<rect x="-488" y="-392" width="976" height="250" rx="10" fill="{s.lin([(0, "#f6f1e3"), (1, "#d9cfb4")])}"/>',
        text_lines(-440, -350, 560, 5, 38, INK, 0.45, 9, 31, 0.5),
        f'<rect x="-488" y="-392" width="976" height="250" rx="10" fill="{s.lin([(0, "#fff", 0.25), (0.4, "#fff", 0), (1, "#fff", 0)], 0, 0, 1, 1)}"/>',
        f'<rect x="-520" y="-128" width="1040" height="488" rx="30" fill="{s.lin([(0, STEEL_LIGHT), (1, "#9d998a")], 0, 0, 0.3, 1)}"/>',
        f'<rect x="-520" y="-128" width="1040" height="14" fill="#55554a" opacity="0.6"/>',
        f'<rect x="-150" y="210" width="300" height="130" rx="14" fill="#b9b5a6"/>',
    ]
    for r in range(5):
        n = 14 - (1 if r else 0)
        for c in range(n):
            kx = -470 + c * 68 + (r % 2) * 10
            ky = -90 + r * 58
            parts.append(f'<rect x="{kx}" y="{ky}" width="58" height="48" rx="7" fill="#2e2f27"/>')
    s.add(f'<g transform="{t}">{"".join(parts)}</g>')


def bg_manoslap(s):
    s.desk(LINEN, "#a89a78", 0.26)
    laptop(s, 1070, 420, -8, 0.78)
    hand(s, 900, 660, -16, 0.95, mirror=-1)
    hand(s, 1230, 640, -2, 0.95)
    s.vignette(0.3)


def bg_boli(s):
    s.desk(WALNUT_LIGHT, WALNUT_DARK, 0.22, ("#3a2616", 24))
    notebook(s, 1060, 520, 700, 500, -9, open_book=True, seed=41)
    pen(s, 1180, 800, 520, -148, INK)
    s.vignette(0.32)


def coffee_bean(x, y, a, r=34):
    return (
        f'<g transform="translate({x} {y}) rotate({a})"><ellipse rx="{r}" ry="{r * 0.7}" fill="#4a2c18"/>'
        f'<path d="M{-r * 0.8} 0 Q0 {-r * 0.25} {r * 0.8} 0" stroke="#25150b" stroke-width="4" fill="none"/>'
        f'<ellipse cx="{-r * 0.3}" cy="{-r * 0.35}" rx="{r * 0.35}" ry="{r * 0.15}" fill="#fff" opacity="0.18"/></g>'
    )


def bg_cafe(s):
    s.desk(WALNUT_LIGHT, WALNUT_DARK, 0.22, ("#3a2616", 24))
    paper_sheet(s, 1290, 330, 380, 500, 12, rows=10, seed=17)
    # the saucer under the cup, and its spoon
    s.shadow('<circle cx="1030" cy="560" r="230"/>', 18, 26, 0.35)
    s.add(f'<circle cx="1030" cy="560" r="230" fill="{s.lin([(0, "#fbf8ef"), (1, "#d8ccae")], 0, 0, 1, 1)}"/>')
    s.add(f'<circle cx="1030" cy="560" r="170" fill="none" stroke="{SAND}" stroke-width="6" opacity="0.7"/>')
    s.add(f'<g transform="rotate(38 1030 560)"><rect x="1110" y="548" width="190" height="22" rx="11" fill="{s.lin([(0, BRASS_LIGHT), (1, "#7a6330")])}"/>'
          f'<ellipse cx="1300" cy="559" rx="46" ry="30" fill="{s.lin([(0, BRASS_LIGHT), (1, "#7a6330")])}"/></g>')
    mug(s, 1030, 560, 140)
    s.add("".join(coffee_bean(x, y, a) for x, y, a in ((700, 820, 20), (770, 872, -40), (650, 890, 70), (735, 940, 5), (1360, 860, 10), (1310, 900, -60))))
    s.vignette(0.32)


def bg_lampara(s):
    s.desk("#5a4029", "#2a1c11", 0.05, ("#1f140b", 24))
    # the pool of warm light the lamp throws on the desk
    s.add(f'<circle cx="1010" cy="560" r="560" fill="{s.rad([(0, "#ffe6b0", 0.8), (0.5, "#f6c77a", 0.4), (1, "#f6c77a", 0)])}"/>')
    notebook(s, 980, 620, 560, 400, 6, open_book=True, seed=51)
    pen(s, 760, 860, 360, -30, INK)
    # the lamp from above: a heavy round base, two arms, the shade over the light
    s.shadow('<circle cx="1360" cy="860" r="95"/>', 14, 22, 0.5)
    s.add(f'<circle cx="1360" cy="860" r="95" fill="{s.lin([(0, OLIVE_LIGHT), (1, OLIVE_DEEP)], 0, 0, 1, 1)}"/>')
    s.add(f'<circle cx="1360" cy="860" r="30" fill="{BRASS}"/>')
    s.shadow('<path d="M1360 860 L1430 520 L1160 330" fill="none" stroke="#000" stroke-width="26" stroke-linejoin="round"/>', 30, 50, 0.45, "soft")
    s.add(f'<path d="M1360 860 L1430 520 L1160 330" fill="none" stroke="{s.lin([(0, OLIVE_LIGHT), (1, OLIVE_DARK)], 0, 0, 1, 1)}" stroke-width="24" stroke-linejoin="round" stroke-linecap="round"/>')
    s.add(f'<circle cx="1430" cy="520" r="26" fill="{BRASS}"/>')
    s.shadow('<circle cx="1100" cy="300" r="150"/>', 40, 60, 0.5, "softer")
    s.add(f'<circle cx="1100" cy="300" r="168" fill="{s.rad([(0.8, "#ffe9b8", 0.6), (1, "#ffe9b8", 0)])}"/>')
    s.add(f'<circle cx="1100" cy="300" r="150" fill="{s.rad([(0, OLIVE_LIGHT), (0.7, OLIVE), (1, OLIVE_DEEP)], 0.4, 0.35, 0.7)}"/>')
    s.add(f'<circle cx="1100" cy="300" r="28" fill="{BRASS}"/><circle cx="1100" cy="300" r="150" fill="none" stroke="{BRASS}" stroke-width="6" opacity="0.6"/>')
    s.vignette(0.35)


def bg_maquina(s):
    s.desk(WALNUT_LIGHT, WALNUT_DARK, 0.22, ("#3a2616", 24))
    typewriter(s, 1060, 600, 0.68, desk=False)
    paper_sheet(s, 420, 820, 420, 300, -14, rows=4, seed=61)
    s.vignette(0.32)


def espana_ventana(s):
    # The street across: a whitewashed facade, its tiled eaves and a balcony with geraniums.
    s.add(f'<rect width="{W}" height="{H}" fill="{s.lin([(0, "#bfd0cc"), (0.3, "#e3e6d8"), (1, "#f3ead2")])}"/>')
    s.add(f'<rect x="0" y="300" width="{W}" height="{H}" fill="{s.lin([(0, "#f7f1e2"), (1, "#e7dcc2")])}"/>')
    s.add(f'<rect x="0" y="270" width="{W}" height="44" fill="{CLAY}"/>')
    s.add("".join(f'<path d="M{x} 270 q18 -16 36 0 v44 q-18 -10 -36 0 Z" fill="{CLAY_LIGHT}"/>' for x in range(0, W, 40)))
    s.add(f'<rect x="0" y="314" width="{W}" height="26" fill="{INK}" opacity="0.12" filter="url(#tight)"/>')
    for wx in (560, 860):
        s.add(f'<rect x="{wx}" y="380" width="150" height="220" fill="#3b3a2e"/>')
        s.add(f'<rect x="{wx - 40}" y="380" width="40" height="220" fill="{OLIVE}"/><rect x="{wx + 150}" y="380" width="40" height="220" fill="{OLIVE}"/>')
        s.add(f'<rect x="{wx - 30}" y="600" width="210" height="16" fill="{SAND}"/>')
        s.add("".join(f'<rect x="{wx - 10 + i * 24}" y="520" width="6" height="80" fill="{INK}"/>' for i in range(8)))
        s.add(f'<rect x="{wx - 20}" y="516" width="190" height="8" fill="{INK}"/>')
        for px in (wx + 10, wx + 100):
            s.add(f'<path d="M{px} 500 h40 l-6 20 h-28 Z" fill="{CLAY_DARK}"/>')
            s.add("".join(f'<circle cx="{px + 20 + dx}" cy="{490 + dy}" r="12" fill="{c}"/>' for dx, dy, c in ((-12, 0, OLIVE_MID), (12, -4, OLIVE_MID), (0, -16, "#b8452f"), (-16, -18, "#c9553a"), (16, -20, "#b8452f"))))
    s.add(f'<rect width="{W}" height="{H}" filter="url(#wash)" opacity="0.25"/>')
    # Our room: a thick plastered wall around the opening, the open green shutters.
    ox, oy, ow, oh = 470, 150, 560, 720
    wall_fill = s.lin([(0, "#e8dcc0"), (1, "#c9b995")])
    s.add(f'<path d="M0 0 H{W} V{H} H0 Z M{ox} {oy} V{oy + oh} H{ox + ow} V{oy} Z" fill-rule="evenodd" fill="{wall_fill}"/>')
    s.add(f'<rect width="{W}" height="{H}" filter="url(#wash)" opacity="0.3"/>')
    s.add(f'<path d="M{ox} {oy} h{ow} l-30 30 h{-(ow - 60)} Z" fill="#b7a67f"/><path d="M{ox} {oy} v{oh} l30 -20 v{-(oh - 50)} Z" fill="#d9cba8"/>')
    for side in (-1, 1):
        sx = ox - 250 if side < 0 else ox + ow
        s.shadow(f'<rect x="{sx}" y="{oy - 10}" width="250" height="{oh + 20}"/>', 14 * -side if side < 0 else 14, 16, 0.3)
        s.add(f'<rect x="{sx}" y="{oy - 10}" width="250" height="{oh + 20}" rx="4" fill="{s.lin([(0, OLIVE), (1, OLIVE_DARK)], 0, 0, 1, 1)}"/>')
        s.add(f'<rect x="{sx + 22}" y="{oy + 14}" width="206" height="{oh - 28}" fill="{OLIVE_DARK}"/>')
        s.add("".join(f'<rect x="{sx + 22}" y="{oy + 20 + i * 26}" width="206" height="16" fill="{s.lin([(0, OLIVE_LIGHT), (1, OLIVE_MID)])}"/>' for i in range(int((oh - 40) / 26))))
    # the sill, a pot of geraniums, and a wrought-iron rail
    s.add(f'<rect x="{ox - 40}" y="{oy + oh}" width="{ow + 80}" height="40" fill="{s.lin([(0, "#f1e6cc"), (1, "#b9a881")])}"/>')
    s.add(f'<rect x="{ox - 40}" y="{oy + oh + 40}" width="{ow + 80}" height="14" fill="{INK}" opacity="0.2" filter="url(#tight)"/>')
    px = ox + ow - 150
    s.add(f'<path d="M{px} {oy + oh - 110} h120 l-16 110 h-88 Z" fill="{s.lin([(0, CLAY_LIGHT), (1, CLAY_DARK)], 0, 0, 1, 0)}"/>')
    s.add(f'<rect x="{px - 8}" y="{oy + oh - 124}" width="136" height="22" rx="4" fill="{CLAY}"/>')
    import random

    rnd = random.Random(3)
    for i in range(14):
        lx, ly = px + 60 + rnd.uniform(-90, 90), oy + oh - 150 + rnd.uniform(-70, 20)
        s.add(f'<ellipse cx="{lx:.0f}" cy="{ly:.0f}" rx="34" ry="24" fill="{OLIVE_MID if i % 2 else OLIVE}" transform="rotate({rnd.uniform(-40, 40):.0f} {lx:.0f} {ly:.0f})"/>')
    for i in range(6):
        fx, fy = px + 60 + rnd.uniform(-80, 80), oy + oh - 210 + rnd.uniform(-50, 30)
        s.add("".join(f'<circle cx="{fx + 13 * math.cos(k * 1.26):.0f}" cy="{fy + 13 * math.sin(k * 1.26):.0f}" r="12" fill="{"#c24a32" if i % 2 else "#a83d2a"}"/>' for k in range(5)))
        s.add(f'<circle cx="{fx:.0f}" cy="{fy:.0f}" r="6" fill="#f2c46e"/>')
    rail_y = oy + oh - 260
    s.add(f'<rect x="{ox}" y="{rail_y}" width="{ow}" height="12" fill="{INK}"/>')
    s.add("".join(f'<rect x="{ox + 20 + i * 52}" y="{rail_y}" width="8" height="260" fill="{INK}"/>' for i in range(11)))
    s.add("".join(f'<circle cx="{ox + 50 + i * 52}" cy="{rail_y + 60}" r="20" fill="none" stroke="{INK}" stroke-width="6"/>' for i in range(10)))
    s.vignette(0.26)
