#include "math/parser.h"

#include <algorithm>
#include <unordered_map>

#include "math/tables.h"
#include "text/shape.h"

namespace tarnwick {

namespace {

// Nesting beyond this depth is drawn as its raw characters: hostile markup
// (10^4 nested groups) must not exhaust the stack, and real formulas stay
// far below it.
constexpr int MAX_DEPTH = 32;

enum class Kind : uint8_t {
  Symbol, BigOp, Function, Space, Frac, Binom, Sqrt, Left, Right, Begin, AccentCmd, Text,
  OperatorName, Style, TextColor, ColorBox,
};

struct Cmd {
  Kind kind;
  uint32_t cp = 0;
  uint8_t cls = ORD;  // class of a symbol, or the style of a style command
  float factor = 0;   // width of a space, in units of the size
  Accent accent = Accent::Hat;
};

struct Named {
  std::u32string_view name;
  uint32_t cp;
};

constexpr Named ORD_SYMBOLS[] = {
    {U"alpha", 0x3B1}, {U"beta", 0x3B2}, {U"gamma", 0x3B3}, {U"delta", 0x3B4},
    {U"epsilon", 0x3B5}, {U"varepsilon", 0x3B5}, {U"zeta", 0x3B6}, {U"eta", 0x3B7},
    {U"theta", 0x3B8}, {U"vartheta", 0x3D1}, {U"iota", 0x3B9}, {U"kappa", 0x3BA},
    {U"lambda", 0x3BB}, {U"mu", 0x3BC}, {U"nu", 0x3BD}, {U"xi", 0x3BE}, {U"omicron", 0x3BF},
    {U"pi", 0x3C0}, {U"varpi", 0x3D6}, {U"rho", 0x3C1}, {U"varrho", 0x3F1}, {U"sigma", 0x3C3},
    {U"varsigma", 0x3C2}, {U"tau", 0x3C4}, {U"upsilon", 0x3C5}, {U"phi", 0x3C6},
    {U"varphi", 0x3D5}, {U"chi", 0x3C7}, {U"psi", 0x3C8}, {U"omega", 0x3C9},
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
};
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
};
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
};
constexpr Named OPEN_SYMBOLS[] = {{U"lceil", 0x2308}, {U"lfloor", 0x230A}, {U"langle", 0x27E8}};
constexpr Named CLOSE_SYMBOLS[] = {{U"rceil", 0x2309}, {U"rfloor", 0x230B}, {U"rangle", 0x27E9}};
constexpr Named PUNCT_SYMBOLS[] = {{U"ldots", 0x2026}};
constexpr Named INNER_SYMBOLS[] = {
    {U"dots", 0x2026}, {U"cdots", 0x22EF}, {U"vdots", 0x22EE}, {U"ddots", 0x22F1}};
constexpr Named BIG_OPS[] = {
    {U"sum", 0x2211}, {U"prod", 0x220F}, {U"coprod", 0x2210}, {U"int", 0x222B},
    {U"iint", 0x222C}, {U"iiint", 0x222D}, {U"oint", 0x222E}, {U"bigcup", 0x22C3},
    {U"bigcap", 0x22C2}, {U"bigvee", 0x22C1}, {U"bigwedge", 0x22C0}, {U"bigoplus", 0x2A01},
    {U"bigotimes", 0x2A02}, {U"bigodot", 0x2A00}, {U"biguplus", 0x2A04},
    {U"bigsqcup", 0x2A06},
};
constexpr std::u32string_view FUNCTIONS[] = {
    U"ln", U"lg", U"Pr", U"sin", U"cos", U"tan", U"cot", U"sec", U"csc", U"log", U"exp",
    U"lim", U"max", U"min", U"sup", U"inf", U"det", U"gcd", U"deg", U"dim", U"hom", U"ker",
    U"arg", U"sinh", U"cosh", U"tanh", U"coth", U"limsup", U"liminf", U"arcsin", U"arccos",
    U"arctan", U"argmax", U"argmin",
};

