/*
 * Turns SVG text into one list of figures and strokes that list onto a canvas. A scanner hands out
 * opening tags one at a time; the first must be the root, which sets the view box and stroke
 * width, and each later tag goes to the reader for its shape. The shape readers take their numbers
 * through one tolerant number reader and write through a figure builder, which tracks the current
 * point and appends to the shared geometry. The first error ends the parse and drops what was read
 * so far. Painting needs only the finished geometry, not the text.
 */
#include "kc/ui-icons/svg_icon.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <numbers>
#include <optional>
#include <utility>

#include <fmt/format.h>

namespace kc::ui_icons {

using ui::Point;

namespace {

constexpr double kPi = std::numbers::pi;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// One tag of the markup: its name and attributes; closing tags, comments and
// declarations are skipped by the scanner and never reach the shape reader.
struct Tag {
  // The name, keys and values are views into the scanned text, which must outlive the tag. Values
  // are kept raw, with no entity decoding.
  std::string_view name;
  std::vector<std::pair<std::string_view, std::string_view>> attributes;

  // Tells a missing attribute (nullopt) from one that is present but empty. If a key is repeated,
  // the first one wins.
  [[nodiscard]] std::optional<std::string_view> attribute(std::string_view key) const {
    for (const auto& [k, v] : attributes) {
      if (k == key) return v;
    }
    return std::nullopt;
  }
};

// Walks the text by a single position that moves forward only. It does not match closing tags with
// opening ones, so nesting is not checked.
class MarkupScanner {
public:
  explicit MarkupScanner(std::string_view text) : text_(text) {}

