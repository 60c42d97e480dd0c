// The flex engine. Sizes are border boxes in device pixels throughout.
//
// An element's width is always settled before its height: an auto width is the
// web's fit-content width (its max-content width, but no less than its
// min-content width and no more than the space offered), computed from
// intrinsic widths that do not depend on the height. So a container's inner
// width is always known when its children are flexed, and only the height of
// a column (or the cross size of a row) can be open.
//
// Measuring a subtree can happen several times per layout (flex basis, the
// automatic minimum, the cross size, the final placement); each node keeps
// the last few results so that deep trees stay linear in practice.
//
// A percentage height resolves only against a definite height: one the
// parent's layout knows before the content is laid out (a height of its own,
// the viewport's, a stretched row item's, a flexed item's in a column of a
// definite height). Against a height that comes from the content it would
// depend on itself, so it counts as auto, a percentage basis as the content,
// a minimum as 0 and a maximum as none, as on the web. A width is always known
// when its children are laid out, so percentages of widths always resolve
// there (intrinsic widths count them as auto).
//
// A size that is not finite (NaN or infinite, from a style, a widget or the
// measurer) counts as 0 wherever it enters: NaN compares false both ways and
// would keep the freezing loop from ever freezing an item.

#include <algorithm>
#include <array>
#include <cmath>
#include <deque>
#include <limits>
#include <optional>
#include <vector>

#include "kc/ui/layout.hpp"
#include "sides.hpp"

namespace kc::ui {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
using Opt = std::optional<float>;

float clamp_size(float v, float lo, float hi) { return std::max(lo, std::min(v, hi)); }

float finite(float v) { return std::isfinite(v) ? v : 0; }
Size finite(Size s) { return {finite(s.width), finite(s.height)}; }

Length scaled(Length l, float scale) {
  switch (l.unit) {
    case Length::Unit::Px: return px(finite(l.value * scale));
    case Length::Unit::Rem: return px(finite(l.value * kRemPx * scale));
    case Length::Unit::Percent: return percent(finite(l.value));
    default: return l;
  }
}

Sides finite_sides(const Edges& e, float scale) {
  const Sides s = sides(e, scale);
  return {finite(s.top), finite(s.right), finite(s.bottom), finite(s.left)};
}

// A length already scaled to device px, against a percentage base that may be unknown.
Opt resolve(Length l, Opt base) {
  switch (l.unit) {
    case Length::Unit::Px: return l.value;
    case Length::Unit::Percent:
      if (base) return *base * l.value / 100;
      return std::nullopt;
    default: return std::nullopt;
  }
}

// Sizes are never negative, so -1 stands for "not given" in a cache key.
struct CacheKey {
  float known_w = -2, known_h = -2, avail_w = -2, parent_w = -2, parent_h = -2;  // -2: an unused entry
  friend bool operator==(const CacheKey&, const CacheKey&) = default;
};

float key(Opt v) { return v ? *v : -1; }

struct CacheEntry {
  CacheKey key;
  Size size;
};

struct Node {
  const Element* element = nullptr;
  std::uint32_t first_kid = 0;
  std::uint32_t kid_count = 0;
  ResolvedTextStyle text;
  Length width, height, min_w, min_h, max_w, max_h, basis;
  Sides padding, border, margin;
  float row_gap = 0, column_gap = 0;
  // Padding plus border, which no box is ever smaller than.
  float frame_h = 0, frame_v = 0;
  float min_content = -1, max_content = -1;  // contributions: intrinsic()
  float content_min = -1, content_max = -1;  // the content's alone: content_width()
  bool definite_height = false;              // set by the parent's layout, before place()
  std::array<CacheEntry, 4> cache;
  std::uint8_t cache_next = 0;
};

struct Item {
  std::uint32_t node = 0;
  float margin_main_start = 0, margin_main_end = 0, margin_cross_start = 0, margin_cross_end = 0;
  Opt spec_cross;
  bool stretch = false;
  float min_main = 0, max_main = kInf, min_cross = 0, max_cross = kInf;
  float base = 0, hyp = 0, target = 0;
  float frame_main = 0;   // padding plus border along the main axis
  float cross_width = 0;  // columns: the width the item's height is measured at
  float cross = 0;
  bool frozen = false;
  std::int8_t violation = 0;  // +1 held up by its minimum, -1 held down by its maximum
  [[nodiscard]] float main_margins() const { return margin_main_start + margin_main_end; }
  [[nodiscard]] float cross_margins() const { return margin_cross_start + margin_cross_end; }
};

struct Line {
  std::uint32_t begin = 0, end = 0;
  float cross = 0;
};

// Scratch space per recursion depth, so that flexing allocates only while the
// first layout of a tree warms it up.
struct Scratch {
  std::vector<Item> items;
  std::vector<Line> lines;
};

class Engine {
public:
  Engine(const LayoutInput& input, TextMeasurer& measurer, ScrollOffsets& scroll, const std::string& default_family)
      : measurer_(measurer), scroll_(scroll), scale_(finite(input.scale)) {
    root_text_.size = kRemPx * scale_;
    root_text_.line_height = 1.5f * kRemPx * scale_;
    root_text_.color = Hsla{0, 0, 0, 1};
    inherit(root_text_, input.text);
    // The layout's own copy, since the input may not outlive the layout.
    root_text_.family = default_family;
  }

