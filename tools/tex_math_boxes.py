"""Writes TeX's box (width, height, depth) of every formula of the formula
corpus (tests/data/math_corpus.txt) into tests/data/math_tex_boxes.json, for
both math font sets, as LuaLaTeX with unicode-math sets them in the same font
files the module embeds (fonts/). tests/test_math_tex.py compares the module's
boxes with these numbers. Run by hand; the tests only read the written file.

    apt-get install texlive-luatex texlive-latex-extra   # LuaLaTeX is a tool, not a test need
    python3 tools/tex_math_boxes.py [--corpus FILE] [--out FILE]

The two sets as TeX sees them:
- "stix": STIX Two Math for everything in math; text from Liberation Sans.
- "sans": Fira Math for the math parameters, operators and delimiters, with
  Latin and Greek letters, digits and the plain symbols the module takes from
  the body face (+ = - , . : ; ! ? and the like) from Liberation Sans, upright
  or italic as the module draws them. Symbols Fira Math lacks (the module
  takes them from STIX Two Math) leave their formula without a reference:
  with a STIX Two Math range added, TeX moved the boxes of unrelated
  formulas too (delimiters, axis), so none is added.

Formulas are set inline (text style) at 10 pt; the numbers are stored in em
(divided by the font size), so TeX's point and ours need not agree. Markup
only this module knows is translated to what LaTeX takes (hex colours, a
\\colorbox around math). A formula TeX reports an error or a missing glyph for
is stored as null and skipped by the test.
"""

import argparse
import hashlib
import json
import re
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
FONTS = ROOT / "fonts"
CORPUS = ROOT / "tests" / "data" / "math_corpus.txt"
OUT = ROOT / "tests" / "data" / "math_tex_boxes.json"
SIZE = 10.0  # pt; the data are in em

MAIN_FONT = r"""
\setmainfont{LiberationSans-Regular.ttf}[Path=FONTS/,
  BoldFont=LiberationSans-Bold.ttf, ItalicFont=LiberationSans-Italic.ttf,
  BoldItalicFont=LiberationSans-BoldItalic.ttf]
"""

MATH_FONTS = {
    "stix": r"\setmathfont{STIXTwoMath-Regular.otf}[Path=FONTS/]",
    "sans": r"""\setmathfont{FiraMath-Regular.otf}[Path=FONTS/]
\setmathfont{LiberationSans-Italic.ttf}[Path=FONTS/, range={it/{latin,Latin,greek}}]
\setmathfont{LiberationSans-Regular.ttf}[Path=FONTS/,
  range={up/{latin,Latin,num,Greek,greek}, "21, "2B, "2C, "2E, "3A, "3B, "3D, "3F, "B1, "D7,
         "F7, "2212, "221E, "2202, "2248, "2260, "2261, "2264, "2265}]
\setmathfont{LiberationSans-Bold.ttf}[Path=FONTS/, range={bfup/{latin,Latin,num}}]
\setmathfont{LiberationSans-BoldItalic.ttf}[Path=FONTS/, range={bfit/{latin,Latin}}]""",
}

PREAMBLE = r"""\documentclass[10pt]{article}
\usepackage{amsmath}
\usepackage{xcolor}
\usepackage{fontspec}
\usepackage{unicode-math}
MAIN
MATH
\setlength{\fboxsep}{0pt}
\tracinglostchars=2
% Names of this module's markup that LaTeX spells differently.
\providecommand{\mathregular}[1]{\mathrm{#1}}
\providecommand{\mathsfbf}[1]{\symbfsf{#1}}
\providecommand{\doteqdot}{\Doteq}
\providecommand{\Bbb}{\mathbb}
\providecommand{\frak}{\mathfrak}
\let\twtextAA\AA
\DeclareRobustCommand{\AA}{\ifmmode\mathrm{^^^^00c5}\else\twtextAA\fi}
\newsavebox\twbox
\newwrite\twout
\immediate\openout\twout=boxes.txt
\begin{document}
"""

ROW = (r"\typeout{@@tw begin N}\sbox\twbox{BODY}"
       r"\immediate\write\twout{N \the\wd\twbox\space\the\ht\twbox\space\the\dp\twbox}"
       r"\typeout{@@tw end N}" "\n")

TEXT_SPECIALS = {"\\": r"\textbackslash{}", "{": r"\{", "}": r"\}", "%": r"\%", "#": r"\#",
                 "&": r"\&", "_": r"\_", "^": r"\^{}", "~": r"\~{}"}


def split_segments(line):
    """Text and math segments split at unescaped dollars: [(is_math, text)]."""
    out, buf, math, i = [], [], False, 0
    while i < len(line):
        c = line[i]
        if c == "\\" and i + 1 < len(line) and line[i + 1] == "$":
            buf.append("\\$" if math else "$")
            i += 2
            continue
        if c == "$":
            out.append((math, "".join(buf)))
            buf, math = [], not math
        else:
            buf.append(c)
        i += 1
    out.append((math, "".join(buf)))
    return [(m, t) for m, t in out if t]


