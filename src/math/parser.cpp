/*
 * Turns text with $-delimited math into one MathLayout. build_layout splits the string: plain
 * segments are shaped as text, and each math segment is decoded to UTF-32 into an Engine and
 * parsed. parse_items walks index ranges [start, end) of that buffer. Characters become glyph
 * atoms, and commands are looked up in a table built once and dispatched by parse_command. Groups,
 * arguments, scripts and fraction parts recurse with depth + 1 and a ParseState that child_state
 * makes smaller. assemble then applies the spacing between atoms. Arguments are found by scanning
 * indexes (read_arg, matching_brace, find_closing), not from a token stream. The Engine also
 * carries the unknown-command list and the cache of a failed `]` search.
 */
#include "math/parser.h"

#include <algorithm>
#include <tuple>
#include <unordered_map>

#include <cmath>
#include <cstdlib>

#include "math/constructs.h"
#include "math/tables.h"
#include "text/shape.h"

namespace tarnwick {

namespace {

// Nesting beyond this depth is drawn as its raw characters: hostile markup
// (10^4 nested groups) must not exhaust the stack, and real formulas stay
// far below it.
constexpr int MAX_DEPTH = 32;

// The dispatch key of a command. parse_command switches on it to build the atom, and skip_args
// uses it to know how many arguments follow.
enum class Kind : uint8_t {
  Symbol, BigOp, Function, Space, Frac, Binom, Sqrt, Left, Right, Begin, AccentCmd, Text,
  OperatorName, Style, TextColor, ColorBox,
  Nothing,     // \/ (an italic correction, automatic in math) and \\ outside a grid
  Big,         // \big( … \Bigg): `factor` em tall, class in `cls`
  Middle,      // \middle outside \left…\right: the delimiter at its own size
  HSpace,      // \hspace{length}
  MKern,       // \mkern3mu, \mskip, \kern: a length without braces
  TextFace,    // \textrm \textit \textbf …: `cls` 0 body, 1 upright, 2 italic, 3 bold
  OverUnder,   // `cls` 0 \overset, 1 \underset, 2 \stackrel
  Substack,
  Underline,
  HBrace,      // `cls` 0 \overbrace, 1 \underbrace
  OverArrow,   // arrow `cp` over the argument
  XArrow,      // arrow `cp` stretched under/over its arguments
  Boxed,
  Genfrac,
  FracStyle,   // `cls` 1 \dfrac, 2 \tfrac, 3 \cfrac
  Phantom,     // `cls` 0 \phantom, 1 \hphantom, 2 \vphantom
  Smash,
  Lap,         // `cls` 0 \rlap, 1 \llap, 2 \clap
  Pmod,
  Bmod,
  PaddedRel,   // \iff, \implies: a relation with thick spaces inside
  Idotsint,
  ClassOf,     // \mathbin{x} and friends: x with the atom class in `cls`
};

// One entry of the command table. Its fields mean different things for different kinds.
struct Cmd {
  Kind kind;
  uint32_t cp = 0;
  uint8_t cls = ORD;  // class of a symbol, or the style of a style command
  // For Kind::Big the same field holds the delimiter's height in em, which is passed on to
  // fixed_delim.
  float factor = 0;   // width of a space, in units of the size
  Accent accent = Accent::Hat;
};

// A command name without its backslash, and the code point it draws.
struct Named {
  std::u32string_view name;
  uint32_t cp;
};

// Commands that draw one character as an ordinary atom. The atom class comes from which array a
// name sits in, not from the entry itself. If a name appeared in two arrays, the table would keep
// the first one registered.
constexpr Named ORD_SYMBOLS[] = {
    {U"alpha", 0x3B1}, {U"beta", 0x3B2}, {U"gamma", 0x3B3}, {U"delta", 0x3B4},
    {U"epsilon", 0x3B5}, {U"varepsilon", 0x3B5}, {U"zeta", 0x3B6}, {U"eta", 0x3B7},
    {U"theta", 0x3B8}, {U"vartheta", 0x3D1}, {U"iota", 0x3B9}, {U"kappa", 0x3BA},
    {U"lambda", 0x3BB}, {U"mu", 0x3BC}, {U"nu", 0x3BD}, {U"xi", 0x3BE}, {U"omicron", 0x3BF},
    {U"pi", 0x3C0}, {U"varpi", 0x3D6}, {U"rho", 0x3C1}, {U"varrho", 0x3F1}, {U"sigma", 0x3C3},
    {U"varsigma", 0x3C2}, {U"tau", 0x3C4}, {U"upsilon", 0x3C5}, {U"phi", 0x3D5},
    {U"varphi", 0x3C6}, {U"chi", 0x3C7}, {U"psi", 0x3C8}, {U"omega", 0x3C9},
    {U"varkappa", 0x3F0},
    {U"Gamma", 0x393}, {U"Delta", 0x394}, {U"Theta", 0x398}, {U"Lambda", 0x39B},
    {U"Xi", 0x39E}, {U"Pi", 0x3A0}, {U"Sigma", 0x3A3}, {U"Upsilon", 0x3A5}, {U"Phi", 0x3A6},
    {U"Psi", 0x3A8}, {U"Omega", 0x3A9},
    {U"Re", 0x211C}, {U"Im", 0x2111}, {U"wp", 0x2118}, {U"neg", 0xAC}, {U"lnot", 0xAC},
    {U"ell", 0x2113}, {U"top", 0x22A4}, {U"bot", 0x22A5}, {U"Box", 0x25A1}, {U"hbar", 0x210F},
    {U"hslash", 0x210F}, {U"beth", 0x2136}, {U"surd", 0x221A}, {U"flat", 0x266D},
    {U"natural", 0x266E}, {U"sharp", 0x266F}, {U"prime", 0x2032}, {U"angle", 0x2220},
    {U"measuredangle", 0x2221}, {U"aleph", 0x2135}, {U"nabla", 0x2207}, {U"infty", 0x221E},
    {U"partial", 0x2202}, {U"forall", 0x2200}, {U"exists", 0x2203}, {U"nexists", 0x2204},
    {U"emptyset", 0x2205}, {U"varnothing", 0x2205}, {U"degree", 0xB0},
    {U"clubsuit", 0x2663}, {U"diamondsuit", 0x2662}, {U"heartsuit", 0x2661},
    {U"spadesuit", 0x2660}, {U"triangle", 0x25B3}, {U"checkmark", 0x2713},
    {U"backslash", 0x5C}, {U"AA", 0xC5}, {U"S", 0xA7}, {U"P", 0xB6}, {U"dag", 0x2020},
    {U"ddag", 0x2021}, {U"imath", 0x1D6A4}, {U"jmath", 0x1D6A5}, {U"gimel", 0x2137},
    {U"daleth", 0x2138}, {U"vert", 0x7C}, {U"Vert", 0x2016}, {U"|", 0x2016},
    {U"%", U'%'}, {U"_", U'_'}, {U"#", U'#'}, {U"&", U'&'}, {U"$", U'$'},
    {U"complement", 0x2201}, {U"mho", 0x2127}, {U"eth", 0xF0}, {U"diagup", 0x2571},
    {U"diagdown", 0x2572}, {U"blacksquare", 0x25A0}, {U"square", 0x25A1},
    {U"lozenge", 0x25CA}, {U"bigstar", 0x2605}, {U"circledS", 0x24C8}, {U"Finv", 0x2132},
    {U"Game", 0x2141}, {U"Bbbk", 0x1D55C}, {U"backprime", 0x2035},
    {U"blacktriangle", 0x25B4}, {U"blacktriangledown", 0x25BE}, {U"sphericalangle", 0x2222},
};
// Binary operators. Apart from these classes, the arrays hold no other per-entry data.
constexpr Named BIN_SYMBOLS[] = {
    {U"pm", 0xB1}, {U"mp", 0x2213}, {U"wr", 0x2240}, {U"div", 0xF7}, {U"ast", 0x2217},
    {U"cup", 0x222A}, {U"cap", 0x2229}, {U"vee", 0x2228}, {U"lor", 0x2228}, {U"wedge", 0x2227},
    {U"land", 0x2227}, {U"cdot", 0x22C5}, {U"star", 0x22C6}, {U"circ", 0x2218},
    {U"odot", 0x2299}, {U"times", 0xD7}, {U"oplus", 0x2295}, {U"ominus", 0x2296},
    {U"otimes", 0x2297}, {U"oslash", 0x2298}, {U"uplus", 0x228E}, {U"sqcup", 0x2294},
    {U"sqcap", 0x2293}, {U"amalg", 0x2A3F}, {U"bullet", 0x2219}, {U"dagger", 0x2020},
    {U"ddagger", 0x2021}, {U"diamond", 0x22C4}, {U"setminus", 0x2216},
    {U"triangleleft", 0x25C1}, {U"triangleright", 0x25B7}, {U"bigtriangleup", 0x25B3},
    {U"bigtriangledown", 0x25BD},
    {U"intercal", 0x22BA}, {U"smallsetminus", 0x2216}, {U"circledast", 0x229B},
    {U"circledcirc", 0x229A}, {U"circleddash", 0x229D}, {U"Cap", 0x22D2}, {U"Cup", 0x22D3},
    {U"barwedge", 0x22BC}, {U"veebar", 0x22BB}, {U"dotplus", 0x2214}, {U"boxplus", 0x229E},
    {U"boxminus", 0x229F}, {U"boxtimes", 0x22A0}, {U"boxdot", 0x22A1},
    {U"divideontimes", 0x22C7}, {U"ltimes", 0x22C9}, {U"rtimes", 0x22CA},
    {U"curlywedge", 0x22CF}, {U"curlyvee", 0x22CE}, {U"centerdot", 0x22C5},
};
// Relations, arrows included.
constexpr Named REL_SYMBOLS[] = {
    {U"le", 0x2264}, {U"leq", 0x2264}, {U"ge", 0x2265}, {U"geq", 0x2265}, {U"ne", 0x2260},
    {U"neq", 0x2260}, {U"ll", 0x226A}, {U"gg", 0x226B}, {U"in", 0x2208}, {U"ni", 0x220B},
    {U"owns", 0x220B}, {U"notin", 0x2209}, {U"to", 0x2192}, {U"rightarrow", 0x2192},
    {U"gets", 0x2190}, {U"leftarrow", 0x2190}, {U"sim", 0x223C}, {U"simeq", 0x2243},
    {U"cong", 0x2245}, {U"approx", 0x2248}, {U"equiv", 0x2261}, {U"asymp", 0x224D},
    {U"doteq", 0x2250}, {U"propto", 0x221D}, {U"mid", 0x2223}, {U"parallel", 0x2225},
    {U"perp", 0x22A5}, {U"prec", 0x227A}, {U"succ", 0x227B}, {U"preceq", 0x2AAF},
    {U"succeq", 0x2AB0}, {U"subset", 0x2282}, {U"supset", 0x2283}, {U"subseteq", 0x2286},
    {U"supseteq", 0x2287}, {U"sqsubseteq", 0x2291}, {U"sqsupseteq", 0x2292},
    {U"vdash", 0x22A2}, {U"dashv", 0x22A3}, {U"models", 0x22A8}, {U"bowtie", 0x22C8},
    {U"mapsto", 0x21A6}, {U"uparrow", 0x2191}, {U"downarrow", 0x2193},
    {U"updownarrow", 0x2195}, {U"nearrow", 0x2197}, {U"searrow", 0x2198},
    {U"swarrow", 0x2199}, {U"nwarrow", 0x2196}, {U"Leftarrow", 0x21D0},
    {U"Rightarrow", 0x21D2}, {U"leftrightarrow", 0x2194}, {U"Leftrightarrow", 0x21D4},
    {U"hookleftarrow", 0x21A9}, {U"hookrightarrow", 0x21AA}, {U"longleftarrow", 0x27F5},
    {U"longrightarrow", 0x27F6}, {U"Longrightarrow", 0x27F9},
    {U"doteqdot", 0x2251}, {U"Doteq", 0x2251}, {U"triangleq", 0x225C}, {U"lesssim", 0x2272},
    {U"gtrsim", 0x2273}, {U"leqslant", 0x2A7D}, {U"geqslant", 0x2A7E}, {U"leqq", 0x2266},
    {U"geqq", 0x2267}, {U"approxeq", 0x224A}, {U"longmapsto", 0x27FC},
    {U"Longleftarrow", 0x27F8}, {U"longleftrightarrow", 0x27F7},
    {U"Longleftrightarrow", 0x27FA}, {U"rightleftharpoons", 0x21CC},
    {U"leftrightharpoons", 0x21CB}, {U"rightleftarrows", 0x21C4},
    {U"leftrightarrows", 0x21C6}, {U"leftharpoonup", 0x21BC}, {U"rightharpoonup", 0x21C0},
    {U"leftharpoondown", 0x21BD}, {U"rightharpoondown", 0x21C1}, {U"nRightarrow", 0x21CF},
    {U"nLeftarrow", 0x21CD}, {U"nLeftrightarrow", 0x21CE}, {U"nrightarrow", 0x219B},
    {U"nleftarrow", 0x219A}, {U"Uparrow", 0x21D1}, {U"Downarrow", 0x21D3},
    {U"Updownarrow", 0x21D5}, {U"sqsubset", 0x228F}, {U"sqsupset", 0x2290},
    {U"lll", 0x22D8}, {U"ggg", 0x22D9}, {U"nless", 0x226E}, {U"ngtr", 0x226F},
    {U"nleq", 0x2270}, {U"ngeq", 0x2271}, {U"nsim", 0x2241}, {U"ncong", 0x2247},
    {U"nmid", 0x2224}, {U"nparallel", 0x2226}, {U"nsubseteq", 0x2288},
    {U"nsupseteq", 0x2289}, {U"vDash", 0x22A8}, {U"Vdash", 0x22A9}, {U"therefore", 0x2234},
    {U"because", 0x2235}, {U"coloneqq", 0x2254}, {U"eqqcolon", 0x2255},
    {U"leadsto", 0x21DD}, {U"multimap", 0x22B8}, {U"pitchfork", 0x22D4},
    {U"between", 0x226C}, {U"risingdotseq", 0x2253}, {U"fallingdotseq", 0x2252},
    {U"circeq", 0x2257}, {U"bumpeq", 0x224F}, {U"Bumpeq", 0x224E}, {U"backsim", 0x223D},
    {U"thicksim", 0x223C}, {U"thickapprox", 0x2248}, {U"lessgtr", 0x2276},
    {U"gtrless", 0x2277}, {U"smile", 0x2323}, {U"frown", 0x2322}, {U"Subset", 0x22D0},
    {U"Supset", 0x22D1}, {U"subsetneq", 0x228A}, {U"supsetneq", 0x228B},
    {U"lneq", 0x2A87}, {U"gneq", 0x2A88}, {U"precsim", 0x227E}, {U"succsim", 0x227F},
};
// Opening and closing fences. Here they are plain symbols; as \left and \right arguments they are
// resolved by read_delim.
constexpr Named OPEN_SYMBOLS[] = {
    {U"lceil", 0x2308}, {U"lfloor", 0x230A}, {U"langle", 0x27E8}, {U"{", U'{'},
    {U"lbrace", U'{'}, {U"lbrack", U'['}, {U"lgroup", 0x27EE}, {U"lvert", U'|'},
    {U"lVert", 0x2016}, {U"ulcorner", 0x231C}, {U"llcorner", 0x231E}};
constexpr Named CLOSE_SYMBOLS[] = {
    {U"rceil", 0x2309}, {U"rfloor", 0x230B}, {U"rangle", 0x27E9}, {U"}", U'}'},
    {U"rbrace", U'}'}, {U"rbrack", U']'}, {U"rgroup", 0x27EF}, {U"rvert", U'|'},
    {U"rVert", 0x2016}, {U"urcorner", 0x231D}, {U"lrcorner", 0x231F}};
// Punctuation and inner dots. The class decides the automatic spacing assemble puts around them.
constexpr Named PUNCT_SYMBOLS[] = {
    {U"ldots", 0x2026}, {U"hdots", 0x2026}, {U"dotsc", 0x2026}, {U"dotso", 0x2026},
    {U"colon", U':'},   {U"ldotp", U'.'},   {U"cdotp", 0x22C5}};
constexpr Named INNER_SYMBOLS[] = {
    {U"dots", 0x2026}, {U"cdots", 0x22EF}, {U"vdots", 0x22EE}, {U"ddots", 0x22F1},
    {U"dotsb", 0x22EF}, {U"dotsm", 0x22EF}, {U"dotsi", 0x22EF}};
// Large operators. They are drawn by op_glyph, which is told whether the style is display.
constexpr Named BIG_OPS[] = {
    {U"sum", 0x2211}, {U"prod", 0x220F}, {U"coprod", 0x2210}, {U"int", 0x222B},
    {U"iint", 0x222C}, {U"iiint", 0x222D}, {U"oint", 0x222E}, {U"bigcup", 0x22C3},
    {U"bigcap", 0x22C2}, {U"bigvee", 0x22C1}, {U"bigwedge", 0x22C0}, {U"bigoplus", 0x2A01},
    {U"bigotimes", 0x2A02}, {U"bigodot", 0x2A00}, {U"biguplus", 0x2A04},
    {U"bigsqcup", 0x2A06}, {U"oiint", 0x222F}, {U"oiiint", 0x2230}, {U"iiiint", 0x2A0C},
};

// Integral signs keep their scripts at the side, even in display style.
bool is_integral(uint32_t cp) {
  // Both ranges cover integral-sign code points. A matching operator gets limits 0 in
  // parse_command.
  return (cp >= 0x222B && cp <= 0x2233) || (cp >= 0x2A0B && cp <= 0x2A1C);
}
// Drawn upright from the command name itself, as OP atoms. Each keeps the Item default limits of
// 2, so in display style its scripts go above and below.
constexpr std::u32string_view FUNCTIONS[] = {
    U"ln", U"lg", U"Pr", U"sin", U"cos", U"tan", U"cot", U"sec", U"csc", U"log", U"exp",
    U"lim", U"max", U"min", U"sup", U"inf", U"det", U"gcd", U"deg", U"dim", U"hom", U"ker",
    U"arg", U"sinh", U"cosh", U"tanh", U"coth", U"limsup", U"liminf", U"arcsin", U"arccos",
    U"arctan", U"argmax", U"argmin",
};

using CommandTable = std::unordered_map<std::u32string_view, Cmd>;

// Builds the name-to-command map on first use, in a function-local static. The keys are views into
// string literals, so they stay valid for the whole program. emplace never overwrites, so the
// first entry for a name wins.
const CommandTable& commands() {
  static const CommandTable table = [] {
    CommandTable t;
    // Registers each name of a list as a Symbol with the given class.
    const auto symbols = [&](std::span<const Named> list, uint8_t cls) {
      for (const Named& n : list) t.emplace(n.name, Cmd{Kind::Symbol, n.cp, cls});
    };
    symbols(ORD_SYMBOLS, ORD);
    symbols(BIN_SYMBOLS, BIN);
    symbols(REL_SYMBOLS, REL);
    symbols(OPEN_SYMBOLS, OPEN);
    symbols(CLOSE_SYMBOLS, CLOSE);
    symbols(PUNCT_SYMBOLS, PUNCT);
    symbols(INNER_SYMBOLS, INNER);
    for (const Named& n : BIG_OPS) t.emplace(n.name, Cmd{Kind::BigOp, n.cp, OP});
    for (auto name : FUNCTIONS) t.emplace(name, Cmd{Kind::Function, 0, OP});
    // Widths as fractions of the size. 0.16667, 0.22222 and 0.27778 are 3, 4 and 5 eighteenths of
    // an em. \quad is 1 em.
    const std::pair<std::u32string_view, float> spaces[] = {
        {U",", 0.16667f}, {U":", 0.22222f}, {U";", 0.27778f}, {U" ", 0.25f},
        {U"!", -0.16667f}, {U"quad", 1.0f}, {U"qquad", 2.0f}};
    for (auto [name, f] : spaces) t.emplace(name, Cmd{Kind::Space, 0, ORD, f});
    // TeX's \thinspace, \> (medium) and \enspace.
    const std::pair<std::u32string_view, float> more_spaces[] = {
        {U"thinspace", 0.16667f}, {U">", 0.22222f}, {U"enspace", 0.5f},
        {U"medspace", 0.22222f}, {U"thickspace", 0.27778f}, {U"negthinspace", -0.16667f},
        {U"negmedspace", -0.22222f}, {U"negthickspace", -0.27778f}};
    for (auto [name, f] : more_spaces) t.emplace(name, Cmd{Kind::Space, 0, ORD, f});
    t.emplace(U"/", Cmd{Kind::Nothing});
    t.emplace(U"\\", Cmd{Kind::Nothing});
    t.emplace(U"frac", Cmd{Kind::Frac});
    // cls tells the three fraction styles apart in the FracStyle case.
    t.emplace(U"dfrac", Cmd{Kind::FracStyle, 0, 1});
    t.emplace(U"tfrac", Cmd{Kind::FracStyle, 0, 2});
    t.emplace(U"cfrac", Cmd{Kind::FracStyle, 0, 3});
    t.emplace(U"genfrac", Cmd{Kind::Genfrac});
    // \big and friends: plain (Ord), l (Open), r (Close), m (Rel).
    const std::tuple<std::u32string_view, float, uint8_t> bigs[] = {
        {U"big", 1.2f, ORD},   {U"bigl", 1.2f, OPEN},   {U"bigr", 1.2f, CLOSE},
        {U"bigm", 1.2f, REL},  {U"Big", 1.8f, ORD},     {U"Bigl", 1.8f, OPEN},
        {U"Bigr", 1.8f, CLOSE}, {U"Bigm", 1.8f, REL},   {U"bigg", 2.4f, ORD},
        {U"biggl", 2.4f, OPEN}, {U"biggr", 2.4f, CLOSE}, {U"biggm", 2.4f, REL},
        {U"Bigg", 3.0f, ORD},  {U"Biggl", 3.0f, OPEN},  {U"Biggr", 3.0f, CLOSE},
        {U"Biggm", 3.0f, REL}};
    // factor is the delimiter height in em, and cls is the class of the atom that results.
    for (auto [name, f, cls] : bigs) t.emplace(name, Cmd{Kind::Big, 0, cls, f});
    t.emplace(U"middle", Cmd{Kind::Middle});
    t.emplace(U"hspace", Cmd{Kind::HSpace});
    t.emplace(U"mkern", Cmd{Kind::MKern});
    t.emplace(U"mskip", Cmd{Kind::MKern});
    // cls 1 marks \kern and \hskip, whose bare numbers count in em. cls 0 marks \mkern and \mskip,
    // whose bare numbers count in eighteenths of an em.
    t.emplace(U"kern", Cmd{Kind::MKern, 0, 1});
    t.emplace(U"hskip", Cmd{Kind::MKern, 0, 1});
    const std::pair<std::u32string_view, uint8_t> text_faces[] = {
        {U"textnormal", 0}, {U"mbox", 0}, {U"hbox", 0}, {U"textrm", 1}, {U"textup", 1},
        {U"textsf", 1}, {U"textmd", 1}, {U"textit", 2}, {U"textsl", 2}, {U"emph", 2},
        {U"textbf", 3}};
    // cls here is not an atom class: 0 keeps the body face, 1 is upright, 2 is italic and 3 is
    // bold.
    for (auto [name, f] : text_faces) t.emplace(name, Cmd{Kind::TextFace, 0, f});
    t.emplace(U"overset", Cmd{Kind::OverUnder, 0, 0});
    t.emplace(U"underset", Cmd{Kind::OverUnder, 0, 1});
    t.emplace(U"stackrel", Cmd{Kind::OverUnder, 0, 2});
    t.emplace(U"substack", Cmd{Kind::Substack});
    t.emplace(U"underline", Cmd{Kind::Underline});
    t.emplace(U"overbrace", Cmd{Kind::HBrace, 0, 0});
    t.emplace(U"underbrace", Cmd{Kind::HBrace, 0, 1});
    t.emplace(U"overrightarrow", Cmd{Kind::OverArrow, 0x2192});
    t.emplace(U"overleftarrow", Cmd{Kind::OverArrow, 0x2190});
    t.emplace(U"overleftrightarrow", Cmd{Kind::OverArrow, 0x2194});
    t.emplace(U"xrightarrow", Cmd{Kind::XArrow, 0x2192, REL});
    t.emplace(U"xleftarrow", Cmd{Kind::XArrow, 0x2190, REL});
    t.emplace(U"xleftrightarrow", Cmd{Kind::XArrow, 0x2194, REL});
    t.emplace(U"xRightarrow", Cmd{Kind::XArrow, 0x21D2, REL});
    t.emplace(U"xLeftarrow", Cmd{Kind::XArrow, 0x21D0, REL});
    t.emplace(U"xLeftrightarrow", Cmd{Kind::XArrow, 0x21D4, REL});
    t.emplace(U"xmapsto", Cmd{Kind::XArrow, 0x21A6, REL});
    t.emplace(U"boxed", Cmd{Kind::Boxed});
    t.emplace(U"phantom", Cmd{Kind::Phantom, 0, 0});
    t.emplace(U"hphantom", Cmd{Kind::Phantom, 0, 1});
    t.emplace(U"vphantom", Cmd{Kind::Phantom, 0, 2});
    t.emplace(U"smash", Cmd{Kind::Smash});
    t.emplace(U"rlap", Cmd{Kind::Lap, 0, 0});
    t.emplace(U"mathrlap", Cmd{Kind::Lap, 0, 0});
    t.emplace(U"llap", Cmd{Kind::Lap, 0, 1});
    t.emplace(U"mathllap", Cmd{Kind::Lap, 0, 1});
    t.emplace(U"clap", Cmd{Kind::Lap, 0, 2});
    t.emplace(U"mathclap", Cmd{Kind::Lap, 0, 2});
    t.emplace(U"pmod", Cmd{Kind::Pmod});
    t.emplace(U"bmod", Cmd{Kind::Bmod});
    // The arrow glyph to draw, set with thick spaces on both sides.
    t.emplace(U"iff", Cmd{Kind::PaddedRel, 0x27FA, REL});
    t.emplace(U"implies", Cmd{Kind::PaddedRel, 0x27F9, REL});
    t.emplace(U"impliedby", Cmd{Kind::PaddedRel, 0x27F8, REL});
    // cp is the integral sign drawn at each end of the construction.
    t.emplace(U"idotsint", Cmd{Kind::Idotsint, 0x222B, OP});
    const std::pair<std::u32string_view, uint8_t> classes[] = {
        {U"mathord", ORD},     {U"mathop", OP},         {U"mathbin", BIN},
        {U"mathrel", REL},     {U"mathopen", OPEN},     {U"mathclose", CLOSE},
        {U"mathpunct", PUNCT}, {U"mathinner", INNER}};
    for (auto [name, cls] : classes) t.emplace(name, Cmd{Kind::ClassOf, 0, cls});
    t.emplace(U"binom", Cmd{Kind::Binom});
    t.emplace(U"sqrt", Cmd{Kind::Sqrt});
    t.emplace(U"left", Cmd{Kind::Left});
    t.emplace(U"right", Cmd{Kind::Right});
    t.emplace(U"begin", Cmd{Kind::Begin});
    const std::pair<std::u32string_view, Accent> accents[] = {
        {U"hat", Accent::Hat},         {U"check", Accent::Check},
        {U"tilde", Accent::Tilde},     {U"acute", Accent::Acute},
        {U"grave", Accent::Grave},     {U"dot", Accent::Dot},
        {U"ddot", Accent::Ddot},       {U"breve", Accent::Breve},
        {U"bar", Accent::Bar},         {U"vec", Accent::Vec},
        {U"widehat", Accent::WideHat}, {U"widetilde", Accent::WideTilde},
        {U"overline", Accent::Overline}, {U"dddot", Accent::Dddot},
        {U"mathring", Accent::Ring},     {U"widebar", Accent::Overline}};
    for (auto [name, a] : accents) t.emplace(name, Cmd{Kind::AccentCmd, 0, ORD, 0, a});
    t.emplace(U"text", Cmd{Kind::Text});
    t.emplace(U"operatorname", Cmd{Kind::OperatorName, 0, OP});
    const std::pair<std::u32string_view, uint8_t> styles[] = {
        {U"mathrm", STYLE_RM},   {U"mathbf", STYLE_BF},     {U"mathit", STYLE_IT},
        {U"mathbfit", STYLE_BFIT}, {U"mathbb", STYLE_BB},   {U"mathcal", STYLE_CAL},
        {U"mathscr", STYLE_CAL}, {U"mathfrak", STYLE_FRAK}, {U"mathsf", STYLE_SF},
        {U"mathsfbf", STYLE_SFBF}, {U"mathtt", STYLE_TT},
        // Other spellings of the same alphabets (LaTeX, unicode-math, matplotlib).
        {U"mathregular", STYLE_RM}, {U"mathup", STYLE_RM}, {U"mathnormal", STYLE_DEFAULT},
        {U"boldsymbol", STYLE_BFIT}, {U"bm", STYLE_BFIT}, {U"symbf", STYLE_BF},
        {U"symrm", STYLE_RM}, {U"symup", STYLE_RM}, {U"symit", STYLE_IT},
        {U"symbfit", STYLE_BFIT}, {U"symsf", STYLE_SF}, {U"symtt", STYLE_TT},
        {U"symcal", STYLE_CAL}, {U"symscr", STYLE_CAL}, {U"symfrak", STYLE_FRAK},
        {U"symbb", STYLE_BB}, {U"mathbfup", STYLE_BF}, {U"mathsfup", STYLE_SF},
        {U"Bbb", STYLE_BB}, {U"frak", STYLE_FRAK}};
    // cls carries a style code here, which the Style case copies into ParseState::style.
    for (auto [name, st] : styles) t.emplace(name, Cmd{Kind::Style, 0, st});
    t.emplace(U"textcolor", Cmd{Kind::TextColor});
    t.emplace(U"colorbox", Cmd{Kind::ColorBox});
    return t;
  }();
  return table;
}

// The atom class of a plain character. '!' closes, as in TeX. Every other character, letters,
// digits, '/', ':' and '|' included, is ordinary.
uint8_t char_class(char32_t c) {
  switch (c) {
    case U'!': case U')': case U']': return CLOSE;
    case U'(': case U'[': return OPEN;
    case U'*': case U'+': case U'-': return BIN;
    case U',': case U';': return PUNCT;
    case U'<': case U'=': case U'>': return REL;
    default: return ORD;
  }
}

bool is_ascii_letter(char32_t c) { return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z'); }

size_t skip_spaces(const Engine& e, size_t i, size_t end) {
  while (i < end && e.chars[i] == U' ') ++i;
  return i;
}

// The index of the `}` closing a group whose inside starts at `from`, or
// `end` when it is unbalanced. Escaped braces do not count.
size_t matching_brace(const Engine& e, size_t from, size_t end) {
  int depth = 0;
  for (size_t i = from; i < end; ++i) {
    const char32_t c = e.chars[i];
    if (c == U'\\') {
      // A backslash skips the character after it, so \{ and \} leave the depth unchanged.
      ++i;
    } else if (c == U'{') {
      ++depth;
    } else if (c == U'}') {
      if (depth == 0) return i;
      --depth;
    }
  }
  return end;
}

// Scans for the command `close` matching an `open` already passed, with
// nested pairs counted: (index of its backslash, index after its name), or
// (end, end) when there is none.
std::pair<size_t, size_t> find_closing(const Engine& e, size_t from, size_t end,
                                       std::u32string_view open, std::u32string_view close) {
  int depth = 0;
  size_t i = from;
  while (i < end) {
    if (e.chars[i] != U'\\') {
      ++i;
      continue;
    }
    auto [name, next] = read_command(e, i);
    if (name == open) {
      ++depth;
    } else if (name == close) {
      // read_command may return an index past the range, so it is clamped.
      if (depth == 0) return {i, std::min(next, end)};
      --depth;
    }
    // Always moves forward, even when read_command returns its own position at the buffer's end.
    i = std::max(next, i + 1);
  }
  return {end, end};
}

// The `]` closing an optional argument whose `[` is at `open` (no
// nesting), or `end`. A scan that found none up to some end answers every
// later scan within it, so `\sqrt[` repeated stays linear.
size_t find_bracket(const Engine& e, size_t open, size_t end) {
  if (open >= e.bracket_miss_from && end <= e.bracket_miss_end) return end;
  size_t close = open + 1;
  while (close < end && e.chars[close] != U']') ++close;
  // Only a failed scan is remembered, as the range it covered.
  if (close == end) e.bracket_miss_from = open, e.bracket_miss_end = end;
  return close;
}

// After an optional `[..]` at `i` (spaces skipped): the index after it, or
// `i` when there is none.
size_t skip_optional(const Engine& e, size_t i, size_t end) {
  const size_t j = skip_spaces(e, i, end);
  if (j < end && e.chars[j] == U'[') {
    const size_t close = find_bracket(e, j, end);
    if (close < end) return close + 1;
  }
  return i;
}

Arg read_arg_at(const Engine& e, size_t start, size_t end, int depth);
size_t read_length_end(const Engine& e, size_t i, size_t end);

// The index after the arguments of the command whose name ends at `after`,
// so that `x_\mathrm{eff}` takes the whole `\mathrm{eff}` as its script.
size_t skip_args(const Engine& e, const Cmd& cmd, size_t after, size_t end, int depth) {
  int n = 0;
  size_t i = after;
  switch (cmd.kind) {
    case Kind::Text: case Kind::TextFace: case Kind::Style: case Kind::AccentCmd:
    case Kind::ClassOf:
    case Kind::Underline: case Kind::HBrace: case Kind::OverArrow: case Kind::Boxed:
    case Kind::Phantom: case Kind::Lap: case Kind::Pmod: case Kind::Substack:
      n = 1;
      break;
    case Kind::OperatorName: case Kind::HSpace:
      // The starred form, as in `\operatorname*`, is skipped before the group.
      if (i < end && e.chars[i] == U'*') ++i;
      n = 1;
      break;
    case Kind::Smash: case Kind::Sqrt: case Kind::XArrow:
      i = skip_optional(e, i, end);
      n = 1;
      break;
    case Kind::Frac: case Kind::Binom: case Kind::FracStyle: case Kind::OverUnder:
    case Kind::TextColor: case Kind::ColorBox:
      n = 2;
      break;
    case Kind::Genfrac:
      n = 6;
      break;
    case Kind::Big: case Kind::Middle:
      return read_delim(e, i, end).second;
    case Kind::MKern:
      return read_length_end(e, i, end);
    default:
      return i;
  }
  // Stops early at `end`, so a command missing arguments ends the range.
  for (int k = 0; k < n && i < end; ++k) i = read_arg_at(e, i, end, depth + 1).next;
  return i;
}

// Returns {start, end, next}. A braced group gives its inside and the index after its `}`. An
// unclosed group runs to `end`. A command gives the whole command, backslash and arguments
// included, so it can be parsed as one list. Any other character gives that one character. Only
// spaces left, or nothing left, gives {end, end, end}.
Arg read_arg_at(const Engine& e, size_t start, size_t end, int depth) {
  size_t i = skip_spaces(e, start, end);
  if (i >= end) return {end, end, end};
  const char32_t c = e.chars[i];
  if (c == U'{') {
    const size_t close = matching_brace(e, i + 1, end);
    return {i + 1, close, close < end ? close + 1 : end};
  }
  if (c == U'\\') {
    auto [name, next] = read_command(e, i);
    next = std::min(next, end);
    // Arguments of arguments are followed a few levels only: hostile
    // `\mathrm\mathrm…` must not recurse without bound.
    if (depth < 8) {
      const auto it = commands().find(name);
      // The max keeps `next` from moving backwards if skip_args returns less.
      if (it != commands().end()) next = std::max(next, skip_args(e, it->second, next, end, depth));
    }
    return {i, next, next};
  }
  return {i, i + 1, i + 1};
}

// Lengths: an optional sign, a decimal number and a unit (em, ex, mu, pt,
// bp, pc, mm, cm, in, px). Returns (value in em, index after); an absent
// unit takes `bare` em per unit. Values are bounded by what a page can
// show, so `\hspace{1e999}` stays finite.
std::pair<float, size_t> read_length(const Engine& e, size_t i, size_t end, float bare,
                                     float size) {
  const std::u32string_view s = e.chars;
  i = skip_spaces(e, i, end);
  double sign = 1;
  // Any run of signs and spaces is allowed, and each '-' flips the sign, so "--3" reads as +3.
  while (i < end && (s[i] == U'-' || s[i] == U'+' || s[i] == U' ')) {
    if (s[i] == U'-') sign = -sign;
    ++i;
  }
  std::string digits;
  while (i < end && ((s[i] >= U'0' && s[i] <= U'9') || s[i] == U'.' || s[i] == U',')) {
    // A comma counts as a decimal point. All digits are consumed, but only 40 are kept, so a very
    // long number cannot grow the string without bound.
    if (digits.size() < 40) digits += s[i] == U',' ? '.' : char(s[i]);
    ++i;
  }
  // strtod stops at a second point, so "1.2.3" reads as 1.2.
  double value = digits.empty() ? 0.0 : std::strtod(digits.c_str(), nullptr);
  if (!std::isfinite(value)) value = 0;
  const size_t before_unit = i;
  i = skip_spaces(e, i, end);
  double per = bare;
  bool unit = false;
  // A unit needs two characters left in the range.
  if (i + 1 < end) {
    const char a = char(s[i]), b = char(s[i + 1]);
    // One point expressed in em at this size. A zero or non-finite size makes point-based units
    // worth 0.
    const double pt = (size > 0 && std::isfinite(size)) ? 1.0 / size : 0.0;
    const struct {
      char a, b;
      double em;
    } units[] = {{'e', 'm', 1.0},         {'e', 'x', 0.43},        {'m', 'u', 1.0 / 18},
                 {'p', 't', pt},          {'b', 'p', pt},          {'p', 'x', pt},
                 {'p', 'c', 12 * pt},     {'m', 'm', 72 / 25.4 * pt}, {'c', 'm', 72 / 2.54 * pt},
                 {'i', 'n', 72 * pt}};
    for (const auto& u : units)
      if (s[i] < 0x80 && s[i + 1] < 0x80 && a == u.a && b == u.b) {
        per = u.em;
        unit = true;
        i += 2;
        break;
      }
  }
  // Without a unit the index goes back to just after the number, so the spaces and letters that
  // follow are parsed as ordinary content.
  if (!unit) i = before_unit;
  // The sign applies to the product, and the result is clamped to ±1000 em.
  const double em = std::clamp(sign * value * per, -1000.0, 1000.0);
  return {float(em), i};
}

// Only the end index is used here, so the bare factor and size passed to read_length do not
// matter. A braced length ends after its `}`.
size_t read_length_end(const Engine& e, size_t i, size_t end) {
  const size_t j = skip_spaces(e, i, end);
  if (j < end && e.chars[j] == U'{') {
    const size_t close = matching_brace(e, j + 1, end);
    return close < end ? close + 1 : end;
  }
  return read_length(e, i, end, 0, 10).second;
}

std::string utf8(std::u32string_view s) {
  std::string out;
  for (char32_t c : s) out += encode_utf8(uint32_t(c));
  return out;
}

// Calls fn(name, backslash, index after the name) for each command of the
// list [from, end) that stands outside braces, \left pairs and environments,
// until fn returns true.
template <class Fn>
void scan_top_level_commands(const Engine& e, size_t from, size_t end, Fn fn) {
  int pairs = 0, braces = 0;
  for (size_t i = from; i < end;) {
    const char32_t c = e.chars[i];
    if (c == U'{') ++braces;
    else if (c == U'}') --braces;
    if (c != U'\\') {
      ++i;
      continue;
    }
    auto [name, next] = read_command(e, i);
    next = std::min(std::max(next, i + 1), end);
    // \right and \end close what \left and \begin opened, so commands inside a nested pair stay at
    // pairs > 0.
    if (name == U"left" || name == U"begin") ++pairs;
    else if (name == U"right" || name == U"end") --pairs;
    else if (pairs == 0 && braces == 0 && fn(name, i, next)) return;
    i = next;
  }
}

// The `\middle` commands of a \left…\right body that belong to this pair
// (not to a nested pair, a group or an environment): (backslash, index
// after the name).
std::vector<std::pair<size_t, size_t>> find_middles(const Engine& e, size_t from, size_t end) {
  std::vector<std::pair<size_t, size_t>> out;
  scan_top_level_commands(e, from, end, [&](const auto& name, size_t i, size_t next) {
    if (name == U"middle") out.emplace_back(i, next);
    return false;
  });
  return out;
}

// Rows of a \substack: split at `\\` outside braces.
std::vector<std::pair<size_t, size_t>> split_rows(const Engine& e, size_t from, size_t end) {
  std::vector<std::pair<size_t, size_t>> rows;
  int braces = 0;
  size_t row = from;
  for (size_t i = from; i < end;) {
    const char32_t c = e.chars[i];
    if (c == U'{') ++braces;
    else if (c == U'}') --braces;
    if (c != U'\\') {
      ++i;
      continue;
    }
    auto [name, next] = read_command(e, i);
    next = std::min(std::max(next, i + 1), end);
    if (name == U"\\" && braces == 0) {
      rows.emplace_back(row, i);
      row = next;
    }
    i = next;
  }
  if (row < end || rows.empty()) rows.emplace_back(row, end);
  return rows;
}

// Marked transparent, so assemble adds no automatic space around it.
Item space_item(float width) {
  Item it;
  it.box.width = width;
  it.transparent = true;
  return it;
}

// The raw characters of a text argument with TeX's escapes resolved
// (`\{` is a brace, `\%` a percent sign, …).
std::string text_chars(std::u32string_view raw) {
  std::string out;
  for (size_t i = 0; i < raw.size(); ++i) {
    char32_t c = raw[i];
    if (c == U'\\' && i + 1 < raw.size()) {
      const char32_t n = raw[i + 1];
      if (n == U'{' || n == U'}' || n == U'%' || n == U'_' || n == U'&' || n == U'#' ||
          n == U'$' || n == U' ') {
        c = n;
        ++i;
      }
    }
    out += encode_utf8(uint32_t(c));
  }
  return out;
}

// \rm \it \bf \sf \tt \cal \mit: style switches to the end of the group.
std::optional<uint8_t> font_switch(std::u32string_view name) {
  static constexpr std::pair<std::u32string_view, uint8_t> SWITCHES[] = {
      {U"rm", STYLE_RM}, {U"it", STYLE_IT},   {U"bf", STYLE_BF},       {U"sf", STYLE_SF},
      {U"tt", STYLE_TT}, {U"cal", STYLE_CAL}, {U"mit", STYLE_DEFAULT}};
  for (const auto& [n, st] : SWITCHES)
    if (n == name) return st;
  return std::nullopt;
}

// The first \over, \atop or \choose of this list (outside braces, \left
// pairs and environments): (backslash, index after the name, 0 over /
// 1 atop / 2 choose).
std::optional<std::tuple<size_t, size_t, int>> find_infix(const Engine& e, size_t from,
                                                          size_t end) {
  std::optional<std::tuple<size_t, size_t, int>> found;
  scan_top_level_commands(e, from, end, [&](const auto& name, size_t i, size_t next) {
    const int kind = name == U"over" ? 0 : name == U"atop" ? 1 : name == U"choose" ? 2 : -1;
    if (kind >= 0) found = std::tuple{i, next, kind};
    return kind >= 0;
  });
  return found;
}

// Parses a range into atoms and spaces them at the list's level and size. Every group, argument
// and script goes through here.
MathLayout parse_box(Engine& e, size_t start, size_t end, const ParseState& st, int depth) {
  return assemble(parse_items(e, start, end, st, depth), st.level, st.size);
}

// Wraps a box as an atom. The class defaults to ORD, and limits and transparency keep the Item
// defaults.
Item ord_item(MathLayout&& box, uint8_t cls = ORD) {
  Item it;
  it.box = std::move(box);
  it.cls = cls;
  return it;
}

// The state for scripts and fraction parts. The level grows by one but stops at 2, display is
// turned off, and the size is script_size of the current size at the current level. A level-2 list
// therefore keeps level 2.
ParseState child_state(const Engine& e, const ParseState& st) {
  return ParseState{st.style, std::min(st.level + 1, 2), false,
                    script_size(e.ctx, st.size, st.level)};
}

// Scripts on the last item: one argument per sign, a second of the other
// sign if it follows; a third sign starts a new script on the result.
// Primes (`f'`) are a superscript that a following `^` continues, as in
// TeX: `f'^2` sets ′2 as one superscript.
size_t parse_scripts(Engine& e, std::vector<Item>& items, size_t i, size_t end,
                     const ParseState& st, int depth) {
  Item nucleus;
  if (!items.empty()) {
    nucleus = std::move(items.back());
    items.pop_back();
  }
  const ParseState cs = child_state(e, st);
  std::optional<MathLayout> sup, sub;
  bool primes_open = false, more = true;
  if (e.chars[i] == U'\'') {
    // Primes are counted and then drawn as glyphs for up to four at a time. Five primes give the
    // quadruple prime followed by a single prime.
    size_t n = 0;
    while (i < end && e.chars[i] == U'\'') ++n, ++i;
    // ′ ″ ‴ ⁗, and more as repeated single primes.
    constexpr uint32_t PRIMES[] = {0x2032, 0x2033, 0x2034, 0x2057};
    MathLayout primes;
    bool first = true;
    for (size_t left = n; left > 0;) {
      const size_t k = std::min<size_t>(left, 4);
      append_right(primes, script_glyph_box(e.ctx, PRIMES[k - 1], cs.level, cs.size), first);
      first = false;
      left -= k;
    }
    sup = std::move(primes);
    primes_open = true;
    const size_t j = skip_spaces(e, i, end);
    // Spaces are skipped only when a script sign follows them. Otherwise `i` stays right after the
    // primes.
    more = j < end && (e.chars[j] == U'^' || e.chars[j] == U'_');
    if (more) i = j;
  }
  while (more && i < end) {
    const bool is_sup = e.chars[i] == U'^';
    const Arg a = read_arg(e, i + 1, end);
    MathLayout box = parse_box(e, a.start, a.end, cs, depth + 1);
    // A `^` straight after primes joins the prime superscript instead of replacing it.
    if (is_sup && primes_open) append_right(*sup, std::move(box), false);
    else (is_sup ? sup : sub) = std::move(box);
    if (is_sup) primes_open = false;
    i = a.next;
    const size_t j = skip_spaces(e, i, end);
    // Takes a second sign only for a script not yet set, so "x^a_b" gives one atom. In "x^a^b" the
    // second `^` is left to parse_items, which calls back here with x^a as the nucleus.
    if (j < end &&
        ((e.chars[j] == U'^' && (!sup || primes_open)) || (e.chars[j] == U'_' && !sub))) {
      i = j;
      continue;
    }
    break;
  }

  // Scripts go above and below only on OP atoms, when limits is 1 or when limits is 2 in display
  // style.
  const bool as_limits =
      nucleus.cls == OP && (nucleus.limits == 1 || (nucleus.limits == 2 && st.display));
  Item out;
  // The result keeps the nucleus class but gets the default limits.
  out.cls = nucleus.cls;
  out.box = as_limits
                ? limit_scripts(e.ctx, std::move(nucleus.box), std::move(sup), std::move(sub),
                                st.size)
                : side_scripts(e.ctx, std::move(nucleus.box), std::move(sup), std::move(sub),
                               st.size);
  items.push_back(std::move(out));
  return i;
}

// Any other name, such as matrix or aligned, gives a grid without fences.
GridKind grid_kind(std::u32string_view name) {
  if (name == U"pmatrix") return GridKind::Paren;
  if (name == U"bmatrix") return GridKind::Bracket;
  if (name == U"Bmatrix") return GridKind::Brace;
  if (name == U"vmatrix") return GridKind::Vert;
  if (name == U"Vmatrix") return GridKind::DoubleVert;
  if (name == U"cases") return GridKind::Cases;
  return GridKind::Plain;
}

// Rows at `\\`, cells at `&`, both outside braces and nested environments.
MathLayout parse_environment(Engine& e, std::u32string_view name, size_t start, size_t end,
                             const ParseState& st, int depth) {
  // Starts with one empty row, so a body without `\\` is a single row.
  std::vector<std::vector<std::pair<size_t, size_t>>> cells(1);
  int braces = 0, envs = 0;
  size_t cell_start = start;
  size_t i = start;
  while (i < end) {
    const char32_t c = e.chars[i];
    if (c == U'{') {
      ++braces;
    } else if (c == U'}') {
      --braces;
    } else if (c == U'&' && braces == 0 && envs == 0) {
      cells.back().emplace_back(cell_start, i);
      cell_start = i + 1;
    } else if (c == U'\\') {
      auto [cmd, next] = read_command(e, i);
      next = std::min(std::max(next, i + 1), end);
      if (cmd == U"begin") ++envs;
      else if (cmd == U"end") --envs;
      else if (cmd == U"\\" && braces == 0 && envs == 0) {
        cells.back().emplace_back(cell_start, i);
        cells.emplace_back();
        cell_start = next;
      }
      i = next;
      continue;
    }
    ++i;
  }
  // The text after the last separator is always the final cell.
  cells.back().emplace_back(cell_start, end);
  // A trailing `\\` ends the last row rather than opening an empty one.
  if (cells.size() > 1 && cells.back().size() == 1 &&
      skip_spaces(e, cells.back()[0].first, cells.back()[0].second) == cells.back()[0].second)
    cells.pop_back();
  std::vector<std::vector<MathLayout>> rows;
  rows.reserve(cells.size());
  for (const auto& row : cells) {
    std::vector<MathLayout> boxes;
    boxes.reserve(row.size());
    for (auto [a, b] : row) boxes.push_back(parse_box(e, a, b, st, depth + 1));
    rows.push_back(std::move(boxes));
  }
  return make_grid(e.ctx, std::move(rows), grid_kind(name), st.size);
}

}  // namespace

// Returns (is math, text) pairs, starting with text and alternating at each `$`. "a$x$b" gives
// text "a", math "x" and text "b". Empty segments are kept, and an unclosed `$` leaves the rest as
// math. `\$` becomes a literal dollar sign in the current segment. Any other backslash is kept,
// and the character after it is examined on the next pass.
std::vector<std::pair<bool, std::string>> split_segments(std::string_view text) {
  std::vector<std::pair<bool, std::string>> out;
  std::string cur;
  bool in_math = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\\' && i + 1 < text.size()) {
      if (text[i + 1] == '$') {
        cur += '$';
        ++i;
        continue;
      }
      cur += c;
      continue;
    }
    if (c == '$') {
      out.emplace_back(in_math, std::move(cur));
      cur.clear();
      in_math = !in_math;
      continue;
    }
    cur += c;
  }
  out.emplace_back(in_math, std::move(cur));
  return out;
}