  std::vector<LayoutBox> run(const Element& root, Size viewport) {
    const std::size_t count = count_elements(root);
    nodes_.reserve(count);
    kids_.reserve(count);
    build(root, root_text_);
    out_.resize(nodes_.size());
    link(0, -1);

    const Node& n = nodes_[0];
    viewport = finite(viewport);
    const Opt vw = viewport.width, vh = viewport.height;
    const float w = clamp_w(0, resolve(n.width, vw).value_or(viewport.width - n.margin.horizontal()), vw);
    const float h = measure(0, w, std::nullopt, w, vw, vh).height;
    out_[0].bounds = {n.margin.left, n.margin.top, w, h};
    nodes_[0].definite_height = resolve(n.height, vh).has_value();
    constexpr float kFar = 1e30f;
    place(0, Rect{-kFar, -kFar, 2 * kFar, 2 * kFar});
    return std::move(out_);
  }

private:
  // ---- tree -------------------------------------------------------------

  // The fields a style names replace the inherited ones.
  void inherit(ResolvedTextStyle& text, const TextStyle& style) const {
    if (style.family) text.family = *style.family;
    if (style.size) text.size = finite(fixed_px(*style.size, scale_));
    if (style.line_height) text.line_height = finite(fixed_px(*style.line_height, scale_));
    if (style.weight) text.weight = *style.weight;
    if (style.color) text.color = *style.color;
    if (style.align) text.align = *style.align;
    if (style.wrap) text.wrap = *style.wrap;
  }

  static std::size_t count_elements(const Element& e) {
    std::size_t n = 1;
    for (const Element& c : e.children) n += count_elements(c);
    return n;
  }

  std::uint32_t build(const Element& e, const ResolvedTextStyle& inherited) {
    const auto index = static_cast<std::uint32_t>(nodes_.size());
    nodes_.emplace_back();
    Node n;
    n.element = &e;
    n.text = inherited;
    inherit(n.text, e.style.text);
    const Style& s = e.style;
    n.width = scaled(s.width, scale_);
    n.height = scaled(s.height, scale_);
    n.min_w = scaled(s.min_width, scale_);
    n.min_h = scaled(s.min_height, scale_);
    n.max_w = scaled(s.max_width, scale_);
    n.max_h = scaled(s.max_height, scale_);
    n.basis = scaled(s.basis, scale_);
    n.padding = finite_sides(s.padding, scale_);
    n.border = finite_sides(s.border, scale_);
    n.margin = finite_sides(s.margin, scale_);
    n.row_gap = finite(fixed_px(s.row_gap, scale_));
    n.column_gap = finite(fixed_px(s.column_gap, scale_));
    n.frame_h = n.padding.horizontal() + n.border.horizontal();
    n.frame_v = n.padding.vertical() + n.border.vertical();
    n.first_kid = static_cast<std::uint32_t>(kids_.size());
    n.kid_count = static_cast<std::uint32_t>(e.children.size());
    kids_.resize(kids_.size() + e.children.size());
    const ResolvedTextStyle text = n.text;
    nodes_[index] = std::move(n);
    for (std::uint32_t i = 0; i < e.children.size(); ++i) {
      const std::uint32_t kid = build(e.children[i], text);
      kids_[nodes_[index].first_kid + i] = kid;
    }
    return index;
  }

  // Fills the parent links and subtree ends of the output; indices are pre-order.
  std::uint32_t link(std::uint32_t n, std::int32_t parent) {
    LayoutBox& box = out_[n];
    box.element = nodes_[n].element;
    box.parent = parent;
    box.text = nodes_[n].text;
    std::uint32_t end = n + 1;
    for (std::uint32_t i = 0; i < nodes_[n].kid_count; ++i) end = link(kid(n, i), static_cast<std::int32_t>(n));
    out_[n].end = end;
    return end;
  }

