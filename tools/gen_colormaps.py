"""Writes the built-in colormap and palette data (src/color/registry_data.inc)
and its provenance note (src/color/registry_data.PROVENANCE.md) from the
packages that publish them. Run by hand; the build only reads the written
file.

    pip install matplotlib colorcet cmocean seaborn   # e.g. in a throwaway venv
    python tools/gen_colormaps.py [--check]

Every table is its source's table sampled at 256 entries, as 8-bit sRGB
(matplotlib and cmocean values rounded half to even, as numpy rounds;
colorcet's published hex tables as they are). The generator refuses to write
when any check row below (entries 0, 128 and 255 of every colormap, the
listed colours of every palette) differs from what the sources give.
"""

import argparse
import hashlib
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
OUT = ROOT / "src" / "color" / "registry_data.inc"
PROVENANCE = ROOT / "src" / "color" / "registry_data.PROVENANCE.md"

CATEGORIES = ["perceptually_uniform", "sequential", "diverging", "cyclic", "miscellaneous"]

# Names that share another name's table.
ALIASES = {"Grays": "Greys", "grays": "Greys", "grey": "gray", "gist_grey": "gist_gray",
           "gist_yerg": "gist_yarg"}

OKABE_ITO = "000000 e69f00 56b4e9 009e73 f0e442 0072b2 d55e00 cc79a7"

MPL_PALETTES = ["Accent", "Dark2", "Paired", "Pastel1", "Pastel2", "Set1", "Set2", "Set3",
                "tab10", "tab20", "tab20b", "tab20c"]