using CommandTable = std::unordered_map<std::u32string_view, Cmd>;

const CommandTable& commands() {
  static const CommandTable table = [] {
    CommandTable t;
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
    const std::pair<std::u32string_view, float> spaces[] = {
        {U",", 0.16667f}, {U":", 0.22222f}, {U";", 0.27778f}, {U" ", 0.25f},
        {U"!", -0.16667f}, {U"quad", 1.0f}, {U"qquad", 2.0f}};
    for (auto [name, f] : spaces) t.emplace(name, Cmd{Kind::Space, 0, ORD, f});
    t.emplace(U"frac", Cmd{Kind::Frac});
    t.emplace(U"tfrac", Cmd{Kind::Frac});
    t.emplace(U"dfrac", Cmd{Kind::Frac});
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
        {U"overline", Accent::Overline}};
    for (auto [name, a] : accents) t.emplace(name, Cmd{Kind::AccentCmd, 0, ORD, 0, a});
    t.emplace(U"text", Cmd{Kind::Text});
    t.emplace(U"operatorname", Cmd{Kind::OperatorName, 0, OP});
    const std::pair<std::u32string_view, uint8_t> styles[] = {
        {U"mathrm", STYLE_RM},   {U"mathbf", STYLE_BF},     {U"mathit", STYLE_IT},
        {U"mathbfit", STYLE_BFIT}, {U"mathbb", STYLE_BB},   {U"mathcal", STYLE_CAL},
        {U"mathscr", STYLE_CAL}, {U"mathfrak", STYLE_FRAK}, {U"mathsf", STYLE_SF},
        {U"mathsfbf", STYLE_SFBF}, {U"mathtt", STYLE_TT}};
    for (auto [name, st] : styles) t.emplace(name, Cmd{Kind::Style, 0, st});
    t.emplace(U"textcolor", Cmd{Kind::TextColor});
    t.emplace(U"colorbox", Cmd{Kind::ColorBox});
    return t;
  }();
  return table;
}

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
      if (depth == 0) return {i, std::min(next, end)};
      --depth;
    }
    i = std::max(next, i + 1);
  }
  return {end, end};
}

std::string utf8(std::u32string_view s) {
  std::string out;
  for (char32_t c : s) out += encode_utf8(uint32_t(c));
  return out;
}

MathLayout parse_box(Engine& e, size_t start, size_t end, const ParseState& st, int depth) {
  return assemble(parse_items(e, start, end, st, depth), st.level, st.size);
}

Item ord_item(MathLayout&& box, uint8_t cls = ORD) {
  Item it;
  it.box = std::move(box);
  it.cls = cls;
  return it;
}

ParseState child_state(const Engine& e, const ParseState& st) {
  return ParseState{st.style, std::min(st.level + 1, 2), false,
                    script_size(e.ctx, st.size, st.level)};
}

// Scripts on the last item: one argument per sign, a second of the other
// sign if it follows; a third sign starts a new script on the result.
size_t parse_scripts(Engine& e, std::vector<Item>& items, size_t i, size_t end,
                     const ParseState& st, int depth) {
  Item nucleus;
  if (!items.empty()) {
    nucleus = std::move(items.back());
    items.pop_back();
  }
  const ParseState cs = child_state(e, st);
  std::optional<MathLayout> sup, sub;
  for (;;) {
    const bool is_sup = e.chars[i] == U'^';
    const Arg a = read_arg(e, i + 1, end);
    (is_sup ? sup : sub) = parse_box(e, a.start, a.end, cs, depth + 1);
    i = a.next;
    const size_t j = skip_spaces(e, i, end);
    if (j < end && ((e.chars[j] == U'^' && !sup) || (e.chars[j] == U'_' && !sub))) {
      i = j;
      continue;
    }
    break;
  }
  const bool as_limits =
      nucleus.cls == OP && (nucleus.limits == 1 || (nucleus.limits == 2 && st.display));
  Item out;
  out.cls = nucleus.cls;
  out.box = as_limits
                ? limit_scripts(e.ctx, std::move(nucleus.box), std::move(sup), std::move(sub),
                                st.size)
                : side_scripts(e.ctx, std::move(nucleus.box), std::move(sup), std::move(sub),
                               st.size);
  items.push_back(std::move(out));
  return i;
}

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