  [[nodiscard]] std::uint32_t kid(std::uint32_t n, std::uint32_t i) const { return kids_[nodes_[n].first_kid + i]; }
  [[nodiscard]] bool is_container(const Node& n) const {
    return n.element->kind == ElementKind::Box || (n.element->kind == ElementKind::Widget && n.kid_count > 0);
  }

  // Own min/max clamps; a percentage min or max whose base is unknown is ignored.
  [[nodiscard]] float clamp_w(std::uint32_t n, float v, Opt parent_w) const {
    const Node& nd = nodes_[n];
    const float lo = std::max(resolve(nd.min_w, parent_w).value_or(0), nd.frame_h);
    return clamp_size(v, lo, resolve(nd.max_w, parent_w).value_or(kInf));
  }
  [[nodiscard]] float clamp_h(std::uint32_t n, float v, Opt parent_h) const {
    const Node& nd = nodes_[n];
    const float lo = std::max(resolve(nd.min_h, parent_h).value_or(0), nd.frame_v);
    return clamp_size(v, lo, resolve(nd.max_h, parent_h).value_or(kInf));
  }

  // ---- intrinsic widths -------------------------------------------------

  // Min-content or max-content contribution of the border box: its own width
  // when it has one, else its content's, within its own min and max.
  // Percentages count as auto here, as on the web.
  float intrinsic(std::uint32_t n, bool min) {
    Node& nd = nodes_[n];
    float& cached = min ? nd.min_content : nd.max_content;
    if (cached >= 0) return cached;
    const Opt spec = resolve(nd.width, std::nullopt);
    cached = clamp_w(n, spec ? *spec : content_width(n, min), std::nullopt);
    return cached;
  }

  // Min-content or max-content width of the border box from its content
  // alone: its own width, min and max play no part. Icons and canvases have
  // no content but the size they are given, as a replaced element's own size.
  float content_width(std::uint32_t n, bool min) {
    Node& nd = nodes_[n];
    float& cached = min ? nd.content_min : nd.content_max;
    if (cached >= 0) return cached;
    const Element& e = *nd.element;
    float content = 0;
    if (is_container(nd)) {
      const bool row = e.style.direction != Direction::Column;
      float sum = 0, widest = 0;
      for (std::uint32_t i = 0; i < nd.kid_count; ++i) {
        const std::uint32_t k = kid(n, i);
        const float c = intrinsic(k, min) + nodes_[k].margin.horizontal();
        sum += c + (i > 0 ? nd.column_gap : 0);
        widest = std::max(widest, c);
      }
      content = row && !(min && e.style.wrap) ? sum : widest;
    } else if (const Opt given = resolve(nd.width, std::nullopt); given && replaced(nd)) {
      cached = *given;
      return cached;
    } else {
      content = leaf_content(nd).width;
      if (e.kind == ElementKind::Text && min && nd.text.wrap == TextWrap::Wrap) {
        content = finite(measurer_.min_content_width(e.text, nd.text.font()));
      }
    }
    cached = content + nd.frame_h;
    return cached;
  }

  [[nodiscard]] static bool replaced(const Node& n) {
    return n.element->kind == ElementKind::Icon || n.element->kind == ElementKind::Canvas;
  }

  // Content size of a leaf that does not depend on a width.
  Size leaf_content(const Node& n) {
    const Element& e = *n.element;
    switch (e.kind) {
      case ElementKind::Text: {
        const TextExtent x = measurer_.measure(e.text, n.text.font(), kInf);
        return {finite(x.width), n.text.wrap == TextWrap::Ellipsis ? n.text.line_height : x.lines * n.text.line_height};
      }
      case ElementKind::Icon: return {n.text.size, n.text.size};
      case ElementKind::Widget:
        if (e.widget) return finite(e.widget->content_size(measurer_, scale_));
        return {};
      default: return {};
    }
  }

  // ---- measuring --------------------------------------------------------

