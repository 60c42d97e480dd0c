// A canvas for tests: keeps every call, in order, with the transform and clip
// depth in effect, so a test can check what a paint produced.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "kc/ui/canvas.hpp"

namespace kc::ui::testing {

class RecordingCanvas final : public Canvas {
public:
  using Op = CanvasCall;

  struct Call {
    Op op{};
    Rect rect{};
    Color color{};
    float radius = 0;
    float width = 0;  // strokes
    Path path{};
    std::string text{};
    TextParams params{};  // without the family, which is kept below
    std::string family{};
    Transform transform{};  // the one in effect (PushTransform: the one pushed)
    std::size_t clip_depth = 0;
  };

  void fill_rect(const Rect& r, Color c) override { add({.op = Op::FillRect, .rect = r, .color = c}); }
  void stroke_rect(const Rect& r, Color c, float w) override {
    add({.op = Op::StrokeRect, .rect = r, .color = c, .width = w});
  }
  void fill_rounded_rect(const Rect& r, float radius, Color c) override {
    add({.op = Op::FillRoundedRect, .rect = r, .color = c, .radius = radius});
  }
  void stroke_rounded_rect(const Rect& r, float radius, Color c, float w) override {
    add({.op = Op::StrokeRoundedRect, .rect = r, .color = c, .radius = radius, .width = w});
  }
  void fill_ellipse(const Rect& r, Color c) override { add({.op = Op::FillEllipse, .rect = r, .color = c}); }
  void stroke_ellipse(const Rect& r, Color c, float w) override {
    add({.op = Op::StrokeEllipse, .rect = r, .color = c, .width = w});
  }
  void fill_path(const Path& p, Color c) override { add({.op = Op::FillPath, .color = c, .path = p}); }
  void stroke_path(const Path& p, Color c, float w) override {
    add({.op = Op::StrokePath, .color = c, .width = w, .path = p});
  }
  void push_clip(const Rect& r) override {
    add({.op = Op::PushClip, .rect = r});
    ++clip_depth_;
  }
  void pop_clip() override {
    --clip_depth_;
    add({.op = Op::PopClip});
  }
  void push_transform(const Transform& t) override {
    transforms_.push_back(t.then(current()));
    add({.op = Op::PushTransform});
    calls.back().transform = t;
  }
  void pop_transform() override {
    transforms_.pop_back();
    add({.op = Op::PopTransform});
  }
  void draw_text(std::string_view text, const Rect& box, const TextParams& params) override {
    TextParams kept = params;
    kept.font.family = {};  // a view into the caller's tree, which does not outlive the frame
    add({.op = Op::Text,
         .rect = box,
         .text = std::string(text),
         .params = kept,
         .family = std::string(params.font.family)});
  }

  // The calls of one kind, in order.
  [[nodiscard]] std::vector<Call> of(Op op) const {
    std::vector<Call> out;
    for (const Call& c : calls) {
      if (c.op == op) out.push_back(c);
    }
    return out;
  }

  std::vector<Call> calls;

private:
  [[nodiscard]] Transform current() const { return transforms_.empty() ? Transform{} : transforms_.back(); }
  void add(Call call) {
    call.transform = current();
    call.clip_depth = clip_depth_;
    calls.push_back(std::move(call));
  }

  std::vector<Transform> transforms_;
  std::size_t clip_depth_ = 0;
};

}  // namespace kc::ui::testing
