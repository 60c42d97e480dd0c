/*
 * Records canvas calls as a list of ops that can be replayed whole or for one area, and compares
 * two such lists to find what to repaint. While recording, stacks of clips and transforms give
 * each drawing op the device area it can touch. Partial replay skips drawing ops whose area misses
 * the one asked for, and changed_areas gathers the areas of ops that differ. Pushes and pops are
 * recorded in sequence with the drawing, because replay depends on that order.
 */
#include "kc/ui/display_list.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace kc::ui {

namespace {

// Antialiasing reaches into the pixel around a shape's edge.
constexpr float kEdge = 1;
// Beyond this many separate areas one rectangle around them all is repainted.
constexpr std::size_t kMostAreas = 32;
constexpr float kFar = 1e9f;
// The clip in force while none is pushed, large enough to leave an op's area uncut.
constexpr Rect kEverywhere{-kFar, -kFar, 2 * kFar, 2 * kFar};

Rect widened(const Rect& r, float by) { return {r.x - by, r.y - by, r.width + 2 * by, r.height + 2 * by}; }

// An empty rectangle adds nothing, so a union can start from Rect{} without being stretched to the
// origin.
Rect around(const Rect& a, const Rect& b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  const float left = std::min(a.x, b.x), top = std::min(a.y, b.y);
  return {left, top, std::max(a.right(), b.right()) - left, std::max(a.bottom(), b.bottom()) - top};
}

// Touching counts; an empty rectangle meets nothing.
bool meet(const Rect& a, const Rect& b) {
  return !a.empty() && !b.empty() && a.x <= b.right() && b.x <= a.right() && a.y <= b.bottom() && b.y <= a.bottom();
}

// The rectangle's corners through the transform, and the box around them.
Rect through(const Transform& t, const Rect& r) {
  const Point corners[] = {t.apply({r.x, r.y}), t.apply({r.right(), r.y}), t.apply({r.x, r.bottom()}),
                           t.apply({r.right(), r.bottom()})};
  // All four corners count because a rotation can make any of them the outermost: a 10 by 10
  // square at the origin turned by 45 degrees spans x from about -7.1 to 7.1 and y from 0 to 14.1.
  float left = corners[0].x, right = left, top = corners[0].y, bottom = top;
  for (const Point p : corners) {
    left = std::min(left, p.x);
    right = std::max(right, p.x);
    top = std::min(top, p.y);
    bottom = std::max(bottom, p.y);
  }
  return {left, top, right - left, bottom - top};
}

// Every point of the path lies inside its points' box, the curves' control points included.
Rect box_of(const Path& path) {
  const auto segments = path.segments();
  if (segments.empty()) return {};
  // Starts from a point of the path, not from zero, which would stretch the box to the origin.
  float left = segments[0].to.x, right = left, top = segments[0].to.y, bottom = top;
  const auto take = [&](Point p) {
    left = std::min(left, p.x);
    right = std::max(right, p.x);
    top = std::min(top, p.y);
    bottom = std::max(bottom, p.y);
  };
  for (const Path::Segment& s : segments) {
    take(s.to);
    if (s.verb == Path::Verb::Cubic) {
      take(s.c1);
      take(s.c2);
    }
  }
  return {left, top, right - left, bottom - top};
}

}  // namespace

Transform DisplayList::current_transform() const { return transforms_.empty() ? Transform{} : transforms_.back(); }

// The shape is moved to device pixels, widened, and cut to the clip last. A 10 px square at (20,
// 20) stroked 4 px wide has a reach of 2 plus 1 for the edge, so its area runs from 17 to 33 on
// both axes. An op clipped away entirely gets an empty area, which partial replay and
// changed_areas pass over.
void DisplayList::draw(Op op, Rect shape, float reach) {
  const Rect clip = clips_.empty() ? kEverywhere : clips_.back();
  op.area = intersect(widened(through(current_transform(), shape), reach + kEdge), clip);
  ops_.push_back(std::move(op));
}