  // Border-box size of n given the sizes its parent has fixed, the width on
  // offer and the parent's inner size (for percentages).
  Size measure(std::uint32_t n, Opt known_w, Opt known_h, float avail_w, Opt parent_w, Opt parent_h) {
    Node& nd = nodes_[n];
    const CacheKey k{key(known_w), key(known_h), std::max(avail_w, 0.0f), key(parent_w), key(parent_h)};
    for (const CacheEntry& c : nd.cache) {
      if (c.key == k) return c.size;
    }
    Opt w = known_w, h = known_h;
    if (!w) {
      if (const Opt spec = resolve(nd.width, parent_w)) w = clamp_w(n, *spec, parent_w);
    }
    if (!h) {
      if (const Opt spec = resolve(nd.height, parent_h)) h = clamp_h(n, *spec, parent_h);
    }
    if (!w) {
      const float fit = std::min(intrinsic(n, false), std::max(intrinsic(n, true), avail_w));
      w = clamp_w(n, fit, parent_w);
    }
    if (!h) {
      const float inner_w = std::max(0.0f, *w - nd.frame_h);
      h = clamp_h(n, content_height(n, inner_w, parent_h) + nd.frame_v, parent_h);
    }
    const Size size{*w, *h};
    CacheEntry& slot = nodes_[n].cache[nodes_[n].cache_next];
    nodes_[n].cache_next = static_cast<std::uint8_t>((nodes_[n].cache_next + 1) % nodes_[n].cache.size());
    slot = {k, size};
    return size;
  }

  // Content height of n at a given inner width, when nothing fixes its height.
  float content_height(std::uint32_t n, float inner_w, Opt parent_h) {
    const Node& nd = nodes_[n];
    if (is_container(nd)) {
      const float min_h = std::max(0.0f, resolve(nd.min_h, parent_h).value_or(0) - nd.frame_v);
      const float max_h = std::max(0.0f, resolve(nd.max_h, parent_h).value_or(kInf) - nd.frame_v);
      return flex(n, inner_w, std::nullopt, min_h, max_h, std::nullopt, nullptr);
    }
    if (nd.element->kind == ElementKind::Text && nd.text.wrap == TextWrap::Wrap) {
      return measurer_.measure(nd.element->text, nd.text.font(), inner_w + kFitSlack).lines * nd.text.line_height;
    }
    return leaf_content(nd).height;
  }

  // Border-box height of n at a width from its content alone: its own
  // height, min and max play no part (but a replaced leaf's given height is
  // its content).
  float content_height_alone(std::uint32_t n, float w, Opt parent_w, Opt parent_h) {
    const Node& nd = nodes_[n];
    if (!resolve(nd.height, parent_h)) {
      // The measured height, from the cache, unless a minimum or maximum held it.
      const float h = measure(n, w, std::nullopt, w, parent_w, parent_h).height;
      const float lo = std::max(resolve(nd.min_h, parent_h).value_or(0), nd.frame_v);
      if ((h > lo || nd.min_h.is_auto()) && h < resolve(nd.max_h, parent_h).value_or(kInf)) return h;
    }
    if (replaced(nd)) {
      if (const Opt given = resolve(nd.height, parent_h)) return *given;
    }
    const float inner_w = std::max(0.0f, w - nd.frame_h);
    if (is_container(nd)) return flex(n, inner_w, std::nullopt, 0, kInf, std::nullopt, nullptr) + nd.frame_v;
    return content_height(n, inner_w, parent_h) + nd.frame_v;
  }

  // ---- flexing ----------------------------------------------------------

  // Flexes the children of n inside its content box. Returns the content
  // height: the main size of a column, the lines' total of a row. The
  // children's percentage heights refer to percent_h, the inner height when
  // it is definite. With an origin, writes the children's border boxes into
  // the output and whether their heights are definite.
  float flex(std::uint32_t n, float inner_w, Opt inner_h, float min_h, float max_h, Opt percent_h,
             const Point* origin) {
    if (depth_ == scratch_.size()) scratch_.emplace_back();
    Scratch& scratch = scratch_[depth_++];
    const float result = flex_in(scratch, n, inner_w, inner_h, min_h, max_h, percent_h, origin);
    --depth_;
    return result;
  }