std::pair<std::u32string_view, size_t> read_command(const Engine& e, size_t backslash) {
  const std::u32string_view s = e.chars;
  const size_t start = backslash + 1;
  if (start >= s.size()) return {std::u32string_view(), s.size()};
  size_t i = start;
  while (i < s.size() && is_ascii_letter(s[i])) ++i;
  if (i == start) ++i;
  return {s.substr(start, i - start), i};
}

Arg read_arg(const Engine& e, size_t start, size_t end) {
  size_t i = skip_spaces(e, start, end);
  if (i >= end) return {end, end, end};
  const char32_t c = e.chars[i];
  if (c == U'{') {
    const size_t close = matching_brace(e, i + 1, end);
    return {i + 1, close, close < end ? close + 1 : end};
  }
  if (c == U'\\') {
    const size_t next = std::min(read_command(e, i).second, end);
    return {i, next, next};
  }
  return {i, i + 1, i + 1};
}

std::pair<uint32_t, size_t> read_delim(const Engine& e, size_t start, size_t end) {
  const size_t i = skip_spaces(e, start, end);
  if (i >= end) return {NULL_DELIMITER, end};
  if (e.chars[i] == U'\\') {
    auto [name, next] = read_command(e, i);
    return {delimiter(name).value_or(NULL_DELIMITER), std::min(next, end)};
  }
  const std::u32string_view one(&e.chars[i], 1);
  return {delimiter(one).value_or(uint32_t(e.chars[i])), i + 1};
}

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
    for (size_t i = 0; i < t.size() / 2; ++i) *ch[i] = uint8_t(16 * d[2 * i] + d[2 * i + 1]);
  }
  return out;
}

namespace {

std::pair<std::optional<Item>, size_t> parse_command(Engine& e, size_t at, size_t end,
                                                     const ParseState& st, int depth) {
  auto [name, after] = read_command(e, at);
  after = std::min(after, end);
  const CommandTable& table = commands();
  const auto it = table.find(name);
  const float size = st.size;
  if (it == table.end()) {
    e.unknown.push_back(utf8(name));
    return {ord_item(upright_run(e.ctx, name, size)), after};
  }
  const Cmd& cmd = it->second;
  switch (cmd.kind) {
    case Kind::Symbol:
      return {ord_item(styled_glyph_box(e.ctx, cmd.cp, st.style, size), cmd.cls), after};
    case Kind::BigOp: {
      Item item = ord_item(op_glyph(e.ctx, cmd.cp, size, st.display), OP);
      item.limits = (cmd.cp >= 0x222B && cmd.cp <= 0x2230) ? 0 : 2;
      return {std::move(item), after};
    }
    case Kind::Function:
      return {ord_item(upright_run(e.ctx, name, size), OP), after};
    case Kind::Space: {
      Item item;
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
          const ParseState ds{st.style, 2, false,
                              script_size(e.ctx, st.size, st.level < 2 ? 1 : 2)};
          degree = parse_box(e, i + 1, close, ds, depth + 1);
          i = close + 1;
        } else {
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
      auto [body_end, right_name_end] = find_closing(e, i, end, U"left", U"right");
      uint32_t right = NULL_DELIMITER;
      size_t next = end;
      if (body_end < end) std::tie(right, next) = read_delim(e, right_name_end, end);
      MathLayout body = parse_box(e, i, body_end, st, depth + 1);
      return {ord_item(make_delim(e.ctx, std::move(body), left, right, size), INNER), next};
    }
    case Kind::Right:
      return {std::nullopt, read_delim(e, after, end).second};
    case Kind::Begin: {
      const Arg a = read_arg(e, after, end);
      const std::u32string_view env(e.chars.data() + a.start, a.end - a.start);
      auto [body_end, end_name_end] = find_closing(e, a.next, end, U"begin", U"end");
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
      return {ord_item(text_run(e.ctx, utf8(raw), size)), a.next};
    }
    case Kind::OperatorName: {
      const Arg a = read_arg(e, after, end);
      const std::u32string_view raw(e.chars.data() + a.start, a.end - a.start);
      return {ord_item(upright_run(e.ctx, raw, size), OP), a.next};
    }
    case Kind::Style: {
      const Arg a = read_arg(e, after, end);
      ParseState s2 = st;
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
      if (color) {
        if (cmd.kind == Kind::TextColor) apply_color(box, *color);
        else color_box(box, *color, size);
      }
      return {ord_item(std::move(box)), x.next};
    }
  }
  return {std::nullopt, after};
}

}  // namespace