void DisplayList::fill_rect(const Rect& r, Color c) { draw({.kind = Kind::FillRect, .rect = r, .color = c}, r, 0); }
// Half of a line centred on the edge lies outside the shape, hence the reach of w / 2; fills pass
// 0.
void DisplayList::stroke_rect(const Rect& r, Color c, float w) {
  draw({.kind = Kind::StrokeRect, .rect = r, .color = c, .width = w}, r, w / 2);
}
void DisplayList::fill_rounded_rect(const Rect& r, float radius, Color c) {
  draw({.kind = Kind::FillRoundedRect, .rect = r, .color = c, .radius = radius}, r, 0);
}
void DisplayList::stroke_rounded_rect(const Rect& r, float radius, Color c, float w) {
  draw({.kind = Kind::StrokeRoundedRect, .rect = r, .color = c, .radius = radius, .width = w}, r, w / 2);
}
void DisplayList::fill_ellipse(const Rect& r, Color c) {
  draw({.kind = Kind::FillEllipse, .rect = r, .color = c}, r, 0);
}
void DisplayList::stroke_ellipse(const Rect& r, Color c, float w) {
  draw({.kind = Kind::StrokeEllipse, .rect = r, .color = c, .width = w}, r, w / 2);
}
void DisplayList::fill_path(const Path& p, Color c) {
  draw({.kind = Kind::FillPath, .color = c, .path = p}, box_of(p), 0);
}
void DisplayList::stroke_path(const Path& p, Color c, float w) {
  draw({.kind = Kind::StrokePath, .color = c, .width = w, .path = p}, box_of(p), w / 2);
}

// The op keeps its own copies of the text and the family name, since the caller's views may be
// gone by the time of the replay.
void DisplayList::draw_text(std::string_view text, const Rect& box, const TextParams& params) {
  Op op{.kind = Kind::Text,
        .rect = box,
        .text = std::string(text),
        .family = std::string(params.font.family),
        .params = params};
  // Drops the view of the caller's string; replay_op points it at op.family instead.
  op.params.font.family = {};
  // Glyphs may stick out of their box, so half the font size is allowed on each side: 8 px for a
  // 16 px font, plus the edge pixel.
  draw(std::move(op), box, params.font.size / 2);
}

void DisplayList::push_clip(const Rect& r) {
  const Rect clip = through(current_transform(), r);
  // Each entry already includes the clips around it, so draw needs only the top one and a pop
  // brings back the outer clip. The stack holds device pixels, while the op keeps `r` as given, to
  // be replayed under the recorded transforms.
  clips_.push_back(clips_.empty() ? clip : intersect(clips_.back(), clip));
  ops_.push_back({.kind = Kind::PushClip, .rect = r});
}

void DisplayList::pop_clip() {
  if (!clips_.empty()) clips_.pop_back();
  ops_.push_back({.kind = Kind::PopClip});
}

void DisplayList::push_transform(const Transform& t) {
  // The new transform applies first and the outer ones after it, so the top entry alone takes a
  // shape to device pixels. The op keeps just `t`, because replay pushes the outer ones itself.
  transforms_.push_back(t.then(current_transform()));
  ops_.push_back({.kind = Kind::PushTransform, .transform = t});
}

void DisplayList::pop_transform() {
  if (!transforms_.empty()) transforms_.pop_back();
  ops_.push_back({.kind = Kind::PopTransform});
}

void DisplayList::replay_op(Canvas& canvas, const Op& op) const {
  switch (op.kind) {
    case Kind::FillRect: canvas.fill_rect(op.rect, op.color); break;
    case Kind::StrokeRect: canvas.stroke_rect(op.rect, op.color, op.width); break;
    case Kind::FillRoundedRect: canvas.fill_rounded_rect(op.rect, op.radius, op.color); break;
    case Kind::StrokeRoundedRect: canvas.stroke_rounded_rect(op.rect, op.radius, op.color, op.width); break;
    case Kind::FillEllipse: canvas.fill_ellipse(op.rect, op.color); break;
    case Kind::StrokeEllipse: canvas.stroke_ellipse(op.rect, op.color, op.width); break;
    case Kind::FillPath: canvas.fill_path(op.path, op.color); break;
    case Kind::StrokePath: canvas.stroke_path(op.path, op.color, op.width); break;
    case Kind::PushClip: canvas.push_clip(op.rect); break;
    case Kind::PopClip: canvas.pop_clip(); break;
    case Kind::PushTransform: canvas.push_transform(op.transform); break;
    case Kind::PopTransform: canvas.pop_transform(); break;
    case Kind::Text: {
      // Works on a copy because the op is const; the family view stays valid for the call, as the
      // op owns the string.
      TextParams params = op.params;
      params.font.family = op.family;
      canvas.draw_text(op.text, op.rect, params);
      break;
    }
  }
}