  float flex_in(Scratch& s, std::uint32_t n, float inner_w, Opt inner_h, float min_h, float max_h, Opt percent_h,
                const Point* origin) {
    const Node& nd = nodes_[n];
    const Style& style = nd.element->style;
    const bool row = style.direction != Direction::Column;
    const bool reverse = style.direction == Direction::RowReverse;
    const Opt main_size = row ? Opt(inner_w) : inner_h;
    const Opt cross_size = row ? inner_h : Opt(inner_w);
    const float main_gap = row ? nd.column_gap : nd.row_gap;
    const float cross_gap = row ? nd.row_gap : nd.column_gap;
    // What the children's percentages refer to, along each axis.
    const Opt pw = inner_w, ph = percent_h;
    const Opt main_base = row ? pw : ph;
    const Opt cross_base = row ? ph : pw;

    // As on the web, a wrapping container is multi-line even when its items
    // make one line: each line is as thick as its items, and the lines share
    // what is left of the container's cross size.
    const bool single = !style.wrap;

    auto& items = s.items;
    auto& lines = s.lines;
    items.assign(nd.kid_count, Item{});
    lines.clear();

    // Flex base sizes, hypothetical main sizes and automatic minimums.
    for (std::uint32_t i = 0; i < nd.kid_count; ++i) {
      Item& it = items[i];
      it.node = kid(n, i);
      const Node& c = nodes_[it.node];
      if (row) {
        it.margin_main_start = c.margin.left;
        it.margin_main_end = c.margin.right;
        it.margin_cross_start = c.margin.top;
        it.margin_cross_end = c.margin.bottom;
      } else {
        it.margin_main_start = c.margin.top;
        it.margin_main_end = c.margin.bottom;
        it.margin_cross_start = c.margin.left;
        it.margin_cross_end = c.margin.right;
      }
      const Opt spec_main = resolve(row ? c.width : c.height, main_base);
      it.spec_cross = resolve(row ? c.height : c.width, cross_base);
      const float frame_main = row ? c.frame_h : c.frame_v;
      const float frame_cross = row ? c.frame_v : c.frame_h;
      it.max_main = std::max(resolve(row ? c.max_w : c.max_h, main_base).value_or(kInf), frame_main);
      it.min_cross = std::max(resolve(row ? c.min_h : c.min_w, cross_base).value_or(0), frame_cross);
      it.max_cross = std::max(resolve(row ? c.max_h : c.max_w, cross_base).value_or(kInf), frame_cross);
      it.stretch = style.align_items == Align::Stretch && !it.spec_cross;
      // A row item's height is definite when it is given one, or when it is
      // stretched to its line's, which is known before its content is laid out.
      if (origin && row) nodes_[it.node].definite_height = it.spec_cross || it.stretch;
      if (it.spec_cross) it.spec_cross = clamp_size(*it.spec_cross, it.min_cross, it.max_cross);

      // A single line is as wide as the column, so a stretched item is too; in
      // several lines an item's width makes its line's, and it is stretched
      // to that line's width only once the lines are known.
      if (!row) {
        if (it.spec_cross) {
          it.cross_width = *it.spec_cross;
        } else if (it.stretch && single) {
          it.cross_width = clamp_size(inner_w - it.cross_margins(), it.min_cross, it.max_cross);
        } else {
          it.cross_width = measure(it.node, std::nullopt, std::nullopt, inner_w - it.cross_margins(), pw, ph).width;
        }
      }
      // The item's main size from its content alone (neither its own size
      // nor its own min and max): its min- or max-content width in a row, its
      // height at the width it will have in a column, the same for both and
      // found once.
      Opt column_content;
      auto content_main = [&](bool min) -> float {
        if (row) return content_width(it.node, min);
        if (!column_content) column_content = content_height_alone(it.node, it.cross_width, pw, ph);
        return *column_content;
      };

      // The flex base size is left unclamped; only the hypothetical main size
      // keeps within the item's min and max. A border box is never smaller
      // than its padding and border, so a basis of 0 means that much. An auto
      // basis is the item's own size; a percentage one that cannot resolve is
      // the content's, whatever that size.
      Opt base = resolve(c.basis, main_base);
      if (!base && c.basis.is_auto()) base = spec_main;
      it.frame_main = frame_main;
      it.base = std::max(base ? *base : content_main(false), frame_main);
      // A column item's height is definite once flexed in a column of a
      // definite height, or when it comes from a definite basis.
      if (origin && !row) nodes_[it.node].definite_height = main_base || base;

      // The automatic minimum: the smaller of the specified size and the
      // content's min-content size, within the maximum. Only an auto minimum
      // is automatic: a percentage that cannot resolve is 0.
      const Length& min_length = row ? c.min_w : c.min_h;
      if (const Opt min = resolve(min_length, main_base)) {
        it.min_main = *min;
      } else if (!min_length.is_auto() || c.element->style.overflow != Overflow::Visible) {
        it.min_main = 0;
      } else {
        float content_min = content_main(true);
        if (spec_main) content_min = std::min(content_min, *spec_main);
        it.min_main = std::min(content_min, it.max_main);
      }
      it.min_main = std::max(it.min_main, frame_main);
      it.hyp = clamp_size(it.base, it.min_main, it.max_main);
    }

    // Lines.
    {
      Line line;
      float used = 0;
      for (std::uint32_t i = 0; i < items.size(); ++i) {
        const float outer = items[i].hyp + items[i].main_margins();
        if (style.wrap && main_size && i > line.begin && used + main_gap + outer > *main_size + kFitSlack) {
          line.end = i;
          lines.push_back(line);
          line = Line{i, i, 0};
          used = 0;
        }
        used += (i > line.begin ? main_gap : 0) + outer;
      }
      line.end = static_cast<std::uint32_t>(items.size());
      lines.push_back(line);
    }

    float main_used;
    if (main_size) {
      main_used = *main_size;
    } else {
      float longest = 0;
      for (const Line& l : lines) longest = std::max(longest, line_hyp(items, l, main_gap));
      main_used = clamp_size(longest, row ? 0 : min_h, row ? kInf : max_h);
    }

    for (const Line& l : lines) resolve_flexible(items, l, main_used, main_gap);

    // Cross sizes.
    for (Item& it : items) {
      if (it.spec_cross) {
        it.cross = *it.spec_cross;
      } else if (it.stretch && single && cross_size) {
        it.cross = 0;  // stretched to the line below, whatever its content
      } else if (row) {
        it.cross = measure(it.node, it.target, std::nullopt, it.target, pw, ph).height;
      } else {
        it.cross = it.cross_width;
      }
    }
    float lines_total = 0;
    for (Line& l : lines) {
      if (single && cross_size) {
        l.cross = *cross_size;
      } else {
        l.cross = 0;
        for (std::uint32_t i = l.begin; i < l.end; ++i) {
          l.cross = std::max(l.cross, items[i].cross + items[i].cross_margins());
        }
        if (single && row) l.cross = clamp_size(l.cross, min_h, max_h);
      }
      lines_total += l.cross;
    }
    lines_total += cross_gap * static_cast<float>(lines.size() - 1);
    if (!single && cross_size && *cross_size > lines_total) {
      // Lines share the container's spare cross space, as the web's default
      // align-content (normal, which behaves as stretch) does.
      const float extra = (*cross_size - lines_total) / static_cast<float>(lines.size());
      for (Line& l : lines) l.cross += extra;
      lines_total = *cross_size;
    }
    for (Line& l : lines) {
      for (std::uint32_t i = l.begin; i < l.end; ++i) {
        Item& it = items[i];
        if (it.stretch) it.cross = clamp_size(l.cross - it.cross_margins(), it.min_cross, it.max_cross);
      }
    }

    if (origin) {
      float cross_pos = 0;
      for (const Line& l : lines) {
        const float free = main_used - line_target(items, l, main_gap);
        float pos = style.justify == Justify::End ? free : style.justify == Justify::Center ? free / 2 : 0;
        for (std::uint32_t i = l.begin; i < l.end; ++i) {
          const Item& it = items[i];
          float main_offset;
          if (!reverse) {
            main_offset = pos + it.margin_main_start;
          } else {
            main_offset = main_used - pos - it.margin_main_end - it.target;
          }
          pos += it.target + it.main_margins() + main_gap;

          float cross_offset = cross_pos + it.margin_cross_start;
          const float spare = l.cross - it.cross - it.cross_margins();
          if (!it.stretch) {
            if (style.align_items == Align::Center) cross_offset += spare / 2;
            if (style.align_items == Align::End) cross_offset += spare;
          }
          Rect& r = out_[it.node].bounds;
          if (row) {
            r = {origin->x + main_offset, origin->y + cross_offset, it.target, it.cross};
          } else {
            r = {origin->x + cross_offset, origin->y + main_offset, it.cross, it.target};
          }
        }
        cross_pos += l.cross + cross_gap;
      }
    }
    return row ? lines_total : main_used;
  }