// A command name is a run of ASCII letters, or failing that one character. "\alpha2" gives
// "alpha", with the index at '2', and "\," gives ",". A backslash at the very end gives an empty
// name and the buffer size. The index is not limited to the caller's range, so callers clamp it.
std::pair<std::u32string_view, size_t> read_command(const Engine& e, size_t backslash) {
  const std::u32string_view s = e.chars;
  const size_t start = backslash + 1;
  if (start >= s.size()) return {std::u32string_view(), s.size()};
  size_t i = start;
  while (i < s.size() && is_ascii_letter(s[i])) ++i;
  if (i == start) ++i;
  return {s.substr(start, i - start), i};
}

Arg read_arg(const Engine& e, size_t start, size_t end) { return read_arg_at(e, start, end, 0); }

// Returns the delimiter's code point and the index after it. Nothing left, or a command that
// delimiter() does not know, gives NULL_DELIMITER. A single character with no delimiter entry
// stands for itself.
std::pair<uint32_t, size_t> read_delim(const Engine& e, size_t start, size_t end) {
  const size_t i = skip_spaces(e, start, end);
  if (i >= end) return {NULL_DELIMITER, end};
  if (e.chars[i] == U'\\') {
    auto [name, next] = read_command(e, i);
    // `\|` is the double bar; a bare `|` is the single one.
    const auto cp = name == U"|" ? std::optional<uint32_t>(0x2016) : delimiter(name);
    return {cp.value_or(NULL_DELIMITER), std::min(next, end)};
  }
  const std::u32string_view one(&e.chars[i], 1);
  return {delimiter(one).value_or(uint32_t(e.chars[i])), i + 1};
}