void DisplayList::replay(Canvas& canvas) const {
  for (const Op& op : ops_) replay_op(canvas, op);
}

void DisplayList::replay(Canvas& canvas, const Rect& area) const {
  canvas.push_clip(area);
  for (const Op& op : ops_) {
    // State ops run even when nothing near them is drawn: skipping a push or a pop would leave
    // later ops under the wrong clip or transform.
    if (is_state(op.kind) || meet(op.area, area)) replay_op(canvas, op);
  }
  canvas.pop_clip();
}

// Gives the device areas in which the two lists differ, empty when they are equal. The result is
// nullopt when a state op changed, was added or went, since that can affect the drawing that
// follows it and not just one area.
std::optional<std::vector<Rect>> changed_areas(const DisplayList& before, const DisplayList& after) {
  const auto& a = before.ops_;
  const auto& b = after.ops_;
  const auto state = [](const DisplayList::Op& op) { return DisplayList::is_state(op.kind); };
  std::vector<Rect> areas;
  // Both areas are needed: the old one to clear what was there, the new one to show what came. A
  // box that moves far enough yields two separate areas.
  const auto changed = [&](const DisplayList::Op* old_op, const DisplayList::Op* new_op) {
    if (old_op && !old_op->area.empty()) areas.push_back(old_op->area);
    if (new_op && !new_op->area.empty()) areas.push_back(new_op->area);
  };
  if (a.size() == b.size()) {
    // The same calls in the same order, some of them with other values.
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (a[i] == b[i]) continue;
      if (state(a[i]) || state(b[i])) return std::nullopt;
      changed(&a[i], &b[i]);
    }
  } else {
    // Calls added or gone: what lies between the common start and the common end.
    std::size_t head = 0;
    while (head < a.size() && head < b.size() && a[head] == b[head]) ++head;
    std::size_t tail = 0;
    // Counting only what lies past the head keeps one op from matching twice. With A A before and
    // A after, the head takes the single A of the new list and the tail must stay 0; otherwise the
    // removed A would go unnoticed.
    while (tail < a.size() - head && tail < b.size() - head && a[a.size() - 1 - tail] == b[b.size() - 1 - tail]) {
      ++tail;
    }
    // With A B C before and A C after, head and tail are both 1, so only B is reported.
    for (std::size_t i = head; i < a.size() - tail; ++i) {
      if (state(a[i])) return std::nullopt;
      changed(&a[i], nullptr);
    }
    for (std::size_t i = head; i < b.size() - tail; ++i) {
      if (state(b[i])) return std::nullopt;
      changed(nullptr, &b[i]);
    }
  }
  // Areas that meet become one, until none meet.
  for (bool merged = true; merged;) {
    merged = false;
    for (std::size_t i = 0; i < areas.size() && !merged; ++i) {
      for (std::size_t j = i + 1; j < areas.size(); ++j) {
        if (!meet(areas[i], areas[j])) continue;
        // The grown rectangle may now meet one that was already passed over, so the search starts
        // again from the first pair. Each merge removes an entry, which guarantees an end.
        areas[i] = around(areas[i], areas[j]);
        areas.erase(areas.begin() + static_cast<std::ptrdiff_t>(j));
        merged = true;
        break;
      }
    }
  }
  // 32 areas are still returned one by one; 33 collapse into a single rectangle around them.
  if (areas.size() > kMostAreas) {
    Rect all{};
    for (const Rect& r : areas) all = around(all, r);
    areas.assign(1, all);
  }
  return areas;
}

}  // namespace kc::ui