  static float line_hyp(const std::vector<Item>& items, const Line& l, float gap) {
    float sum = 0;
    for (std::uint32_t i = l.begin; i < l.end; ++i) sum += items[i].hyp + items[i].main_margins();
    return sum + gap * static_cast<float>(l.end > l.begin ? l.end - l.begin - 1 : 0);
  }
  static float line_target(const std::vector<Item>& items, const Line& l, float gap) {
    float sum = 0;
    for (std::uint32_t i = l.begin; i < l.end; ++i) sum += items[i].target + items[i].main_margins();
    return sum + gap * static_cast<float>(l.end > l.begin ? l.end - l.begin - 1 : 0);
  }

  // The web's "resolve the flexible lengths" with its freezing loop.
  void resolve_flexible(std::vector<Item>& items, const Line& l, float main_used, float gap) {
    const bool growing = line_hyp(items, l, gap) < main_used;
    const float gaps = gap * static_cast<float>(l.end > l.begin ? l.end - l.begin - 1 : 0);
    auto factor = [&](const Item& it) {
      const Style& s = nodes_[it.node].element->style;
      return finite(growing ? s.grow : s.shrink);
    };
    // Shrinking is weighted by the content box's base size: padding and
    // border never shrink.
    auto inner_base = [](const Item& it) { return it.base - it.frame_main; };
    for (std::uint32_t i = l.begin; i < l.end; ++i) {
      Item& it = items[i];
      it.target = it.hyp;
      it.frozen = factor(it) <= 0 || (growing && it.base > it.hyp) || (!growing && it.base < it.hyp);
    }
    auto free_space = [&]() {
      float used = gaps;
      for (std::uint32_t i = l.begin; i < l.end; ++i) {
        const Item& it = items[i];
        used += (it.frozen ? it.target : it.base) + it.main_margins();
      }
      return main_used - used;
    };
    const float initial_free = free_space();
    for (;;) {
      float factors = 0, scaled_shrink = 0;
      bool open = false;
      for (std::uint32_t i = l.begin; i < l.end; ++i) {
        const Item& it = items[i];
        if (it.frozen) continue;
        open = true;
        factors += factor(it);
        scaled_shrink += factor(it) * inner_base(it);
      }
      if (!open) break;
      float free = free_space();
      if (factors < 1 && std::abs(initial_free * factors) < std::abs(free)) free = initial_free * factors;

      float violation = 0;
      for (std::uint32_t i = l.begin; i < l.end; ++i) {
        Item& it = items[i];
        if (it.frozen) continue;
        float t = it.base;
        if (growing) {
          t += free * factor(it) / factors;
        } else if (scaled_shrink > 0) {
          t += free * factor(it) * inner_base(it) / scaled_shrink;
        }
        const float clamped = clamp_size(t, it.min_main, it.max_main);
        violation += clamped - t;
        it.target = clamped;
        it.violation = static_cast<std::int8_t>((clamped > t) - (clamped < t));
      }
      bool froze = false;
      for (std::uint32_t i = l.begin; i < l.end; ++i) {
        Item& it = items[i];
        if (it.frozen) continue;
        if (violation == 0 || (violation > 0 && it.violation > 0) || (violation < 0 && it.violation < 0)) {
          it.frozen = true;
          froze = true;
        }
      }
      // Sizes that overflow a float on the way (finite ones summed past its
      // range) can still leave a pass without a freeze: stop with what it gave.
      if (!froze) break;
    }
  }