// Accepts 3, 4, 6 or 8 hex digits, with an optional `#` and surrounding whitespace. Names like
// "red" give absent. Short forms repeat each digit: "#f80" gives 255, 136, 0. Alpha stays 255
// unless it is given.
std::optional<Color> parse_hex_color(std::u32string_view t) {
  const auto space = [](char32_t c) { return c == U' ' || (c >= U'\t' && c <= U'\r'); };
  while (!t.empty() && space(t.front())) t.remove_prefix(1);
  while (!t.empty() && space(t.back())) t.remove_suffix(1);
  if (!t.empty() && t.front() == U'#') t.remove_prefix(1);
  uint8_t d[8];
  if (t.size() != 3 && t.size() != 4 && t.size() != 6 && t.size() != 8) return std::nullopt;
  for (size_t i = 0; i < t.size(); ++i) {
    const char32_t c = t[i];
    if (c >= U'0' && c <= U'9') d[i] = uint8_t(c - U'0');
    else if (c >= U'a' && c <= U'f') d[i] = uint8_t(c - U'a' + 10);
    else if (c >= U'A' && c <= U'F') d[i] = uint8_t(c - U'A' + 10);
    else return std::nullopt;
  }
  Color out{0, 0, 0, 255};
  uint8_t* ch[4] = {&out.r, &out.g, &out.b, &out.a};
  if (t.size() <= 4) {
    for (size_t i = 0; i < t.size(); ++i) *ch[i] = uint8_t(17 * d[i]);
  } else {
    // Each pair of digits is one channel: the high digit times 16 plus the low digit.
    for (size_t i = 0; i < t.size() / 2; ++i) *ch[i] = uint8_t(16 * d[2 * i] + d[2 * i + 1]);
  }
  return out;
}

