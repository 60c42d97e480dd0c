#include "kc/ui-render/direct2d_canvas.hpp"

#include <algorithm>

#include "kc/sys/handle.hpp"

namespace kc::ui_render {

namespace {

D2D1_RECT_F rect_f(const ui::Rect& r) { return {r.x, r.y, r.right(), r.bottom()}; }
D2D1_POINT_2F point_f(ui::Point p) { return {p.x, p.y}; }

D2D1_ROUNDED_RECT rounded(const ui::Rect& r, float radius) {
  const float cut = std::clamp(radius, 0.0f, std::min(r.width, r.height) / 2);
  return {rect_f(r), cut, cut};
}

D2D1_ELLIPSE ellipse(const ui::Rect& r) { return {{r.x + r.width / 2, r.y + r.height / 2}, r.width / 2, r.height / 2}; }

D2D1_MATRIX_3X2_F matrix(const ui::Transform& t) {
  D2D1_MATRIX_3X2_F m;
  m._11 = t.m11;
  m._12 = t.m12;
  m._21 = t.m21;
  m._22 = t.m22;
  m._31 = t.dx;
  m._32 = t.dy;
  return m;
}

// The path as a Direct2D geometry, and the open ends of its figures.
sys::ComPtr<ID2D1PathGeometry> geometry(ID2D1RenderTarget& target, const ui::Path& path, bool filled,
                                        std::vector<ui::Point>* open_ends) {
  ID2D1Factory* factory = nullptr;
  target.GetFactory(&factory);
  sys::ComPtr<ID2D1Factory> owned(factory);
  sys::ComPtr<ID2D1PathGeometry> result;
  sys::ComPtr<ID2D1GeometrySink> sink;
  if (factory == nullptr || FAILED(factory->CreatePathGeometry(result.put())) || FAILED(result->Open(sink.put()))) {
    return {};
  }
  bool open = false;
  ui::Point start{}, last{};
  const auto end_open = [&] {
    if (!open) return;
    sink->EndFigure(D2D1_FIGURE_END_OPEN);
    if (open_ends) {
      open_ends->push_back(start);
      open_ends->push_back(last);
    }
    open = false;
  };
  for (const ui::Path::Segment& s : path.segments()) {
    switch (s.verb) {
      case ui::Path::Verb::Move:
        end_open();
        sink->BeginFigure(point_f(s.to), filled ? D2D1_FIGURE_BEGIN_FILLED : D2D1_FIGURE_BEGIN_HOLLOW);
        open = true;
        start = last = s.to;
        break;
      case ui::Path::Verb::Line:
        sink->AddLine(point_f(s.to));
        last = s.to;
        break;
      case ui::Path::Verb::Cubic:
        sink->AddBezier({point_f(s.c1), point_f(s.c2), point_f(s.to)});
        last = s.to;
        break;
      case ui::Path::Verb::Close:
        if (open) sink->EndFigure(D2D1_FIGURE_END_CLOSED);
        open = false;
        break;
    }
  }
  end_open();
  if (FAILED(sink->Close())) return {};
  return result;
}

}  // namespace

void prepare_target(ID2D1RenderTarget& target) { target.SetTextAntialiasMode(D2D1_TEXT_ANTIALIAS_MODE_GRAYSCALE); }

void draw_frame(ID2D1RenderTarget& target, ID2D1SolidColorBrush& brush, TextSystem& text,
                const std::function<void(ui::Canvas&)>& draw, ui::Color clear, const std::optional<ui::Rect>& area) {
  // Clear honours the clip: only the area is cleared.
  if (area) target.PushAxisAlignedClip(rect_f(*area), D2D1_ANTIALIAS_MODE_ALIASED);
  target.Clear({clear.r, clear.g, clear.b, clear.a});
  {
    Direct2DCanvas canvas(target, brush, text);
    draw(canvas);
  }
  if (area) target.PopAxisAlignedClip();
}

Direct2DCanvas::Direct2DCanvas(ID2D1RenderTarget& target, ID2D1SolidColorBrush& brush, TextSystem& text)
    : target_(target), brush_(brush), text_(text) {
  target_.SetTransform(D2D1::IdentityMatrix());
}

Direct2DCanvas::~Direct2DCanvas() {
  // A frame that ends with clips still pushed would fail at EndDraw.
  for (; clips_ > 0; --clips_) target_.PopAxisAlignedClip();
  target_.SetTransform(D2D1::IdentityMatrix());
}

ID2D1SolidColorBrush& Direct2DCanvas::paint(ui::Color c) {
  brush_.SetColor({c.r, c.g, c.b, c.a});
  return brush_;
}

void Direct2DCanvas::fill_rect(const ui::Rect& r, ui::Color c) { target_.FillRectangle(rect_f(r), &paint(c)); }
void Direct2DCanvas::stroke_rect(const ui::Rect& r, ui::Color c, float w) {
  target_.DrawRectangle(rect_f(r), &paint(c), w);
}
void Direct2DCanvas::fill_rounded_rect(const ui::Rect& r, float radius, ui::Color c) {
  target_.FillRoundedRectangle(rounded(r, radius), &paint(c));
}
void Direct2DCanvas::stroke_rounded_rect(const ui::Rect& r, float radius, ui::Color c, float w) {
  target_.DrawRoundedRectangle(rounded(r, radius), &paint(c), w);
}
void Direct2DCanvas::fill_ellipse(const ui::Rect& r, ui::Color c) { target_.FillEllipse(ellipse(r), &paint(c)); }
void Direct2DCanvas::stroke_ellipse(const ui::Rect& r, ui::Color c, float w) {
  target_.DrawEllipse(ellipse(r), &paint(c), w);
}

void Direct2DCanvas::fill_path(const ui::Path& path, ui::Color c) {
  if (auto g = geometry(target_, path, true, nullptr)) target_.FillGeometry(g.get(), &paint(c));
}

void Direct2DCanvas::stroke_path(const ui::Path& path, ui::Color c, float w) {
  std::vector<ui::Point> ends;
  auto g = geometry(target_, path, false, &ends);
  if (!g) return;  // a path that cannot be built is skipped
  ID2D1SolidColorBrush& brush = paint(c);
  target_.DrawGeometry(g.get(), &brush, w);
  // Wine: stroke caps are ignored, so the round ends are discs of the stroke's width.
  for (const ui::Point p : ends) target_.FillEllipse({point_f(p), w / 2, w / 2}, &brush);
}

void Direct2DCanvas::push_clip(const ui::Rect& r) {
  target_.PushAxisAlignedClip(rect_f(r), D2D1_ANTIALIAS_MODE_ALIASED);
  ++clips_;
}

void Direct2DCanvas::pop_clip() {
  if (clips_ == 0) return;
  target_.PopAxisAlignedClip();
  --clips_;
}

void Direct2DCanvas::push_transform(const ui::Transform& t) {
  transforms_.push_back(transforms_.empty() ? t : t.then(transforms_.back()));
  target_.SetTransform(matrix(transforms_.back()));
}

void Direct2DCanvas::pop_transform() {
  if (transforms_.empty()) return;
  transforms_.pop_back();
  target_.SetTransform(transforms_.empty() ? D2D1::IdentityMatrix() : matrix(transforms_.back()));
}

void Direct2DCanvas::draw_text(std::string_view text, const ui::Rect& box, const ui::TextParams& params) {
  if (text.empty()) return;
  // Layout sized the box from this text's own measure; the slack keeps float
  // rounding in the box arithmetic from wrapping its last word.
  constexpr float kFitSlack = 0.05f;
  // Its edge moves the right-aligned and centred lines, so the origin moves back.
  IDWriteTextLayout* layout = text_.layout(text, params, box.width + kFitSlack);
  if (layout == nullptr) return;
  const float back = params.align == ui::TextAlign::Right    ? kFitSlack
                     : params.align == ui::TextAlign::Center ? kFitSlack / 2
                                                             : 0;
  target_.DrawTextLayout({box.x - back, box.y}, layout, &paint(params.color), D2D1_DRAW_TEXT_OPTIONS_NONE);
}

}  // namespace kc::ui_render