def group_end(s, start):
    """Index just past the brace group opening at s[start] ("{"), or None."""
    depth = 0
    for i in range(start, len(s)):
        if s[i] == "\\":
            continue
        if s[i] == "{" and (i == 0 or s[i - 1] != "\\"):
            depth += 1
        elif s[i] == "}" and (i == 0 or s[i - 1] != "\\"):
            depth -= 1
            if depth == 0:
                return i + 1
    return None


def hex_color(spec):
    h = spec.strip().lstrip("#")
    if len(h) in (3, 4):
        h = "".join(ch * 2 for ch in h[:3])
    return h[:6].upper() if re.fullmatch(r"[0-9a-fA-F]{6}", h[:6]) else None


def translate_math(m):
    """This module's math markup as LaTeX takes it."""
    out, i = [], 0
    pat = re.compile(r"\\(textcolor|colorbox)\s*\{([^{}]*)\}")
    while True:
        hit = pat.search(m, i)
        if not hit:
            out.append(m[i:])
            return "".join(out)
        out.append(m[i:hit.start()])
        color = hex_color(hit.group(2))
        spec = f"[HTML]{{{color}}}" if color else f"{{{hit.group(2).strip()}}}"
        j = hit.end()
        while j < len(m) and m[j] == " ":
            j += 1
        end = group_end(m, j) if j < len(m) and m[j] == "{" else None
        if end is None:
            out.append(m[hit.start():hit.end()])
            i = hit.end()
            continue
        inner = translate_math(m[j + 1:end - 1])
        if hit.group(1) == "textcolor":
            out.append(rf"\textcolor{spec}{{{inner}}}")
        else:  # a text-mode box in LaTeX: the content goes back into math
            out.append(rf"\colorbox{spec}{{${inner}$}}")
        i = end


def to_latex(line):
    parts = []
    for is_math, seg in split_segments(line):
        if is_math:
            parts.append("$" + translate_math(seg) + "$")
        else:
            parts.append("".join(TEXT_SPECIALS.get(c, c) for c in seg))
    return "".join(parts)


def run_set(fontset, formulas, workdir):
    tex = (PREAMBLE.replace("MAIN", MAIN_FONT).replace("MATH", MATH_FONTS[fontset])
           .replace("FONTS", FONTS.as_posix()))
    for n, f in enumerate(formulas):
        tex += ROW.replace("N", str(n)).replace("BODY", to_latex(f))
    tex += "\\end{document}\n"
    d = Path(workdir) / fontset
    d.mkdir()
    (d / "doc.tex").write_text(tex)
    subprocess.run(["lualatex", "-interaction=nonstopmode", "doc.tex"], cwd=d,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=600)
    log = (d / "doc.log").read_text(errors="replace")
    bad, current = set(), None
    for line in log.splitlines():
        if line.startswith("@@tw begin "):
            current = int(line.split()[-1])
        elif line.startswith("@@tw end "):
            current = None
        elif current is not None and (line.startswith("! ") or "Missing character" in line):
            bad.add(current)
    boxes = {}
    if (d / "boxes.txt").exists():
        for line in (d / "boxes.txt").read_text().splitlines():
            n, *dims = line.split()
            boxes[int(n)] = [float(x.removesuffix("pt")) / SIZE for x in dims]
    result = {}
    for n, f in enumerate(formulas):
        box = None if n in bad or n not in boxes else [round(x, 5) for x in boxes[n]]
        result[f] = box
    # The engine line without the run's date, so that an unchanged run
    # writes an unchanged file.
    versions = [line.split("  (format")[0] for line in log.splitlines()
                if line.startswith("This is LuaHBTeX") or line.startswith("Package: unicode-math")
                or line.startswith("Package: fontspec ")]
    return result, versions


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--corpus", type=Path, default=CORPUS)
    ap.add_argument("--out", type=Path, default=OUT)
    args = ap.parse_args()
    if not shutil.which("lualatex"):
        sys.exit("lualatex not found (Debian: texlive-luatex texlive-latex-extra)")
    formulas = [line for line in args.corpus.read_text().splitlines()
                if line and not line.startswith("#")]
    sums = {}
    for name in ["STIXTwoMath-Regular.otf", "FiraMath-Regular.otf", "LiberationSans-Regular.ttf",
                 "LiberationSans-Italic.ttf", "LiberationSans-Bold.ttf",
                 "LiberationSans-BoldItalic.ttf"]:
        sums[name] = hashlib.sha256((FONTS / name).read_bytes()).hexdigest()
    data = {"about": "TeX's box (width, height, depth) in em of each corpus formula, set inline "
                     "at 10 pt by LuaLaTeX with unicode-math in the fonts listed; written by "
                     "tools/tex_math_boxes.py. null: TeX could not set the formula.",
            "fonts": sums, "sets": {}}
    with tempfile.TemporaryDirectory() as tmp:
        for fontset in ["sans", "stix"]:
            boxes, versions = run_set(fontset, formulas, tmp)
            data["sets"][fontset] = boxes
            data["tex"] = versions
            failed = [f for f, b in boxes.items() if b is None]
            print(f"{fontset}: {len(boxes) - len(failed)} of {len(boxes)} formulas set",
                  file=sys.stderr)
            for f in failed:
                print(f"  no reference: {f}", file=sys.stderr)
    args.out.write_text(json.dumps(data, indent=1, ensure_ascii=False, sort_keys=False) + "\n")


if __name__ == "__main__":
    main()