# (name, category, entry 0, entry 128, entry 255) as RRGGBB.
CHECKS = [
    ("Blues", "sequential", "f7fbff", "6aaed6", "08306b"),
    ("BrBG", "diverging", "543005", "f4f5f5", "003c30"),
    ("BuGn", "sequential", "f7fcfd", "65c2a3", "00441b"),
    ("BuPu", "sequential", "f7fcfd", "8c95c6", "4d004b"),
    ("CMRmap", "miscellaneous", "000000", "ff4126", "ffffff"),
    ("GnBu", "sequential", "f7fcf0", "7accc4", "084081"),
    ("Grays", "sequential", "ffffff", "959595", "000000"),
    ("Greens", "sequential", "f7fcf5", "73c476", "00441b"),
    ("Greys", "sequential", "ffffff", "959595", "000000"),
    ("OrRd", "sequential", "fff7ec", "fc8c59", "7f0000"),
    ("Oranges", "sequential", "fff5eb", "fd8c3b", "7f2704"),
    ("PRGn", "diverging", "40004b", "f6f7f6", "00441b"),
    ("PiYG", "diverging", "8e0152", "f7f7f6", "276419"),
    ("PuBu", "sequential", "fff7fb", "73a9cf", "023858"),
    ("PuBuGn", "sequential", "fff7fb", "66a9cf", "014636"),
    ("PuOr", "diverging", "7f3b08", "f6f6f7", "2d004b"),
    ("PuRd", "sequential", "f7f4f9", "df64af", "67001f"),
    ("Purples", "sequential", "fcfbfd", "9e9ac8", "3f007d"),
    ("RdBu", "diverging", "67001f", "f6f7f7", "053061"),
    ("RdGy", "diverging", "67001f", "fefefe", "1a1a1a"),
    ("RdPu", "sequential", "fff7f3", "f767a1", "49006a"),
    ("RdYlBu", "diverging", "a50026", "feffc0", "313695"),
    ("RdYlGn", "diverging", "a50026", "feffbe", "006837"),
    ("Reds", "sequential", "fff5f0", "fb694a", "67000d"),
    ("Spectral", "diverging", "9e0142", "ffffbe", "5e4fa2"),
    ("Wistia", "sequential", "e4ff7a", "ffbd00", "fc7f00"),
    ("YlGn", "sequential", "ffffe5", "77c679", "004529"),
    ("YlGnBu", "sequential", "ffffd9", "40b5c4", "081d58"),
    ("YlOrBr", "sequential", "ffffe5", "fe9829", "662506"),
    ("YlOrRd", "sequential", "ffffcc", "fd8c3c", "800026"),
    ("afmhot", "sequential", "000000", "ff8001", "ffffff"),
    ("autumn", "sequential", "ff0000", "ff8000", "ffff00"),
    ("berlin", "diverging", "9eb0ff", "190c09", "ffadad"),
    ("binary", "sequential", "ffffff", "7f7f7f", "000000"),
    ("bone", "sequential", "000000", "707b90", "ffffff"),
    ("brg", "miscellaneous", "0000ff", "fe0100", "00ff00"),
    ("bwr", "diverging", "0000ff", "fffefe", "ff0000"),
    ("cet_bgy", "sequential", "000c7c", "1b8e61", "fff123"),
    ("cet_bgyw", "sequential", "1a0085", "4a9b40", "feffff"),
    ("cet_bjy", "diverging", "1331c1", "919090", "fce309"),
    ("cet_bkr", "diverging", "1881fa", "221f20", "e64f41"),
    ("cet_bky", "diverging", "0e93fa", "212020", "b38a19"),
    ("cet_blues", "sequential", "f0f0f0", "92b4dc", "3a7bb1"),
    ("cet_bmw", "sequential", "000458", "b81eff", "feeafe"),
    ("cet_bmy", "sequential", "000c7c", "f11a74", "fff123"),
    ("cet_bwy", "diverging", "3a90fe", "edecec", "a78f08"),
    ("cet_colorwheel", "cyclic", "2e21ea", "f0ed35", "2b24e8"),
    ("cet_coolwarm", "diverging", "2050da", "ede7e9", "bf0205"),
    ("cet_cwr", "diverging", "29c9e6", "f7f6f6", "fca094"),
    ("cet_dimgray", "sequential", "1b1b1b", "7d7d7d", "f0f0f0"),
    ("cet_fire", "sequential", "000000", "ed1400", "ffffff"),
    ("cet_gouldian", "sequential", "303030", "419a75", "f8f809"),
    ("cet_gray", "sequential", "000000", "777777", "feffff"),
    ("cet_gwv", "diverging", "38960e", "ebeaeb", "b759e4"),
    ("cet_isolum", "cyclic", "6fd1ff", "9cd494", "ffb281"),
    ("cet_kb", "sequential", "000000", "0d2b84", "1954ff"),
    ("cet_kbc", "sequential", "00004e", "2d6cfd", "b3fef5"),
    ("cet_kbgyw", "sequential", "1b1b1b", "319254", "f9f9f9"),
    ("cet_kg", "sequential", "000000", "004100", "007f00"),
    ("cet_kgy", "sequential", "001505", "1f8a0b", "d8ff14"),
    ("cet_kr", "sequential", "000000", "761600", "e52b00"),
    ("cet_rainbow", "miscellaneous", "0034f8", "b5c11b", "ff2a00"),
    ("cet_rainbow4", "miscellaneous", "03006c", "89c104", "d6050d"),
    ("cividis", "perceptually_uniform", "00224e", "7d7c78", "fee838"),
    ("cmo_algae", "sequential", "d7f9d0", "129450", "122414"),
    ("cmo_amp", "sequential", "f1edec", "c0583b", "3c0912"),
    ("cmo_balance", "diverging", "181c43", "f1eceb", "3c0912"),
    ("cmo_curl", "diverging", "151d44", "fdf5f4", "340d35"),
    ("cmo_deep", "sequential", "fdfecc", "488e9e", "281a2c"),
    ("cmo_delta", "diverging", "112040", "fffccc", "172313"),
    ("cmo_dense", "sequential", "e6f1f1", "7871d5", "360e24"),
    ("cmo_diff", "diverging", "082340", "f6f1f0", "1c2207"),
    ("cmo_gray", "sequential", "000000", "727171", "fffffd"),
    ("cmo_haline", "sequential", "2a186c", "3c9387", "fdef9a"),
    ("cmo_ice", "sequential", "040613", "427bb7", "eafdfd"),
    ("cmo_matter", "sequential", "feedb0", "ce4356", "2f0f3e"),
    ("cmo_oxy", "sequential", "400505", "9b9a9a", "ddaf19"),
    ("cmo_phase", "cyclic", "a8780d", "7d73f0", "a8780d"),
    ("cmo_rain", "sequential", "eeedf3", "3d8e6e", "221b38"),
    ("cmo_solar", "sequential", "331418", "b66413", "e1fd4b"),
    ("cmo_speed", "sequential", "fffdcd", "5f920c", "172313"),
    ("cmo_tarn", "diverging", "17230e", "fcf7f6", "101e4f"),
    ("cmo_tempo", "sequential", "fff6f4", "2a937f", "151d44"),
    ("cmo_thermal", "sequential", "042333", "b15f82", "e8fa5b"),
    ("cmo_topo", "miscellaneous", "281a2c", "0d2514", "f9fde4"),
    ("cmo_turbid", "sequential", "e9f6ab", "a1703b", "221f1b"),
    ("cool", "sequential", "00ffff", "807fff", "ff00ff"),
    ("coolwarm", "diverging", "3b4cc0", "dddcdc", "b40426"),
    ("copper", "sequential", "000000", "9e6440", "ffc77f"),
    ("cubehelix", "miscellaneous", "000000", "a1794a", "ffffff"),
    ("flag", "miscellaneous", "ff0000", "a40000", "000000"),
    ("gist_earth", "miscellaneous", "000000", "5ea04b", "fdfbfb"),
    ("gist_gray", "sequential", "000000", "808080", "ffffff"),
    ("gist_grey", "sequential", "000000", "808080", "ffffff"),
    ("gist_heat", "sequential", "000000", "c00100", "ffffff"),
    ("gist_ncar", "miscellaneous", "000080", "dbff20", "fef8fe"),
    ("gist_rainbow", "miscellaneous", "ff0029", "00ff8c", "ff00bf"),
    ("gist_stern", "miscellaneous", "000000", "8080fd", "ffffff"),
    ("gist_yarg", "sequential", "ffffff", "7f7f7f", "000000"),
    ("gist_yerg", "sequential", "ffffff", "7f7f7f", "000000"),
    ("gnuplot", "miscellaneous", "000000", "b52000", "ffff00"),
    ("gnuplot2", "miscellaneous", "000000", "c92ad5", "ffffff"),
    ("gray", "sequential", "000000", "808080", "ffffff"),
    ("grays", "sequential", "ffffff", "959595", "000000"),
    ("grey", "sequential", "000000", "808080", "ffffff"),
    ("hot", "sequential", "0b0000", "ff5c00", "ffffff"),
    ("hsv", "cyclic", "ff0000", "00fff6", "ff0018"),
    ("inferno", "perceptually_uniform", "000004", "bc3754", "fcffa4"),
    ("jet", "miscellaneous", "000080", "7dff7a", "800000"),
    ("magma", "perceptually_uniform", "000004", "b73779", "fcfdbf"),
    ("managua", "diverging", "ffcf67", "572949", "81e7ff"),
    ("nipy_spectral", "miscellaneous", "000000", "00bc00", "cccccc"),
    ("ocean", "miscellaneous", "008000", "004080", "ffffff"),
    ("pink", "sequential", "1e0000", "d0ac94", "ffffff"),
    ("plasma", "perceptually_uniform", "0d0887", "cc4778", "f0f921"),
    ("prism", "miscellaneous", "ff0000", "ffd700", "54ff00"),
    ("rainbow", "miscellaneous", "8000ff", "80ffb4", "ff0000"),
    ("seismic", "diverging", "00004c", "fffdfd", "800000"),
    ("spring", "sequential", "ff00ff", "ff807f", "ffff00"),
    ("summer", "sequential", "008066", "80c066", "ffff66"),
    ("terrain", "miscellaneous", "333399", "fefe98", "ffffff"),
    ("turbo", "miscellaneous", "30123b", "a4fc3c", "7a0403"),
    ("twilight", "cyclic", "e2d9e2", "301437", "e2d9e2"),
    ("twilight_shifted", "cyclic", "301437", "e2d9e1", "2f1436"),
    ("vanimo", "diverging", "ffcdfd", "1a1513", "befda5"),
    ("viridis", "perceptually_uniform", "440154", "21918c", "fde725"),
    ("winter", "sequential", "0000ff", "0080bf", "00ff80"),
]