namespace {

// Returns the atom to add, or nothing for commands that draw nothing, together with the index to
// continue from. Every argument range lies between `at` and `end`. Nested lists recurse with depth
// + 1, so the depth guard in parse_items bounds the recursion.
std::pair<std::optional<Item>, size_t> parse_command(Engine& e, size_t at, size_t end,
                                                     const ParseState& st, int depth) {
  auto [name, after] = read_command(e, at);
  after = std::min(after, end);
  const CommandTable& table = commands();
  const auto it = table.find(name);
  const float size = st.size;
  // An unknown command is recorded and drawn as the upright text of its name, so the rest of the
  // formula still lays out.
  if (it == table.end()) {
    e.unknown.push_back(utf8(name));
    return {ord_item(upright_run(e.ctx, name, size)), after};
  }
  const Cmd& cmd = it->second;
  switch (cmd.kind) {
    case Kind::Symbol:
      // Symbols follow the current alphabet style, so \mathbf{\Gamma} passes the bold style to the
      // glyph.
      return {ord_item(styled_glyph_box(e.ctx, cmd.cp, st.style, size), cmd.cls), after};
    case Kind::BigOp: {
      Item item = ord_item(op_glyph(e.ctx, cmd.cp, size, st.display), OP);
      item.limits = is_integral(cmd.cp) ? 0 : 2;
      return {std::move(item), after};
    }
    case Kind::Function:
      return {ord_item(upright_run(e.ctx, name, size), OP), after};
    case Kind::Space: {
      Item item;
      // For example, \, at 12 pt is 0.16667 × 12 ≈ 2 pt wide.
      item.box.width = cmd.factor * size;
      item.transparent = true;
      return {std::move(item), after};
    }
    case Kind::Frac:
    case Kind::Binom: {
      const Arg num = read_arg(e, after, end);
      const Arg den = read_arg(e, num.next, end);
      const ParseState cs = child_state(e, st);
      MathLayout n = parse_box(e, num.start, num.end, cs, depth + 1);
      MathLayout d = parse_box(e, den.start, den.end, cs, depth + 1);
      // \frac draws a rule. \binom is the same fraction without a rule, in parentheses, and as an
      // INNER atom.
      if (cmd.kind == Kind::Frac)
        return {ord_item(make_fraction(e.ctx, std::move(n), std::move(d), size, true)),
                den.next};
      MathLayout f = make_fraction(e.ctx, std::move(n), std::move(d), size, false);
      return {ord_item(make_delim(e.ctx, std::move(f), '(', ')', size), INNER), den.next};
    }
    case Kind::Sqrt: {
      size_t i = skip_spaces(e, after, end);
      std::optional<MathLayout> degree;
      Arg rad{};
      bool have_radicand = false;
      // The optional degree is found with the same failed-search cache as find_bracket, which
      // guards against inputs such as `\sqrt[` repeated many times.
      if (i < end && e.chars[i] == U'[') {
        // A scan that found no `]` up to some end answers every later scan
        // within it: `\sqrt[` repeated stays linear.
        size_t close = end;
        if (!(i >= e.bracket_miss_from && end <= e.bracket_miss_end)) {
          close = i + 1;
          while (close < end && e.chars[close] != U']') ++close;
          if (close == end) e.bracket_miss_from = i, e.bracket_miss_end = end;
        }
        if (close < end) {
          // The degree is set at level 2. Its size is what script_size gives for level 1, or for
          // level 2 when the list is already there.
          const ParseState ds{st.style, 2, false,
                              script_size(e.ctx, st.size, st.level < 2 ? 1 : 2)};
          degree = parse_box(e, i + 1, close, ds, depth + 1);
          i = close + 1;
        } else {
          // With no `]`, the `[` itself becomes the radicand. The text after it then follows the
          // root as ordinary content.
          rad = Arg{i, i + 1, i + 1};
          have_radicand = true;
        }
      }
      if (!have_radicand) rad = read_arg(e, i, end);
      MathLayout r = parse_box(e, rad.start, rad.end, st, depth + 1);
      return {ord_item(make_radical(e.ctx, std::move(r), std::move(degree), size)), rad.next};
    }
    case Kind::Left: {
      auto [left, i] = read_delim(e, after, end);
      // Nested \left…\right pairs are skipped over. Without a matching \right, the body runs to
      // the end and the right side is empty.
      auto [body_end, right_name_end] = find_closing(e, i, end, U"left", U"right");
      uint32_t right = NULL_DELIMITER;
      size_t next = end;
      if (body_end < end) std::tie(right, next) = read_delim(e, right_name_end, end);
      const auto middles = find_middles(e, i, body_end);
      if (middles.empty()) {
        // The common case: one list between the two delimiters.
        MathLayout body = parse_box(e, i, body_end, st, depth + 1);
        return {ord_item(make_delim(e.ctx, std::move(body), left, right, size), INNER), next};
      }
      // The pieces between \middle delimiters are lists of their own, as
      // in e-TeX; every delimiter of the pair is sized for all of them.
      std::vector<MathLayout> pieces;
      std::vector<uint32_t> mids;
      size_t from = i;
      for (auto [at, name_end] : middles) {
        pieces.push_back(parse_box(e, from, at, st, depth + 1));
        auto [c, past] = read_delim(e, name_end, body_end);
        mids.push_back(c);
        from = past;
      }
      pieces.push_back(parse_box(e, from, body_end, st, depth + 1));
      // The largest ascent and depth among all pieces. Every delimiter of the pair is sized for
      // these.
      float A = 0, D = 0;
      for (const MathLayout& p : pieces) A = std::max(A, p.ascent), D = std::max(D, p.depth);
      MathLayout body;
      for (size_t k = 0; k < pieces.size(); ++k) {
        append_right(body, std::move(pieces[k]), k == 0);
        if (k < mids.size() && mids[k] != NULL_DELIMITER) {
          // A left delimiter alone over an empty body as tall as the pieces:
          // the same size as the outer pair, with the same gap after it.
          MathLayout probe;
          probe.ascent = A;
          probe.depth = D;
          // 0.05 of the size is the gap put before each middle delimiter.
          body.width += 0.05f * size;
          append_right(body,
                       make_delim(e.ctx, std::move(probe), mids[k], NULL_DELIMITER, size), false);
        }
      }
      // The joined body is given exactly the pieces' extent. A middle delimiter taller than the
      // pieces therefore cannot enlarge the outer pair.
      body.ascent = A;
      body.depth = D;
      return {ord_item(make_delim(e.ctx, std::move(body), left, right, size), INNER), next};
    }
    case Kind::Middle: {
      // Outside \left…\right there is nothing to size it by.
      auto [c, next] = read_delim(e, after, end);
      // `\middle.` adds nothing.
      if (c == NULL_DELIMITER) return {std::nullopt, next};
      // A target of 0 asks stretchy_delim for no particular height.
      return {ord_item(stretchy_delim(e.ctx, c, 0, size)), next};
    }
    case Kind::Big: {
      auto [c, next] = read_delim(e, after, end);
      MathLayout box;
      // `\big.` leaves an empty box that still carries the atom class.
      if (c != NULL_DELIMITER) box = fixed_delim(e.ctx, c, cmd.factor, size);
      return {ord_item(std::move(box), cmd.cls), next};
    }
    case Kind::Nothing:
      return {std::nullopt, after};
    case Kind::ClassOf: {
      // \mathop{x} takes limits in display style, like \sum.
      const Arg a = read_arg(e, after, end);
      return {ord_item(parse_box(e, a.start, a.end, st, depth + 1), cmd.cls), a.next};
    }
    case Kind::HSpace: {
      size_t i = after;
      if (i < end && e.chars[i] == U'*') ++i;
      const Arg a = read_arg(e, i, end);
      // A bare number is in em.
      const float em = read_length(e, a.start, a.end, 1.0f, size).first;
      Item item;
      item.box.width = em * size;
      item.transparent = true;
      return {std::move(item), a.next};
    }
    case Kind::MKern: {
      // \mkern and \mskip count in mu, \kern and \hskip in em.
      size_t next;
      float em;
      // cls 0 (\mkern, \mskip) counts a bare number in eighteenths of an em. "\mkern3" at 12 pt is
      // 3/18 × 12 = 2 pt.
      const float bare = cmd.cls ? 1.0f : 1.0f / 18;
      const size_t j = skip_spaces(e, after, end);
      // A braced length is read only inside its braces. A bare length is read straight from the
      // list.
      if (j < end && e.chars[j] == U'{') {
        const Arg a = read_arg(e, j, end);
        em = read_length(e, a.start, a.end, bare, size).first;
        next = a.next;
      } else {
        // Example at size 10: "\hspace{2mm}" reads 2 × (72/25.4 × 0.1) ≈ 0.567 em, which is about
        // 5.67 pt wide.
        std::tie(em, next) = read_length(e, after, end, bare, size);
      }
      Item item;
      item.box.width = em * size;
      item.transparent = true;
      return {std::move(item), next};
    }
    case Kind::TextFace: {
      const Arg a = read_arg(e, after, end);
      const std::u32string_view raw(e.chars.data() + a.start, a.end - a.start);
      // cls 0 keeps both the bold and italic of the call's body face. cls 1 forces upright, cls 2
      // italic, and cls 3 bold upright. The argument is shown as text and never parsed as math.
      const int bold = cmd.cls == 3 ? 1 : -1;
      const int italic = cmd.cls == 2 ? 1 : (cmd.cls == 1 || cmd.cls == 3) ? 0 : -1;
      return {ord_item(text_run(e.ctx, text_chars(raw), size, bold, italic)), a.next};
    }
    case Kind::OverUnder: {
      const Arg top = read_arg(e, after, end);
      const Arg base = read_arg(e, top.next, end);
      std::vector<Item> inner = parse_items(e, base.start, base.end, st, depth + 1);
      // \overset and \underset keep the class of a single base atom
      // (a relation stays a relation); \stackrel is always one.
      uint8_t cls = inner.size() == 1 ? inner[0].cls : ORD;
      if (cmd.cls == 2) cls = REL;
      MathLayout b = assemble(std::move(inner), st.level, size);
      MathLayout script = parse_box(e, top.start, top.end, child_state(e, st), depth + 1);
      std::optional<MathLayout> sup, sub;
      (cmd.cls == 1 ? sub : sup) = std::move(script);
      return {ord_item(limit_scripts(e.ctx, std::move(b), std::move(sup), std::move(sub), size),
                       cls),
              base.next};
    }
    case Kind::Substack: {
      const Arg a = read_arg(e, after, end);
      std::vector<MathLayout> rows;
      for (auto [r0, r1] : split_rows(e, a.start, a.end))
        rows.push_back(parse_box(e, r0, r1, st, depth + 1));
      // Each row is parsed at the current state and size. make_stack stacks them.
      return {ord_item(make_stack(e.ctx, std::move(rows), size)), a.next};
    }
    case Kind::Underline: {
      const Arg a = read_arg(e, after, end);
      return {ord_item(make_underline(e.ctx, parse_box(e, a.start, a.end, st, depth + 1), size)),
              a.next};
    }
    case Kind::HBrace: {
      // A large operator with limits: `\overbrace{x}^{n}` sets n above the brace.
      const Arg a = read_arg(e, after, end);
      Item item = ord_item(
          make_hbrace(e.ctx, parse_box(e, a.start, a.end, st, depth + 1), cmd.cls == 0, size),
          OP);
      // Limits 1 puts the scripts above and below in every style.
      item.limits = 1;
      return {std::move(item), a.next};
    }
    case Kind::OverArrow: {
      const Arg a = read_arg(e, after, end);
      return {ord_item(make_over_arrow(e.ctx, parse_box(e, a.start, a.end, st, depth + 1),
                                       cmd.cp, size)),
              a.next};
    }
    case Kind::XArrow: {
      size_t i = skip_spaces(e, after, end);
      std::optional<MathLayout> below, above;
      const ParseState cs = child_state(e, st);
      if (i < end && e.chars[i] == U'[') {
        // The optional `[...]` is set below the arrow and the braced argument above it.
        const size_t close = find_bracket(e, i, end);
        if (close < end) {
          below = parse_box(e, i + 1, close, cs, depth + 1);
          i = close + 1;
        }
      }
      const Arg a = read_arg(e, i, end);
      // Empty braces mean nothing is set above.
      if (a.end > a.start) above = parse_box(e, a.start, a.end, cs, depth + 1);
      // A bracket whose content has no width counts as absent.
      if (below && below->width == 0) below.reset();
      return {ord_item(make_xarrow(e.ctx, cmd.cp, std::move(above), std::move(below), size),
                       REL),
              a.next};
    }
    case Kind::Boxed: {
      const Arg a = read_arg(e, after, end);
      return {ord_item(make_boxed(e.ctx, parse_box(e, a.start, a.end, st, depth + 1), size)),
              a.next};
    }
    case Kind::FracStyle: {
      const Arg num = read_arg(e, after, end);
      const Arg den = read_arg(e, num.next, end);
      // \dfrac and \cfrac: display style, the parts at the size of the
      // text around them; \tfrac: text style, the parts as scripts.
      const bool display = cmd.cls != 2;
      const ParseState cs =
          display ? ParseState{st.style, st.level, false, st.size} : child_state(e, st);
      MathLayout n = parse_box(e, num.start, num.end, cs, depth + 1);
      MathLayout d = parse_box(e, den.start, den.end, cs, depth + 1);
      if (cmd.cls == 3) {
        // \cfrac puts a strut in the numerator, so continued fractions
        // line up level by level.
        n.ascent = std::max(n.ascent, 0.85f * size);
        n.depth = std::max(n.depth, 0.35f * size);
      }
      return {ord_item(make_fraction(e.ctx, std::move(n), std::move(d), size, true, display)),
              den.next};
    }
    case Kind::Genfrac: {
      // \genfrac{left}{right}{thickness}{style}{num}{den}
      Arg a[6];
      size_t i = after;
      for (Arg& x : a) {
        x = read_arg(e, i, end);
        i = x.next;
      }
      const auto delim_of = [&](const Arg& x) {
        return x.end > x.start ? read_delim(e, x.start, x.end).first : NULL_DELIMITER;
      };
      const uint32_t left = delim_of(a[0]), right = delim_of(a[1]);
      // An empty thickness keeps the default rule. A thickness that reads as zero, such as {0pt},
      // draws no rule.
      const bool rule = skip_spaces(e, a[2].start, a[2].end) == a[2].end ||
                        read_length(e, a[2].start, a[2].end, 1.0f, size).first != 0;
      const size_t style_at = skip_spaces(e, a[3].start, a[3].end);
      const char32_t style = style_at < a[3].end ? e.chars[style_at] : U' ';
      // Style digit 0 keeps the surrounding size. Digits 2 and 3 apply child_state twice. Any
      // other value, 1 and blank included, goes down one level.
      const bool display = style == U'0';
      ParseState cs = child_state(e, st);
      if (display) cs = ParseState{st.style, st.level, false, st.size};
      else if (style == U'2' || style == U'3') cs = child_state(e, cs);
      MathLayout n = parse_box(e, a[4].start, a[4].end, cs, depth + 1);
      MathLayout d = parse_box(e, a[5].start, a[5].end, cs, depth + 1);
      MathLayout f = make_fraction(e.ctx, std::move(n), std::move(d), size, rule, display);
      // Without fences, the fraction stays an ordinary atom. With fences, it becomes INNER.
      if (left == NULL_DELIMITER && right == NULL_DELIMITER) return {ord_item(std::move(f)), i};
      return {ord_item(make_delim(e.ctx, std::move(f), left, right, size), INNER), i};
    }
    case Kind::Phantom: {
      const Arg a = read_arg(e, after, end);
      MathLayout b = parse_box(e, a.start, a.end, st, depth + 1);
      MathLayout out;
      // Only the extent is kept and the content's draws are dropped. \hphantom keeps just the
      // width, \vphantom just the ascent and depth.
      if (cmd.cls != 2) out.width = b.width;
      if (cmd.cls != 1) out.ascent = b.ascent, out.depth = b.depth;
      return {ord_item(std::move(out)), a.next};
    }
    case Kind::Smash: {
      // \smash[t] drops the height only, \smash[b] the depth only.
      size_t i = skip_spaces(e, after, end);
      bool top = true, bottom = true;
      if (i < end && e.chars[i] == U'[') {
        const size_t close = find_bracket(e, i, end);
        if (close < end) {
          const std::u32string_view opt(e.chars.data() + i + 1, close - i - 1);
          // A `t` anywhere in the option takes precedence over a `b`.
          if (opt.find(U't') != std::u32string_view::npos) bottom = false;
          else if (opt.find(U'b') != std::u32string_view::npos) top = false;
          i = close + 1;
        }
      }
      const Arg a = read_arg(e, i, end);
      MathLayout b = parse_box(e, a.start, a.end, st, depth + 1);
      if (top) b.ascent = 0;
      if (bottom) b.depth = 0;
      return {ord_item(std::move(b)), a.next};
    }
    case Kind::Lap: {
      // Drawn, but taking no width: \rlap sticks out to the right, \llap to
      // the left, \clap to both sides.
      const Arg a = read_arg(e, after, end);
      MathLayout b = parse_box(e, a.start, a.end, st, depth + 1);
      const float w = b.width;
      MathLayout out;
      out.ascent = b.ascent;
      out.depth = b.depth;
      // \rlap draws from the origin, \llap from -w and \clap from -w/2. The result's width stays
      // 0.
      place(out, std::move(b), cmd.cls == 0 ? 0 : cmd.cls == 1 ? -w : -w / 2, 0);
      return {ord_item(std::move(out)), a.next};
    }
    case Kind::Pmod: {
      // amsmath: a space (18mu in display, 8mu otherwise), then "(mod n)".
      const Arg a = read_arg(e, after, end);
      std::vector<Item> row;
      // 18mu is 1 em in display style, and 8mu is 8/18 em otherwise.
      row.push_back(space_item((st.display ? 18.0f : 8.0f) / 18 * size));
      row.push_back(ord_item(styled_glyph_box(e.ctx, U'(', STYLE_RM, size), OPEN));
      row.push_back(ord_item(upright_run(e.ctx, U"mod", size)));
      // 6mu of space comes between "mod" and the argument.
      row.push_back(space_item(6.0f / 18 * size));
      row.push_back(ord_item(parse_box(e, a.start, a.end, st, depth + 1)));
      row.push_back(ord_item(styled_glyph_box(e.ctx, U')', STYLE_RM, size), CLOSE));
      return {ord_item(assemble(std::move(row), st.level, size)), a.next};
    }
    case Kind::Bmod: {
      // "mod" between 5mu spaces that replace the automatic ones.
      std::vector<Item> row;
      row.push_back(space_item(5.0f / 18 * size));
      row.push_back(ord_item(upright_run(e.ctx, U"mod", size), BIN));
      row.push_back(space_item(5.0f / 18 * size));
      Item item = ord_item(assemble(std::move(row), st.level, size), BIN);
      // Transparent, so assemble puts no automatic space around the BIN atom. Its own 5mu spaces
      // take that role.
      item.transparent = true;
      return {std::move(item), after};
    }
    case Kind::PaddedRel: {
      // TeX's \iff is \;\Longleftrightarrow\; : thick spaces besides the
      // automatic ones.
      std::vector<Item> row;
      row.push_back(space_item(5.0f / 18 * size));
      row.push_back(ord_item(styled_glyph_box(e.ctx, cmd.cp, st.style, size), REL));
      row.push_back(space_item(5.0f / 18 * size));
      return {ord_item(assemble(std::move(row), st.level, size), REL), after};
    }
    case Kind::Idotsint: {
      // ∫ ⋯ ∫
      MathLayout out = op_glyph(e.ctx, cmd.cp, size, st.display);
      // 3mu of space on either side of the dots.
      out.width += 3.0f / 18 * size;
      append_right(out, styled_glyph_box(e.ctx, 0x22EF, st.style, size), false);
      out.width += 3.0f / 18 * size;
      const MathLayout last = op_glyph(e.ctx, cmd.cp, size, st.display);
      // A copy of `last` is appended, because append_right takes its argument by rvalue.
      append_right(out, MathLayout(last), false);
      Item item = ord_item(std::move(out), OP);
      // Scripts of ∫⋯∫ always stay at the side.
      item.limits = 0;
      return {std::move(item), after};
    }
    case Kind::Right:
      // A \right without a \left consumes its delimiter and draws nothing.
      return {std::nullopt, read_delim(e, after, end).second};
    case Kind::Begin: {
      const Arg a = read_arg(e, after, end);
      const std::u32string_view env(e.chars.data() + a.start, a.end - a.start);
      // Nested \begin…\end pairs are skipped over. Without a matching \end, the body runs to the
      // end of the list.
      auto [body_end, end_name_end] = find_closing(e, a.next, end, U"begin", U"end");
      // The argument of \end is skipped without being checked against the environment's name.
      const size_t next = body_end < end ? read_arg(e, end_name_end, end).next : end;
      MathLayout grid = parse_environment(e, env, a.next, body_end, st, depth + 1);
      return {ord_item(std::move(grid), INNER), next};
    }
    case Kind::AccentCmd: {
      const Arg a = read_arg(e, after, end);
      MathLayout base = parse_box(e, a.start, a.end, st, depth + 1);
      return {ord_item(make_accent(std::move(base), cmd.accent, size)), a.next};
    }
    case Kind::Text: {
      const Arg a = read_arg(e, after, end);
      const std::u32string_view raw(e.chars.data() + a.start, a.end - a.start);
      // Uses the body face of the call, with TeX escapes resolved.
      return {ord_item(text_run(e.ctx, text_chars(raw), size)), a.next};
    }
    case Kind::OperatorName: {
      // \operatorname keeps its scripts at the side; \operatorname* takes
      // them as limits in display style, like \lim.
      size_t i = after;
      const bool star = i < end && e.chars[i] == U'*';
      if (star) ++i;
      const Arg a = read_arg(e, i, end);
      const std::u32string_view raw(e.chars.data() + a.start, a.end - a.start);
      // Markup inside (`arg\,max`) is parsed in roman; plain letters stay
      // one upright run, hyphens included.
      ParseState rm = st;
      rm.style = STYLE_RM;
      // A name without commands is one upright text run. A name with commands is parsed as math in
      // roman style, so `arg\,max` keeps its space.
      Item item = ord_item(raw.find(U'\\') == std::u32string_view::npos
                               ? upright_run(e.ctx, raw, size)
                               : parse_box(e, a.start, a.end, rm, depth + 1),
                           OP);
      // limits 2 lets display style set the starred form's scripts as limits. Limits 0 always
      // keeps them at the side.
      item.limits = star ? 2 : 0;
      return {std::move(item), a.next};
    }
    case Kind::Style: {
      const Arg a = read_arg(e, after, end);
      ParseState s2 = st;
      // The style applies only within the argument, since the change is made to a copy of the
      // state.
      s2.style = cmd.cls;
      return {ord_item(parse_box(e, a.start, a.end, s2, depth + 1)), a.next};
    }
    case Kind::TextColor:
    case Kind::ColorBox: {
      const Arg c = read_arg(e, after, end);
      const Arg x = read_arg(e, c.next, end);
      const auto color =
          parse_hex_color(std::u32string_view(e.chars.data() + c.start, c.end - c.start));
      MathLayout box = parse_box(e, x.start, x.end, st, depth + 1);
      // A colour that does not parse leaves the content drawn as usual.
      if (color) {
        if (cmd.kind == Kind::TextColor) apply_color(box, *color);
        else color_box(box, *color, size);
      }
      return {ord_item(std::move(box)), x.next};
    }
  }
  // Every Kind listed above returns from its own case.
  return {std::nullopt, after};
}

}  // namespace

