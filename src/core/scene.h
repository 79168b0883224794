// The display-list model shared by every output. Plain data; builders append
// through push_node, renderers only read. Units are points, y downward.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tarnwick {

struct Point {
  double x = 0.0;
  double y = 0.0;
  bool operator==(const Point&) const = default;
};

// Straight (not premultiplied) alpha; 255 is opaque.
struct Color {
  uint8_t r = 0, g = 0, b = 0, a = 255;
  bool operator==(const Color&) const = default;
};

// Path geometry stored as verbs plus a flat point array: a 10^6-point line
// costs 17 bytes per vertex instead of a fat variant per element.
enum class PathVerb : uint8_t { MoveTo, LineTo, QuadTo, CubicTo, ClosePath };

// Number of points each verb consumes from Path::points.
constexpr int verb_points(PathVerb v) {
  switch (v) {
    case PathVerb::MoveTo:
    case PathVerb::LineTo:
      return 1;
    case PathVerb::QuadTo:
      return 2;
    case PathVerb::CubicTo:
      return 3;
    case PathVerb::ClosePath:
      return 0;
  }
  return 0;
}

struct Path {
  std::vector<PathVerb> verbs;
  std::vector<Point> points;

  void move_to(Point p) {
    verbs.push_back(PathVerb::MoveTo);
    points.push_back(p);
  }
  void line_to(Point p) {
    verbs.push_back(PathVerb::LineTo);
    points.push_back(p);
  }
  void quad_to(Point c, Point p) {
    verbs.push_back(PathVerb::QuadTo);
    points.push_back(c);
    points.push_back(p);
  }
  void cubic_to(Point c1, Point c2, Point p) {
    verbs.push_back(PathVerb::CubicTo);
    points.push_back(c1);
    points.push_back(c2);
    points.push_back(p);
  }
  void close() { verbs.push_back(PathVerb::ClosePath); }
  void reserve(size_t n_verbs, size_t n_points) {
    verbs.reserve(n_verbs);
    points.reserve(n_points);
  }
  bool empty() const { return verbs.empty(); }
  bool operator==(const Path&) const = default;
};

// Calls fn(verb, const Point* pts) for each element, pts pointing at the
// verb's points (nullptr for ClosePath).
template <typename Fn>
void for_each_element(const Path& path, Fn&& fn) {
  size_t k = 0;
  for (PathVerb v : path.verbs) {
    const int n = verb_points(v);
    fn(v, n ? &path.points[k] : nullptr);
    k += n;
  }
}

enum class CapStyle : uint8_t { Butt, Round, Square };
enum class JoinStyle : uint8_t { Miter, Round, Bevel };
enum class FillMode : uint8_t { NonZero, EvenOdd };

struct StrokeStyle {
  std::optional<std::vector<float>> dash;  // on/off lengths starting with "on"
  double width = 1.0;
  Color color;
  CapStyle cap = CapStyle::Butt;
  JoinStyle join = JoinStyle::Round;
  bool operator==(const StrokeStyle&) const = default;
};

struct PathNode {
  Path elements;
  std::optional<StrokeStyle> stroke;
  std::optional<Color> fill;
  FillMode fill_rule = FillMode::NonZero;
};

using SharedBytes = std::shared_ptr<const std::vector<uint8_t>>;

// A complete font file plus a face index. Faces are identified by the
// buffer's address: the registry never hands out two indices over one buffer.
struct FontData {
  SharedBytes bytes;
  uint32_t index = 0;
  const void* id() const { return bytes.get(); }
};

struct PositionedGlyph {
  float x = 0, y = 0;  // origin relative to the node, y downward, points
  float advance = 0;
  uint32_t cluster = 0;  // UTF-8 byte offset in the run's text
  uint16_t id = 0;
};

struct GlyphRun {
  std::vector<PositionedGlyph> glyphs;
  std::string text;
  FontData font;
  float size = 0;
};

struct TextNode {
  std::vector<GlyphRun> runs;
  double x = 0, y = 0;
  Color color;
};

using Lut = std::array<uint8_t, 1024>;

struct ImageData {
  SharedBytes pixels;  // RGBA8 straight alpha, top row first
  std::shared_ptr<const std::vector<float>> field;  // normalized values, NaN = transparent
  std::shared_ptr<const Lut> lut;  // present exactly when field is
  uint32_t width = 0, height = 0;
  // width * height fits in 64 bits but times 4 may not: compare in pixels.
  bool malformed() const {
    return !pixels || pixels->size() % 4 != 0 ||
           pixels->size() / 4 != uint64_t(width) * uint64_t(height);
  }
};

struct ImageNode {
  ImageData image;
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // normalized: x0 <= x1, y0 <= y1
};

struct MarkersNode {
  Path template_path;  // outline centred on (0, 0)
  std::vector<Point> positions;
  std::optional<std::vector<Color>> colors;  // per-marker fill, parallel to positions
  std::optional<StrokeStyle> stroke;
  std::optional<Color> fill;
  FillMode fill_rule = FillMode::NonZero;
};

struct ClipPath {
  Path path;
  FillMode fill_rule = FillMode::NonZero;
};

// Maps (x, y) to (a*x + c*y + e, b*x + d*y + f).
struct Affine {
  double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;

  Point apply(Point p) const { return {a * p.x + c * p.y + e, b * p.x + d * p.y + f}; }
  // this ∘ inner: first inner, then this.
  Affine then_inner(const Affine& m) const {
    return {a * m.a + c * m.b, b * m.a + d * m.b, a * m.c + c * m.d,
            b * m.c + d * m.d, a * m.e + c * m.f + e, b * m.e + d * m.f + f};
  }
  static Affine scale(double s) { return {s, 0, 0, s, 0, 0}; }
  bool operator==(const Affine&) const = default;
};

struct Node;

// Tears a node list down level by level (core/walk.cpp); groups nest as deep
// as user code makes them, so destruction never recurses through them.
void dismantle_nodes(std::vector<Node>& nodes) noexcept;

struct Group {
  std::vector<Node> children;
  std::optional<ClipPath> clip;
  Affine transform;
  float opacity = 1.0f;

  Group() = default;
  Group(Group&&) noexcept = default;
  Group& operator=(Group&& o) noexcept {
    if (this != &o) {
      dismantle_nodes(children);
      children = std::move(o.children);
      clip = std::move(o.clip);
      transform = o.transform;
      opacity = o.opacity;
    }
    return *this;
  }
  // Copies recurse as deep as the nesting: for tests and small scenes only.
  Group(const Group&) = default;
  Group& operator=(const Group&) = default;
  ~Group() { dismantle_nodes(children); }
};

// Kinds in a fixed order: path, text, image, markers, group.
struct Node {
  std::variant<PathNode, TextNode, ImageNode, MarkersNode, Group> v;
};

struct Scene {
  double width = 0, height = 0;
  std::vector<Node> nodes;  // the root list, drawn by renderers
  std::vector<Group> stack;  // open groups, outermost first; never drawn
};

}  // namespace tarnwick