PALETTE_CHECKS = [
    ("Accent", 8, "7fc97f beaed4 fdc086 ffff99 386cb0 f0027f bf5b17 666666", None),
    ("Dark2", 8, "1b9e77 d95f02 7570b3 e7298a 66a61e e6ab02 a6761d 666666", None),
    ("Paired", 12, "a6cee3 1f78b4 b2df8a 33a02c fb9a99 e31a1c fdbf6f ff7f00 cab2d6 6a3d9a ffff99 b15928", None),
    ("Pastel1", 9, "fbb4ae b3cde3 ccebc5 decbe4 fed9a6 ffffcc e5d8bd fddaec f2f2f2", None),
    ("Pastel2", 8, "b3e2cd fdcdac cbd5e8 f4cae4 e6f5c9 fff2ae f1e2cc cccccc", None),
    ("Set1", 9, "e41a1c 377eb8 4daf4a 984ea3 ff7f00 ffff33 a65628 f781bf 999999", None),
    ("Set2", 8, "66c2a5 fc8d62 8da0cb e78ac3 a6d854 ffd92f e5c494 b3b3b3", None),
    ("Set3", 12, "8dd3c7 ffffb3 bebada fb8072 80b1d3 fdb462 b3de69 fccde5 d9d9d9 bc80bd ccebc5 ffed6f", None),
    ("cet_glasbey", 256, "d60000 8c3bff 018700 00acc6 97ff00 ff7ed1 6b004f ffa52f", "2f3da8"),
    ("cet_glasbey_cool", 256, "0c69ff 08954d 00cae4 49ff90 005760 aca3ff 75728e 4b00bd", "3f8795"),
    ("cet_glasbey_dark", 256, "d60000 8c3bff 018700 00acc6 e6a500 ff7ed1 6b004f 573b00", "dbafc8"),
    ("cet_glasbey_hv", 256, "2fa1da fb4f2f e4ae38 6d904f 8a8a8a 16bdcf 9367bc d62628", "a88936"),
    ("cet_glasbey_light", 256, "d60000 018700 b500ff 05acc6 97ff00 ffa52f ff8ec8 79525e", "ddd3a5"),
    ("cet_glasbey_warm", 256, "d60000 ff62f7 ac9c00 740070 504900 ff9a89 907089 fff070", "cd596b"),
    ("okabe_ito", 8, "000000 e69f00 56b4e9 009e73 f0e442 0072b2 d55e00 cc79a7", None),
    ("sns_bright", 10, "023eff ff7c00 1ac938 e8000b 8b2be2 9f4800 f14cc1 a3a3a3 ffc400 00d7ff", None),
    ("sns_colorblind", 10, "0173b2 de8f05 029e73 d55e00 cc78bc ca9161 fbafe4 949494 ece133 56b4e9", None),
    ("sns_dark", 10, "001c7f b1400d 12711c 8c0800 591e71 592f0d a23582 3c3c3c b8850a 006374", None),
    ("sns_deep", 10, "4c72b0 dd8452 55a868 c44e52 8172b3 937860 da8bc3 8c8c8c ccb974 64b5cd", None),
    ("sns_muted", 10, "4878d0 ee854a 6acc64 d65f5f 956cb4 8c613c dc7ec0 797979 d5bb67 82c6e2", None),
    ("sns_pastel", 10, "a1c9f4 ffb482 8de5a1 ff9f9b d0bbff debb9b fab0e4 cfcfcf fffea3 b9f2f0", None),
    ("tab10", 10, "1f77b4 ff7f0e 2ca02c d62728 9467bd 8c564b e377c2 7f7f7f bcbd22 17becf", None),
    ("tab20", 20, "1f77b4 aec7e8 ff7f0e ffbb78 2ca02c 98df8a d62728 ff9896 9467bd c5b0d5 8c564b c49c94 e377c2 f7b6d2 7f7f7f c7c7c7 bcbd22 dbdb8d 17becf 9edae5", None),
    ("tab20b", 20, "393b79 5254a3 6b6ecf 9c9ede 637939 8ca252 b5cf6b cedb9c 8c6d31 bd9e39 e7ba52 e7cb94 843c39 ad494a d6616b e7969c 7b4173 a55194 ce6dbd de9ed6", None),
    ("tab20c", 20, "3182bd 6baed6 9ecae1 c6dbef e6550d fd8d3c fdae6b fdd0a2 31a354 74c476 a1d99b c7e9c0 756bb1 9e9ac8 bcbddc dadaeb 636363 969696 bdbdbd d9d9d9", None),
]