  // ---- placing ----------------------------------------------------------

  // Lays out the inside of n, whose own box is already in the output.
  void place(std::uint32_t n, const Rect& clip) {
    const Node& nd = nodes_[n];
    LayoutBox& box = out_[n];
    box.clip = clip;
    const Rect b = box.bounds;
    const float inner_w = std::max(0.0f, b.width - nd.frame_h);
    const float inner_h = std::max(0.0f, b.height - nd.frame_v);
    const Element& e = *nd.element;

    if (e.kind == ElementKind::Text) {
      if (nd.text.wrap == TextWrap::Ellipsis) {
        box.lines = e.text.empty() ? 0 : 1;
        box.visible_bytes = measurer_.ellipsis_fit(e.text, nd.text.font(), inner_w + kFitSlack);
      } else {
        box.lines = measurer_.measure(e.text, nd.text.font(), inner_w + kFitSlack).lines;
        box.visible_bytes = e.text.size();
      }
    }
    if (!is_container(nd)) return;

    const Point origin{b.x + nd.border.left + nd.padding.left, b.y + nd.border.top + nd.padding.top};
    flex(n, inner_w, inner_h, inner_h, inner_h, nd.definite_height ? Opt(inner_h) : std::nullopt, &origin);

    const Overflow overflow = e.style.overflow;
    Rect inner_clip = clip;
    if (overflow != Overflow::Visible) {
      inner_clip = intersect(clip, padding_box(n));
    }
    if (overflow == Overflow::ScrollY) scroll(n, b);
    for (std::uint32_t i = 0; i < nd.kid_count; ++i) place(kid(n, i), inner_clip);
    if (overflow == Overflow::ScrollX) scroll_x(n, b, inner_clip);
  }