  // The next opening (or self-closing) tag; nullopt at the end; an error for broken markup.
  std::expected<std::optional<Tag>, SvgError> next() {
    for (;;) {
      const std::size_t open = text_.find('<', pos_);
      if (open == std::string_view::npos) return std::nullopt;
      pos_ = open + 1;
      // Comments are tested before the general '!' case because they may contain '>': "<!-- a > b
      // -->" has to end at "-->", not at the first '>'.
      if (text_.substr(pos_).starts_with("!--")) {
        const std::size_t end = text_.find("-->", pos_);
        if (end == std::string_view::npos) return std::unexpected(SvgError{"unterminated comment"});
        pos_ = end + 3;
        continue;
      }
      if (pos_ < text_.size() && (text_[pos_] == '/' || text_[pos_] == '?' || text_[pos_] == '!')) {
        const std::size_t end = text_.find('>', pos_);
        if (end == std::string_view::npos) return std::unexpected(SvgError{"unterminated tag"});
        pos_ = end + 1;
        continue;
      }
      return read_tag();
    }
  }

private:
  // Expects the position just past '<' and, on success, leaves it just past the tag's '>' so that
  // next() can search on from there.
  std::expected<std::optional<Tag>, SvgError> read_tag() {
    Tag tag;
    const std::size_t name_start = pos_;
    while (pos_ < text_.size() && !is_space(text_[pos_]) && text_[pos_] != '>' && text_[pos_] != '/') ++pos_;
    tag.name = text_.substr(name_start, pos_ - name_start);
    if (tag.name.empty()) return std::unexpected(SvgError{fmt::format("empty tag name at byte {}", name_start)});
    for (;;) {
      while (pos_ < text_.size() && is_space(text_[pos_])) ++pos_;
      if (pos_ >= text_.size()) return std::unexpected(SvgError{fmt::format("unterminated <{}>", tag.name)});
      if (text_[pos_] == '>') {
        ++pos_;
        return tag;
      }
      // Tested before a key is read, or the slash of "/>" would be taken for the start of an
      // attribute name.
      if (text_.substr(pos_).starts_with("/>")) {
        pos_ += 2;
        return tag;
      }
      const std::size_t key_start = pos_;
      while (pos_ < text_.size() && text_[pos_] != '=' && !is_space(text_[pos_]) && text_[pos_] != '>') ++pos_;
      const std::string_view key = text_.substr(key_start, pos_ - key_start);
      while (pos_ < text_.size() && is_space(text_[pos_])) ++pos_;
      if (pos_ >= text_.size() || text_[pos_] != '=') {
        return std::unexpected(SvgError{fmt::format("attribute {} of <{}> has no value", key, tag.name)});
      }
      ++pos_;
      while (pos_ < text_.size() && is_space(text_[pos_])) ++pos_;
      if (pos_ >= text_.size() || (text_[pos_] != '"' && text_[pos_] != '\'')) {
        return std::unexpected(SvgError{fmt::format("attribute {} of <{}> is not quoted", key, tag.name)});
      }
      const char quote = text_[pos_++];
      // Only the quote that opened the value ends it, so the value may hold '>', '/' or the other
      // kind of quote.
      const std::size_t end = text_.find(quote, pos_);
      if (end == std::string_view::npos) {
        return std::unexpected(SvgError{fmt::format("attribute {} of <{}> is not closed", key, tag.name)});
      }
      tag.attributes.emplace_back(key, text_.substr(pos_, end - pos_));
      pos_ = end + 1;
    }
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

// Numbers of path data and attribute lists: SVG lets them run together
// ("1.73-3", ".5.5"), so each one ends where the next one visibly starts.
class NumberReader {
public:
  explicit NumberReader(std::string_view text) : text_(text) {}

  void skip_separators() {
    while (pos_ < text_.size() && (is_space(text_[pos_]) || text_[pos_] == ',')) ++pos_;
  }
  // Moves past separators before it looks, so trailing blanks or commas count as the end. This is
  // why the two queries are not const.
  [[nodiscard]] bool at_end() {
    skip_separators();
    return pos_ >= text_.size();
  }
  // Looks at the first character only. A lone "-" passes here and is then refused by number().
  [[nodiscard]] bool at_number() {
    skip_separators();
    if (pos_ >= text_.size()) return false;
    const char c = text_[pos_];
    return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.';
  }
  [[nodiscard]] char peek() const { return text_[pos_]; }
  // Does no bounds check: call it only after at_end() has returned false.
  char take() { return text_[pos_++]; }
  [[nodiscard]] std::size_t position() const { return pos_; }

  // Finds the extent of the number by hand, then lets from_chars convert exactly that token.
  // "1.73-3" gives 1.73 and then -3, because a sign is accepted only at the start or after an
  // exponent mark; ".5.5" gives 0.5 twice, because a second point ends the token. On failure the
  // position goes back to the token's start, so error messages point at it.
  std::optional<double> number() {
    skip_separators();
    const std::size_t start = pos_;
    if (pos_ < text_.size() && (text_[pos_] == '-' || text_[pos_] == '+')) ++pos_;
    bool digits = false;
    while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_, digits = true;
    if (pos_ < text_.size() && text_[pos_] == '.') {
      ++pos_;
      while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_, digits = true;
    }
    // Digits on either side of the point are enough, so "5." and ".5" both pass, while "-" and "."
    // do not.
    if (!digits) {
      pos_ = start;
      return std::nullopt;
    }
    // The exponent is taken only when a digit follows it. In "2em" the number is 2 and the
    // position stays on the 'e'.
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
      std::size_t e = pos_ + 1;
      if (e < text_.size() && (text_[e] == '-' || text_[e] == '+')) ++e;
      if (e < text_.size() && text_[e] >= '0' && text_[e] <= '9') {
        pos_ = e;
        while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
      }
    }
    std::string_view token = text_.substr(start, pos_ - start);
    // from_chars accepts a leading minus but not a leading plus.
    if (token.front() == '+') token.remove_prefix(1);
    double value = 0;
    const auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
    // Also catches a value out of double's range, such as "1e999", which is refused rather than
    // clamped.
    if (ec != std::errc{} || end != token.data() + token.size()) {
      pos_ = start;
      return std::nullopt;
    }
    return value;
  }

  // An arc flag is a single 0 or 1 and may touch the next number ("a1 1 0 01.5 2").
  std::optional<bool> flag() {
    // number() cannot be used for flags: in "01.5" it would read 1.5 at once, where the flags are
    // 0 and 1 and the next coordinate is .5.
    skip_separators();
    if (pos_ < text_.size() && (text_[pos_] == '0' || text_[pos_] == '1')) return text_[pos_++] == '1';
    return std::nullopt;
  }

private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

// Builds the figures, and knows whether the current one is open.
class FigureBuilder {
public:
  explicit FigureBuilder(IconGeometry& out) : out_(out) {}

  // Remembers the figure's start as well as the current point, since close() returns there.
  void move_to(Point p) {
    out_.path.move_to(p);
    start_ = current_ = p;
    open_ = true;
  }
  void line_to(Point p) {
    ensure_open();
    out_.path.line_to(p);
    current_ = p;
  }
  void cubic_to(Point c1, Point c2, Point p) {
    ensure_open();
    out_.path.cubic_to(c1, c2, p);
    current_ = p;
  }
  void arc_to(float rx, float ry, float rotation, bool large, bool sweep, Point p) {
    // Has to come before the arc is appended: append_svg_arc adds only lines and cubics and relies
    // on a figure that is already open at current_.
    ensure_open();
    append_svg_arc(out_.path, current_, rx, ry, rotation, large, sweep, p);
    current_ = p;
  }
  void close() {
    // A second Z in a row adds nothing, as the figure is no longer open.
    if (open_) out_.path.close();
    open_ = false;
    // After Z the current point is the figure's start, so relative commands count from there. "M2
    // 2 L4 2 Z l0 3" opens a new figure at (2, 2) and draws to (2, 5).
    current_ = start_;
  }
  [[nodiscard]] Point current() const { return current_; }

private:
  // A drawing command right after Z starts a new figure at the closed one's start.
  void ensure_open() {
    if (!open_) move_to(current_);
  }

  IconGeometry& out_;
  Point start_{};
  Point current_{};
  bool open_ = false;
};

// Each pass of the loop runs one command with one set of arguments. The command is kept between
// passes, so numbers that follow without a new letter repeat it: "M1 2 3 4" moves to (1, 2) and
// then draws a line to (3, 4).
std::expected<void, SvgError> read_path_data(std::string_view d, IconGeometry& out) {
  NumberReader in(d);
  FigureBuilder figure(out);
  char command = 0;
  const auto fail = [&](std::string_view what) {
    return std::unexpected(SvgError{fmt::format("path data: {} at byte {} of \"{}\"", what, in.position(), d)});
  };
  while (!in.at_end()) {
    if (!in.at_number()) {
      // Anything that cannot start a number is taken as a command letter; the switch refuses the
      // ones it does not know.
      command = in.take();
    } else if (command == 0) {
      return fail("number before the first command");
    } else if (command == 'M') {
      command = 'L';  // further pairs after a move are lines
    } else if (command == 'm') {
      command = 'l';
    } else if (command == 'Z' || command == 'z') {
      // Z takes no arguments, so repeating it would consume nothing and the loop would never end.
      return fail("number after Z");
    }
    const bool relative = command >= 'a' && command <= 'z';
    // Fixed before the arguments are read, so all three points of a relative cubic count from the
    // point where the command began, not from one another.
    const Point base = relative ? figure.current() : Point{};
    const auto coordinate = [&](float origin) -> std::optional<float> {
      const auto v = in.number();
      if (!v) return std::nullopt;
      return static_cast<float>(*v) + origin;
    };
    const auto point = [&]() -> std::optional<Point> {
      const auto x = coordinate(base.x);
      // Read only if x was found, so that a failure leaves the position at the first bad number.
      const auto y = x ? coordinate(base.y) : std::nullopt;
      if (!y) return std::nullopt;
      return Point{*x, *y};
    };
    switch (command) {
      case 'M':
      case 'm': {
        const auto p = point();
        if (!p) return fail("bad move");
        figure.move_to(*p);
        break;
      }
      case 'L':
      case 'l': {
        const auto p = point();
        if (!p) return fail("bad line");
        figure.line_to(*p);
        break;
      }
      case 'H':
      case 'h': {
        const auto x = coordinate(base.x);
        if (!x) return fail("bad horizontal line");
        // Only x comes from the data; y is the current point's in both the absolute and the
        // relative form.
        figure.line_to({*x, figure.current().y});
        break;
      }
      case 'V':
      case 'v': {
        const auto y = coordinate(base.y);
        if (!y) return fail("bad vertical line");
        figure.line_to({figure.current().x, *y});
        break;
      }
      case 'C':
      case 'c': {
        const auto c1 = point();
        const auto c2 = c1 ? point() : std::nullopt;
        const auto p = c2 ? point() : std::nullopt;
        if (!p) return fail("bad cubic");
        figure.cubic_to(*c1, *c2, *p);
        break;
      }
      case 'A':
      case 'a': {
        // The radii and the rotation are plain sizes and never get the base added, even for 'a';
        // only the end point is relative. Each value is read only if the one before it succeeded.
        const auto rx = in.number();
        const auto ry = rx ? in.number() : std::nullopt;
        const auto rotation = ry ? in.number() : std::nullopt;
        const auto large = rotation ? in.flag() : std::nullopt;
        const auto sweep = large ? in.flag() : std::nullopt;
        const auto p = sweep ? point() : std::nullopt;
        if (!p) return fail("bad arc");
        figure.arc_to(static_cast<float>(*rx), static_cast<float>(*ry), static_cast<float>(*rotation), *large, *sweep,
                      *p);
        break;
      }
      case 'Z':
      case 'z': figure.close(); break;
      default: return fail(fmt::format("unsupported command '{}'", command));
    }
  }
  return {};
}

// The fallback serves only a missing attribute; without one, the attribute is required. A value
// that is present but malformed is an error even when a fallback exists.
std::expected<float, SvgError> number_attribute(const Tag& tag, std::string_view key, std::optional<float> fallback) {
  const auto text = tag.attribute(key);
  if (!text) {
    if (fallback) return *fallback;
    return std::unexpected(SvgError{fmt::format("<{}> lacks {}", tag.name, key)});
  }
  NumberReader in(*text);
  const auto v = in.number();
  // The whole value must be one number, so "24px" is refused instead of being read as 24.
  if (!v || !in.at_end())
    return std::unexpected(SvgError{fmt::format("<{}> has a bad {}: \"{}\"", tag.name, key, *text)});
  return static_cast<float>(*v);
}

// Draws the outline as one closed figure, starting on the top edge and going right, down, left and
// up.
std::expected<void, SvgError> read_rect(const Tag& tag, IconGeometry& out) {
  const auto x = number_attribute(tag, "x", 0.0f);
  const auto y = number_attribute(tag, "y", 0.0f);
  const auto w = number_attribute(tag, "width", std::nullopt);
  const auto h = number_attribute(tag, "height", std::nullopt);
  for (const auto* v : {&x, &y, &w, &h}) {
    if (!*v) return std::unexpected(v->error());
  }
  // As in SVG, a missing corner radius takes the other one's value.
  const auto rx_given =
      tag.attribute("rx") ? number_attribute(tag, "rx", std::nullopt) : std::expected<float, SvgError>{-1};
  const auto ry_given =
      tag.attribute("ry") ? number_attribute(tag, "ry", std::nullopt) : std::expected<float, SvgError>{-1};
  if (!rx_given) return std::unexpected(rx_given.error());
  if (!ry_given) return std::unexpected(ry_given.error());
  // -1 stands for a radius that was not given, and a negative one in the markup is handled alike.
  // With rx="2" and no ry, both become 2; with neither, both become 0 and the corners are square.
  float rx = *rx_given >= 0 ? *rx_given : std::max(0.0f, *ry_given);
  float ry = *ry_given >= 0 ? *ry_given : std::max(0.0f, *rx_given);
  // A radius may take up at most half its side, or opposite corners would overlap: rx 3 on a width
  // of 4 becomes 2, which leaves no straight part along the top.
  rx = std::min(rx, *w / 2);
  ry = std::min(ry, *h / 2);
  FigureBuilder figure(out);
  const float left = *x, top = *y, right = *x + *w, bottom = *y + *h;
  if (rx <= 0 || ry <= 0) {
    figure.move_to({left, top});
    figure.line_to({right, top});
    figure.line_to({right, bottom});
    figure.line_to({left, bottom});
  } else {
    figure.move_to({left + rx, top});
    figure.line_to({right - rx, top});
    // Sweep is on for each corner because the outline runs clockwise with y pointing down, so the
    // arcs bulge outwards. For x 3, y 3, width 7 and radius 1, this one goes from (9, 3) to (10,
    // 4).
    figure.arc_to(rx, ry, 0, false, true, {right, top + ry});
    figure.line_to({right, bottom - ry});
    figure.arc_to(rx, ry, 0, false, true, {right - rx, bottom});
    figure.line_to({left + rx, bottom});
    figure.arc_to(rx, ry, 0, false, true, {left, bottom - ry});
    figure.line_to({left, top + ry});
    figure.arc_to(rx, ry, 0, false, true, {left + rx, top});
  }
  figure.close();
  return {};
}

std::expected<void, SvgError> read_circle(const Tag& tag, IconGeometry& out) {
  const auto cx = number_attribute(tag, "cx", 0.0f);
  const auto cy = number_attribute(tag, "cy", 0.0f);
  const auto r = number_attribute(tag, "r", std::nullopt);
  for (const auto* v : {&cx, &cy, &r}) {
    if (!*v) return std::unexpected(v->error());
  }
  // Draws nothing and is not an error.
  if (*r <= 0) return {};
  FigureBuilder figure(out);
  figure.move_to({*cx + *r, *cy});
  // Two half turns, because one arc that ends where it starts would add nothing. With cx 12, cy 12
  // and r 10 it runs from (22, 12) to (2, 12) and back.
  figure.arc_to(*r, *r, 0, false, true, {*cx - *r, *cy});
  figure.arc_to(*r, *r, 0, false, true, {*cx + *r, *cy});
  figure.close();
  return {};
}

// What the root leaves out keeps the defaults of IconGeometry, so a root without a viewBox gets 0
// 0 24 24.
std::expected<void, SvgError> read_root(const Tag& tag, IconGeometry& out) {
  if (const auto view_box = tag.attribute("viewBox")) {
    NumberReader in(*view_box);
    const auto x = in.number(), y = in.number(), w = in.number(), h = in.number();
    // Both sizes must be above zero because paint_icon divides by the larger one.
    if (!x || !y || !w || !h || !in.at_end() || *w <= 0 || *h <= 0) {
      return std::unexpected(SvgError{fmt::format("bad viewBox \"{}\"", *view_box)});
    }
    out.view_box = {static_cast<float>(*x), static_cast<float>(*y), static_cast<float>(*w), static_cast<float>(*h)};
  }
  const auto stroke_width = number_attribute(tag, "stroke-width", out.stroke_width);
  if (!stroke_width) return std::unexpected(stroke_width.error());
  out.stroke_width = *stroke_width;
  return {};
}

}  // namespace

void append_svg_arc(ui::Path& path, Point from, float rx_in, float ry_in, float x_rotation_degrees, bool large_arc,
                    bool sweep, Point to) {
  // Equal end points leave the half chord at zero, and the division by den below would then be 0 /
  // 0.
  if (from == to) return;
  double rx = std::abs(rx_in), ry = std::abs(ry_in);
  if (rx == 0 || ry == 0) {
    path.line_to(to);
    return;
  }
  // The centre form of the arc, by the conversion of the SVG recommendation's notes.
  const double phi = x_rotation_degrees * kPi / 180;
  const double cos_phi = std::cos(phi), sin_phi = std::sin(phi);
  const double hx = (from.x - to.x) / 2.0, hy = (from.y - to.y) / 2.0;
  // Half the chord, turned into the ellipse's own axes, so that the steps up to the centre can
  // ignore the rotation.
  const double x1 = cos_phi * hx + sin_phi * hy;
  const double y1 = -sin_phi * hx + cos_phi * hy;
  // Above 1 the radii are too short to span the chord. For end points 10 apart and radii of 4,
  // lambda is 25/16 and both radii grow by 1.25 to 5, which puts the centre at the chord's middle.
  const double lambda = x1 * x1 / (rx * rx) + y1 * y1 / (ry * ry);
  if (lambda > 1) {
    rx *= std::sqrt(lambda);
    ry *= std::sqrt(lambda);
  }
  const double num = rx * rx * ry * ry - rx * rx * y1 * y1 - ry * ry * x1 * x1;
  const double den = rx * rx * y1 * y1 + ry * ry * x1 * x1;
  // After scaling, num should be zero but can round to slightly below it; the clamp keeps the
  // square root from giving NaN.
  double coef = std::sqrt(std::max(0.0, num / den));
  // Two ellipses of these radii pass through both points, and the flags choose between them. From
  // (1, 0) to (0, 1) with radius 1 and the small arc, sweep on gives the centre (0, 0) and sweep
  // off gives (1, 1).
  if (large_arc == sweep) coef = -coef;
  const double cxp = coef * rx * y1 / ry;
  const double cyp = -coef * ry * x1 / rx;
  const double cx = cos_phi * cxp - sin_phi * cyp + (from.x + to.x) / 2.0;
  const double cy = sin_phi * cxp + cos_phi * cyp + (from.y + to.y) / 2.0;
  const double start = std::atan2((y1 - cyp) / ry, (x1 - cxp) / rx);
  double delta = std::atan2((-y1 - cyp) / ry, (-x1 - cxp) / rx) - start;
  // atan2 gives angles within half a turn either way, so their difference may run the wrong way
  // round. In the example with centre (1, 1) it is 180 - (-90) = 270 degrees; with sweep off it
  // becomes -90.
  if (sweep && delta < 0) delta += 2 * kPi;
  if (!sweep && delta > 0) delta -= 2 * kPi;

  // Quarter turns at most on the unit circle, then mapped onto the ellipse.
  const int pieces = std::max(1, static_cast<int>(std::ceil(std::abs(delta) / (kPi / 2) - 1e-9)));
  const double step = delta / pieces;
  // Length of the control arms on the unit circle for one piece, about 0.5523 for a quarter turn.
  // It takes the sign of step, so the same formulas serve both directions.
  const double k = 4.0 / 3.0 * std::tan(step / 4);
  const auto map = [&](double ux, double uy) {
    return Point{static_cast<float>(cx + rx * cos_phi * ux - ry * sin_phi * uy),
                 static_cast<float>(cy + rx * sin_phi * ux + ry * cos_phi * uy)};
  };
  double a = start;
  for (int i = 0; i < pieces; ++i) {
    const double b = a + step;
    const Point c1 = map(std::cos(a) - k * std::sin(a), std::sin(a) + k * std::cos(a));
    const Point c2 = map(std::cos(b) + k * std::sin(b), std::sin(b) - k * std::cos(b));
    // The last piece ends on the given point itself, not on a computed one, so rounding leaves no
    // gap before the next segment.
    path.cubic_to(c1, c2, i + 1 == pieces ? to : map(std::cos(b), std::sin(b)));
    a = b;
  }
}

// The result holds its own path and numbers, so the text may go away afterwards. Closing tags
// never arrive here, and a second <svg> or a group such as <g> is refused as unsupported.
std::expected<IconGeometry, SvgError> parse_svg_icon(std::string_view svg) {
  IconGeometry out;
  MarkupScanner scanner(svg);
  bool root_seen = false;
  for (;;) {
    auto tag = scanner.next();
    // There are two layers to unwrap: the outer one tells broken markup from a good read, the
    // inner one tells a tag from the end of the text.
    if (!tag) return std::unexpected(tag.error());
    if (!*tag) break;
    const Tag& t = **tag;
    std::expected<void, SvgError> read;
    if (!root_seen) {
      if (t.name != "svg") return std::unexpected(SvgError{fmt::format("root is <{}>, not <svg>", t.name)});
      root_seen = true;
      read = read_root(t, out);
    } else if (t.name == "path") {
      const auto d = t.attribute("d");
      if (!d) return std::unexpected(SvgError{"<path> without d"});
      read = read_path_data(*d, out);
    } else if (t.name == "rect") {
      read = read_rect(t, out);
    } else if (t.name == "circle") {
      read = read_circle(t, out);
    } else {
      return std::unexpected(SvgError{fmt::format("unsupported element <{}>", t.name)});
    }
    if (!read) return std::unexpected(read.error());
  }
  if (!root_seen) return std::unexpected(SvgError{"no <svg> element"});
  return out;
}

void paint_icon(ui::Canvas& canvas, const IconGeometry& icon, const ui::Rect& box, ui::Color color) {
  const float side = std::min(box.width, box.height);
  if (side <= 0 || icon.path.empty()) return;
  // The longer side of the view box is fitted to the shorter side of the box, so nothing of the
  // view box falls outside: 24 units in 16 pixels give 2/3.
  const float scale = side / std::max(icon.view_box.width, icon.view_box.height);
  // Centres the scaled view box and cancels its own origin. A 24-unit view box at 0 in a box 32
  // wide and 16 high starts 8 pixels in from the left.
  const float ox = box.x + (box.width - icon.view_box.width * scale) / 2 - icon.view_box.x * scale;
  const float oy = box.y + (box.height - icon.view_box.height * scale) / 2 - icon.view_box.y * scale;
  const auto map = [&](Point p) { return Point{ox + p.x * scale, oy + p.y * scale}; };
  // Mapped point by point rather than under a canvas transform, so that the
  // stroke width stays the one asked for.
  ui::Path path;
  for (const ui::Path::Segment& s : icon.path.segments()) {
    switch (s.verb) {
      case ui::Path::Verb::Move: path.move_to(map(s.to)); break;
      case ui::Path::Verb::Line: path.line_to(map(s.to)); break;
      case ui::Path::Verb::Cubic: path.cubic_to(map(s.c1), map(s.c2), map(s.to)); break;
      case ui::Path::Verb::Close: path.close(); break;
    }
  }
  // All figures go out in one stroke call. A width of 2 units at a scale of 2/3 is drawn about
  // 1.33 pixels wide.
  canvas.stroke_path(path, color, icon.stroke_width * scale);
}

}  // namespace kc::ui_icons