def byte_order(names):
    return sorted(names, key=lambda n: n.encode())


def hex_rgb(h):
    h = h.lstrip("#")
    return tuple(int(h[i:i + 2], 16) for i in (0, 2, 4))


def rounded(rows):
    import numpy as np
    return [tuple(int(v) for v in r) for r in np.round(np.asarray(rows)[:, :3] * 255.0)]


def source_table(name):
    """(256 (r, g, b) tuples, where they came from) for a registry name."""
    name = ALIASES.get(name, name)
    if name.startswith("cet_"):
        import colorcet
        hexes = colorcet.palette[name[4:]]
        if len(hexes) != 256:
            raise ValueError(f"colorcet {name[4:]} has {len(hexes)} entries")
        return [hex_rgb(h) for h in hexes], f"colorcet.palette[{name[4:]!r}]"
    import numpy as np
    if name.startswith("cmo_"):
        import cmocean
        cmap, where = cmocean.cm.cmap_d[name[4:]], f"cmocean.cm.cmap_d[{name[4:]!r}]"
    else:
        import matplotlib
        cmap, where = matplotlib.colormaps[name], f"matplotlib.colormaps[{name!r}]"
    # A 256-entry map is read entry by entry; others are sampled evenly.
    x = np.arange(256) if cmap.N == 256 else np.linspace(0.0, 1.0, 256)
    return rounded(cmap(x)), where