std::vector<Item> parse_items(Engine& e, size_t start, size_t end, const ParseState& st,
                              int depth) {
  std::vector<Item> items;
  end = std::min(end, e.chars.size());
  if (depth > MAX_DEPTH) {
    // Too deep to parse: shown as plain text, one run however long.
    if (start < end)
      items.push_back(ord_item(text_run(
          e.ctx, utf8(std::u32string_view(e.chars.data() + start, end - start)), st.size)));
    return items;
  }
  ParseState state = st;
  size_t i = start;
  while (i < end) {
    const char32_t c = e.chars[i];
    if (c == U' ') {
      ++i;
    } else if (c == U'\\') {
      auto [name, next] = read_command(e, i);
      if (name == U"limits" || name == U"nolimits") {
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
        i = std::max(after, i + 1);
      }
    } else if (c == U'{') {
      const size_t close = matching_brace(e, i + 1, end);
      items.push_back(ord_item(parse_box(e, i + 1, close, state, depth + 1)));
      i = close < end ? close + 1 : end;
    } else if (c == U'^' || c == U'_') {
      i = parse_scripts(e, items, i, end, state, depth);
    } else {
      uint32_t cp = uint32_t(c);
      if (c == U'*') cp = 0x2217;
      else if (c == U'-') cp = 0x2212;
      items.push_back(ord_item(styled_glyph_box(e.ctx, cp, state.style, state.size),
                               char_class(c)));
      ++i;
    }
  }
  return items;
}

namespace {

std::u32string decode(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) out += char32_t(next_code_point(s, i));
  return out;
}

MathLayout join_boxes(std::vector<MathLayout>&& boxes) {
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
  const FontData& body = *bodies[2 * faces.bold + faces.italic];
  std::optional<MathFont> math;
  if (text.find('$') != std::string_view::npos) math = open_math_font(faces.math);
  if (!math) return shaped_text_layout(body, faces.fallback, text, size);
  MathContext ctx{faces, std::move(*math), {}, {}, {}};
  if (faces.secondary) ctx.secondary = open_math_font(*faces.secondary);
  for (int k = 0; k < 4; ++k) ctx.body[k] = open_math_font(*bodies[k]);
  ctx.symbol = open_math_font(faces.symbol);
  std::vector<MathLayout> boxes;
  for (auto& [is_math, seg] : split_segments(text)) {
    if (seg.empty()) continue;
    if (!is_math) {
      boxes.push_back(shaped_text_layout(body, faces.fallback, seg, size));
      continue;
    }
    Engine e{ctx, decode(seg), {}};
    boxes.push_back(parse_box(e, 0, e.chars.size(), ParseState{0, 0, false, size}, 0));
    if (unknown)
      for (std::string& n : e.unknown) unknown->push_back(std::move(n));
  }
  if (boxes.empty()) return MathLayout{};
  return join_boxes(std::move(boxes));
}

}  // namespace tarnwick