  [[nodiscard]] bool clips(std::uint32_t n) const {
    return is_container(nodes_[n]) && nodes_[n].element->style.overflow != Overflow::Visible;
  }

  // A horizontal viewport. Content often overflows deep inside (a table row
  // wider than its table), so the range spans every descendant's box, not
  // only the children's, apart from what a clipping descendant hides; the
  // subtree is placed first and then moved by the offset.
  void scroll_x(std::uint32_t n, const Rect& b, const Rect& inner_clip) {
    const Node& nd = nodes_[n];
    const float padding_left = b.x + nd.border.left;
    const float viewport = std::max(0.0f, b.width - nd.border.horizontal());
    float left = padding_left;
    float right = padding_left + nd.padding.horizontal();
    for (std::uint32_t i = 0; i < nd.kid_count; ++i) {
      const std::uint32_t k = kid(n, i);
      left = std::min(left, out_[k].bounds.x - nodes_[k].margin.left - nd.padding.left);
      right = std::max(right, out_[k].bounds.right() + nodes_[k].margin.right + nd.padding.right);
    }
    const std::uint32_t end = out_[n].end;
    for (std::uint32_t i = n + 1; i < end;) {
      left = std::min(left, out_[i].bounds.x);
      right = std::max(right, out_[i].bounds.right());
      i = clips(i) ? out_[i].end : i + 1;
    }
    LayoutBox& box = out_[n];
    box.scroll_max = std::max(0.0f, right - left - viewport);
    const std::string& id = nd.element->id;
    if (!id.empty()) {
      box.scroll_offset = clamp_size(scroll_.offset(id), 0, box.scroll_max);
      scroll_.set(id, box.scroll_offset);
    }
    // At offset 0 the content's left end shows, or its right end when mirrored.
    const float shift = nd.element->style.mirrored_scroll ? padding_left + viewport - right + box.scroll_offset
                                                          : padding_left - left - box.scroll_offset;
    if (shift == 0) return;
    for (std::uint32_t i = n + 1; i < end; ++i) {
      LayoutBox& moved = out_[i];
      moved.bounds.x += shift;
      const auto parent = static_cast<std::uint32_t>(moved.parent);
      if (parent == n) {
        moved.clip = inner_clip;
      } else {
        moved.clip = out_[parent].clip;
        if (clips(parent)) moved.clip = intersect(moved.clip, padding_box(parent));
      }
    }
  }

  [[nodiscard]] Rect padding_box(std::uint32_t n) const {
    const Rect& b = out_[n].bounds;
    const Sides& border = nodes_[n].border;
    return {b.x + border.left, b.y + border.top, b.width - border.horizontal(), b.height - border.vertical()};
  }

  void scroll(std::uint32_t n, const Rect& b) {
    const Node& nd = nodes_[n];
    const float padding_top = b.y + nd.border.top;
    const float viewport = b.height - nd.border.vertical();
    float content_bottom = padding_top + nd.padding.vertical();
    for (std::uint32_t i = 0; i < nd.kid_count; ++i) {
      const std::uint32_t k = kid(n, i);
      content_bottom = std::max(content_bottom, out_[k].bounds.bottom() + nodes_[k].margin.bottom + nd.padding.bottom);
    }
    LayoutBox& box = out_[n];
    box.scroll_max = std::max(0.0f, content_bottom - padding_top - viewport);
    const std::string& id = nd.element->id;
    if (id.empty()) return;
    box.scroll_offset = clamp_size(scroll_.offset(id), 0, box.scroll_max);
    scroll_.set(id, box.scroll_offset);
    for (std::uint32_t i = 0; i < nd.kid_count; ++i) out_[kid(n, i)].bounds.y -= box.scroll_offset;
  }

  TextMeasurer& measurer_;
  ScrollOffsets& scroll_;
  float scale_;
  ResolvedTextStyle root_text_;
  std::vector<Node> nodes_;
  std::vector<std::uint32_t> kids_;
  std::vector<LayoutBox> out_;
  std::deque<Scratch> scratch_;  // a deque, so that growing it keeps the deeper levels' references
  std::size_t depth_ = 0;
};

}  // namespace

Layout compute_layout(const Element& root, const LayoutInput& input, TextMeasurer& measurer, ScrollOffsets& scroll) {
  Layout layout;
  layout.default_family_ = std::make_unique<const std::string>(input.text.family.value_or("IBM Plex Sans"));
  Engine engine(input, measurer, scroll, *layout.default_family_);
  layout.boxes_ = engine.run(root, input.viewport);
  return layout;
}

}  // namespace kc::ui