def source_palette(name):
    """((r, g, b) tuples, where they came from) for a palette name."""
    if name == "okabe_ito":
        return [hex_rgb(h) for h in OKABE_ITO.split()], "Okabe and Ito (2008), as published"
    if name.startswith("cet_"):
        import colorcet
        return [hex_rgb(h) for h in colorcet.palette[name[4:]]], f"colorcet.palette[{name[4:]!r}]"
    if name.startswith("sns_"):
        from seaborn.palettes import SEABORN_PALETTES
        return ([hex_rgb(h) for h in SEABORN_PALETTES[name[4:]]],
                f"seaborn.palettes.SEABORN_PALETTES[{name[4:]!r}]")
    import matplotlib
    return rounded(matplotlib.colormaps[name].colors), f"matplotlib.colormaps[{name!r}].colors"


def check_rows(tables, palettes):
    """Every difference between the data and the check rows, as text."""
    problems = []
    for name, _, *expected in CHECKS:
        got = ["%02x%02x%02x" % tables[name][i] for i in (0, 128, 255)]
        if got != expected:
            problems.append(f"{name}: entries 0/128/255 are {got}, expected {expected}")
    for name, count, head, last in PALETTE_CHECKS:
        colours = palettes[name]
        want = [hex_rgb(h) for h in head.split()]
        if len(colours) != count or colours[:len(want)] != want or (
                last and colours[-1] != hex_rgb(last)):
            problems.append(f"palette {name}: {len(colours)} colours, differs from its check row")
    return problems


def build():
    tables, sources = {}, {}
    for name, _, *_ in CHECKS:
        tables[name], sources[name] = source_table(name)
        if len(tables[name]) != 256:
            raise ValueError(f"{name}: {len(tables[name])} entries")
    palettes, palette_sources = {}, {}
    for name, *_ in PALETTE_CHECKS:
        palettes[name], palette_sources[name] = source_palette(name)
    return tables, sources, palettes, palette_sources


def byte_lines(values, per_line=48):
    values = list(values)
    return [" " * 4 + ",".join(str(v) for v in values[i:i + per_line]) + ","
            for i in range(0, len(values), per_line)]


def render(tables, palettes):
    category = {name: cat for name, cat, *_ in CHECKS}
    names = byte_order(category)
    stored = [n for n in names if n not in ALIASES]
    offset = {n: 768 * i for i, n in enumerate(stored)}
    for alias, target in ALIASES.items():
        offset[alias] = offset[target]
    lines = [
        "// Built-in colormap tables and categorical palettes. Written by",
        "// tools/gen_colormaps.py from the packages named in",
        "// registry_data.PROVENANCE.md; do not edit by hand.",
        "",
        f"constexpr size_t COLORMAP_TABLE_COUNT = {len(stored)};",
        f"alignas(64) constexpr uint8_t COLORMAP_TABLES[{len(stored)} * 768] = {{",
    ]
    for n in stored:
        lines.append(f"    // {n}")
        lines += byte_lines(v for rgb in tables[n] for v in rgb)
    lines += ["};", "", f"constexpr ColormapRecord COLORMAPS[{len(names)}] = {{"]
    enum = {c: "".join(w.capitalize() for w in c.split("_")) for c in CATEGORIES}
    for n in names:
        lines.append(f'    {{"{n}", {offset[n]}, ColormapCategory::{enum[category[n]]}}},')
    lines += ["};", ""]
    pal_names = byte_order(palettes)
    total = sum(len(palettes[n]) for n in pal_names)
    lines.append(f"constexpr uint8_t PALETTE_COLORS[{total} * 3] = {{")
    first = {}
    at = 0
    for n in pal_names:
        first[n] = at
        at += len(palettes[n])
        lines.append(f"    // {n}")
        lines += byte_lines(v for rgb in palettes[n] for v in rgb)
    lines += ["};", "", f"constexpr PaletteRecord PALETTES[{len(pal_names)}] = {{"]
    for n in pal_names:
        lines.append(f'    {{"{n}", {first[n]}, {len(palettes[n])}}},')
    lines += ["};", ""]
    return "\n".join(lines)