// Parses the range [start, end) into atoms. A too-deep call returns plain text. A top-level \over,
// \atop or \choose splits the whole range. Otherwise characters and commands are read left to
// right, and scripts attach to the atom before them. Clamping `end` to the buffer lets callers
// pass an unchecked end.
std::vector<Item> parse_items(Engine& e, size_t start, size_t end, const ParseState& st,
                              int depth) {
  std::vector<Item> items;
  end = std::min(end, e.chars.size());
  // Nested groups, arguments and scripts each add one to the depth, so very deep input ends here
  // as text instead of recursing further.
  if (depth > MAX_DEPTH) {
    // Too deep to parse: shown as plain text, one run however long.
    if (start < end)
      items.push_back(ord_item(text_run(
          e.ctx, utf8(std::u32string_view(e.chars.data() + start, end - start)), st.size)));
    return items;
  }
  if (const auto infix = find_infix(e, start, end)) {
    // `{a \over b}`: everything before is the numerator, everything after
    // the denominator.
    const auto [at, after, kind] = *infix;
    const ParseState cs = child_state(e, st);
    MathLayout n = parse_box(e, start, at, cs, depth + 1);
    MathLayout d = parse_box(e, after, end, cs, depth + 1);
    MathLayout f = make_fraction(e.ctx, std::move(n), std::move(d), st.size, kind == 0);
    // \choose adds parentheses and makes an INNER atom. \atop is the same fraction without a rule
    // and without parentheses.
    if (kind == 2)
      items.push_back(ord_item(make_delim(e.ctx, std::move(f), '(', ')', st.size), INNER));
    else
      items.push_back(ord_item(std::move(f)));
    return items;
  }
  // Font switches and style commands change this copy only. They last to the end of this list, and
  // groups parsed after them inherit the change.
  ParseState state = st;
  size_t i = start;
  // \not strikes through the atom after it.
  size_t negate_at = SIZE_MAX;
  while (i < end) {
    if (negate_at < items.size()) {
      Item& it = items[negate_at];
      it.box = make_negated(e.ctx, std::move(it.box), state.size);
      negate_at = SIZE_MAX;
    }
    const char32_t c = e.chars[i];
    // Spaces are ignored in math. All spacing comes from assemble and explicit space commands.
    if (c == U' ') {
      ++i;
    } else if (c == U'\\') {
      auto [name, next] = read_command(e, i);
      if (const auto style = font_switch(name)) {
        // TeX's old font switches: the style changes to the end of the group.
        state.style = *style;
        i = next;
      } else if (name == U"not") {
        negate_at = items.size();
        i = next;
      } else if (name == U"limits" || name == U"nolimits") {
        // Applies to the atom just before. It is ignored at the start of a list.
        if (!items.empty()) items.back().limits = name == U"limits" ? 1 : 0;
        i = next;
      } else if (name == U"displaystyle") {
        state.display = true;
        i = next;
      } else if (name == U"textstyle" || name == U"scriptstyle" ||
                 name == U"scriptscriptstyle") {
        state.display = false;
        i = next;
      } else {
        auto [item, after] = parse_command(e, i, end, state, depth);
        if (item) items.push_back(std::move(*item));
        // Always moves forward, even when a command reports no progress.
        i = std::max(after, i + 1);
      }
    } else if (c == U'{') {
      const size_t close = matching_brace(e, i + 1, end);
      // A group becomes one ORD atom whatever its content, so "{=}" gets no relation spacing.
      items.push_back(ord_item(parse_box(e, i + 1, close, state, depth + 1)));
      i = close < end ? close + 1 : end;
    } else if (c == U'^' || c == U'_' || c == U'\'') {
      i = parse_scripts(e, items, i, end, state, depth);
    } else {
      uint32_t cp = uint32_t(c);
      // ASCII '*' and '-' are drawn as the asterisk operator and the minus sign. Their class still
      // comes from the ASCII character, so both stay BIN.
      if (c == U'*') cp = 0x2217;
      else if (c == U'-') cp = 0x2212;
      items.push_back(ord_item(styled_glyph_box(e.ctx, cp, state.style, state.size),
                               char_class(c)));
      ++i;
    }
  }
  // A \not that was the last command in the list has nothing after it. It is drawn as a struck,
  // empty REL atom.
  if (negate_at < items.size()) {
    Item& it = items[negate_at];
    it.box = make_negated(e.ctx, std::move(it.box), state.size);
  } else if (negate_at != SIZE_MAX) {
    items.push_back(ord_item(make_negated(e.ctx, MathLayout{}, state.size), REL));
  }
  return items;
}

