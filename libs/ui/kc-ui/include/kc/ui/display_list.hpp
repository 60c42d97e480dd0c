// What one frame painted, kept so that the next frame can be compared with it.
//
// A DisplayList is a canvas that records: the host paints the layout into it,
// then replays it onto the window's canvas, whole or only where it differs
// from the frame before (changed_areas). Every drawing call keeps the part of
// the window it can touch, in device pixels: its shape through the
// transforms in effect, widened by half its stroke and the antialiasing, and
// cut by the clips in effect. Texts keep their box widened by half their size
// on every side, for glyphs that reach out of their line. The list owns
// copies of everything it was given (texts, font families, paths), so it
// outlives the tree that was painted. UI thread only, like any canvas.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kc/ui/canvas.hpp"

namespace kc::ui {

class DisplayList final : public Canvas {
public:
  void fill_rect(const Rect& rect, Color color) override;
  void stroke_rect(const Rect& rect, Color color, float width) override;
  void fill_rounded_rect(const Rect& rect, float radius, Color color) override;
  void stroke_rounded_rect(const Rect& rect, float radius, Color color, float width) override;
  void fill_ellipse(const Rect& bounds, Color color) override;
  void stroke_ellipse(const Rect& bounds, Color color, float width) override;
  void fill_path(const Path& path, Color color) override;
  void stroke_path(const Path& path, Color color, float width) override;
  void push_clip(const Rect& rect) override;
  void pop_clip() override;
  void push_transform(const Transform& transform) override;
  void pop_transform() override;
  void draw_text(std::string_view text, const Rect& box, const TextParams& params) override;

  // Every call again, in order.
  void replay(Canvas& canvas) const;
  // Every clip and transform, and the drawing calls whose area meets `area`
  // (device pixels), all under a clip to it.
  void replay(Canvas& canvas, const Rect& area) const;

  [[nodiscard]] std::size_t size() const { return ops_.size(); }
  friend bool operator==(const DisplayList& a, const DisplayList& b) { return a.ops_ == b.ops_; }

private:
  using Kind = CanvasCall;
  struct Op {
    Kind kind{};
    Rect rect{};
    Color color{};
    float radius = 0;
    float width = 0;
    Path path{};
    std::string text{};
    std::string family{};
    TextParams params{};  // its family is a view of `family`, set again when replayed
    Transform transform{};
    Rect area{};  // the part of the window it can touch; empty for clips and transforms
    friend bool operator==(const Op& a, const Op& b) {
      return a.kind == b.kind && a.rect == b.rect && a.color == b.color && a.radius == b.radius && a.width == b.width &&
             a.path == b.path && a.text == b.text && a.family == b.family &&
             a.params.line_height == b.params.line_height && a.params.color == b.params.color &&
             a.params.align == b.params.align && a.params.wrap == b.params.wrap &&
             a.params.direction == b.params.direction && a.params.font.size == b.params.font.size &&
             a.params.font.weight == b.params.font.weight && a.transform == b.transform && a.area == b.area;
    }
  };
  [[nodiscard]] static bool is_state(Kind kind) { return kind >= Kind::PushClip && kind <= Kind::PopTransform; }

  void draw(Op op, Rect shape, float reach);
  void replay_op(Canvas& canvas, const Op& op) const;
  [[nodiscard]] Transform current_transform() const;

  std::vector<Op> ops_;
  std::vector<Transform> transforms_;  // in effect, outermost first
  std::vector<Rect> clips_;            // in effect, in device pixels

  friend std::optional<std::vector<Rect>> changed_areas(const DisplayList& before, const DisplayList& after);
};

// Where two frames paint differently, as a few rectangles in device pixels:
// none when they paint the same; nothing at all when their clips and
// transforms differ, and the whole frame must be painted again.
[[nodiscard]] std::optional<std::vector<Rect>> changed_areas(const DisplayList& before, const DisplayList& after);

}  // namespace kc::ui