def provenance(text, sources, palette_sources):
    from importlib.metadata import version
    digest = hashlib.sha256(text.encode()).hexdigest()
    by_package = {}
    for name, where in list(sources.items()) + list(palette_sources.items()):
        by_package.setdefault(where.split(".")[0].split(" ")[0], []).append(name)
    versions = {p: version(p) for p in ("matplotlib", "colorcet", "cmocean", "seaborn")}
    lines = [
        "# Built-in colormap and palette data: provenance and licences",
        "",
        "`registry_data.inc` is written by `tools/gen_colormaps.py`; nothing downloads or",
        "generates it at build time. It was last written from these packages (PyPI):",
        "",
    ]
    lines += [f"- {p} {v}" for p, v in versions.items()]
    lines += [
        "",
        f"sha256 of registry_data.inc: `{digest}`",
        "",
        "Each colormap is its source's table sampled at 256 entries as 8-bit sRGB",
        "(matplotlib and cmocean values times 255, rounded half to even; colorcet's",
        "published hex tables unchanged). Aliases share a table: Grays and grays",
        "(Greys), grey (gray), gist_grey (gist_gray), gist_yerg (gist_yarg).",
        "",
        "## Licences of the colour data",
        "",
        "- viridis, magma, inferno, plasma: Nathaniel J. Smith, Stefan van der Walt and",
        "  Eric Firing, released under CC0 (public domain) through matplotlib.",
        "- cividis: Jamie R. Nuñez, Christopher R. Anderton and Ryan S. Renslow (2018),",
        "  distributed with matplotlib under the matplotlib licence.",
        "- turbo: Anton Mikhailov, Google LLC, Apache License 2.0, via matplotlib.",
        "- ColorBrewer schemes (capitalised names, Spectral, and the palettes Accent, Dark2,",
        "  Paired, Pastel1, Pastel2, Set1, Set2, Set3): Cynthia A. Brewer, Pennsylvania",
        "  State University, Apache License 2.0, via matplotlib.",
        "- berlin, managua, vanimo: Fabio Crameri's Scientific colour maps, MIT licence,",
        "  via matplotlib.",
        "- twilight, twilight_shifted, tab10, tab20, tab20b, tab20c and the classic maps",
        "  (afmhot ... winter, gist_*, gnuplot*, cubehelix, CMRmap, Wistia and others):",
        "  matplotlib, matplotlib licence (PSF-based, BSD-compatible).",
        "- cet_* colormaps and cet_glasbey* palettes: Peter Kovesi's CET perceptually",
        "  uniform colour maps (CC BY 4.0) and Glasbey palettes, as published by the",
        "  colorcet package (BSD 3-clause).",
        "- cmo_* colormaps: cmocean, Kristen M. Thyng et al., MIT licence.",
        "- sns_* palettes: seaborn, Michael Waskom, BSD 3-clause.",
        "- okabe_ito: the colour-universal-design palette of Masataka Okabe and Kei Ito",
        "  (2008); eight published colour values.",
        "",
        "## Sources per name",
        "",
    ]
    for name in byte_order(sources):
        lines.append(f"- `{name}`: `{sources[name]}`")
    for name in byte_order(palette_sources):
        lines.append(f"- palette `{name}`: `{palette_sources[name]}`")
    return "\n".join(lines) + "\n"


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--check", action="store_true",
                    help="compare the committed file with the sources instead of writing")
    args = ap.parse_args()
    tables, sources, palettes, palette_sources = build()
    problems = check_rows(tables, palettes)
    if problems:
        print("refusing to write: the sources differ from the check rows:", file=sys.stderr)
        for p in problems:
            print("  " + p, file=sys.stderr)
        return 1
    text = render(tables, palettes)
    if args.check:
        same = OUT.exists() and OUT.read_text() == text
        print("registry_data.inc matches the sources" if same else "registry_data.inc differs")
        return 0 if same else 1
    OUT.write_text(text)
    PROVENANCE.write_text(provenance(text, sources, palette_sources))
    print(f"wrote {OUT.relative_to(ROOT)} and {PROVENANCE.relative_to(ROOT)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