namespace {

std::u32string decode(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  // next_code_point advances `i` past each UTF-8 sequence it reads.
  for (size_t i = 0; i < s.size();) out += char32_t(next_code_point(s, i));
  return out;
}

MathLayout join_boxes(std::vector<MathLayout>&& boxes) {
  // A single box is returned as it is, keeping its own first and last glyph edges.
  if (boxes.size() == 1) return std::move(boxes[0]);
  MathLayout out;
  for (size_t i = 0; i < boxes.size(); ++i) append_right(out, std::move(boxes[i]), i == 0);
  return out;
}

}  // namespace

MathLayout build_layout(const MathFaces& faces, std::string_view text, float size,
                        std::vector<std::string>* unknown) {
  const FontData* bodies[4] = {&faces.body_regular, &faces.body_italic, &faces.body_bold,
                               &faces.body_bold_italic};
  // The body face is picked by the bold and italic flags, indexed as 2 × bold + italic, which is
  // the same layout as MathContext::body.
  const FontData& body = *bodies[2 * faces.bold + faces.italic];
  std::optional<MathFont> math;
  if (text.find('$') != std::string_view::npos) math = open_math_font(faces.math);
  // With no `$`, or with a math face that does not parse, the whole string is shaped as text,
  // dollar signs included.
  if (!math) return shaped_text_layout(body, faces.fallback, text, size);
  MathContext ctx{faces, std::move(*math), {}, {}, {}};
  if (faces.secondary) ctx.secondary = open_math_font(*faces.secondary);
  // All four body faces are opened, because text commands can pick a face other than the call's
  // own.
  for (int k = 0; k < 4; ++k) ctx.body[k] = open_math_font(*bodies[k]);
  ctx.symbol = open_math_font(faces.symbol);
  std::vector<MathLayout> boxes;
  for (auto& [is_math, seg] : split_segments(text)) {
    // Empty segments, such as the ends of "$x$", add no box.
    if (seg.empty()) continue;
    if (!is_math) {
      boxes.push_back(shaped_text_layout(body, faces.fallback, seg, size));
      continue;
    }
    // Each segment gets its own buffer, unknown-command list and bracket cache. Indexes from one
    // segment never apply to another.
    Engine e{ctx, decode(seg), {}};
    // A math segment starts at level 0, not in display style, with the call's own size.
    boxes.push_back(parse_box(e, 0, e.chars.size(), ParseState{0, 0, false, size}, 0));
    if (unknown)
      for (std::string& n : e.unknown) unknown->push_back(std::move(n));
  }
  if (boxes.empty()) return MathLayout{};
  return join_boxes(std::move(boxes));
}

}  // namespace tarnwick
