/*
 * Turns the view layer's drawing calls into Direct2D calls on a borrowed render target. draw_frame
 * clears the target, or one clipped area of it, then lends the callback a canvas for the length of
 * that call; BeginDraw and EndDraw are left to the caller. Shapes share one brush that is
 * recoloured per call, paths come from the geometry cache and text from the text system. The
 * canvas tracks its own clips and transforms, so that its destructor can undo whatever the
 * callback left behind.
 */
#include "kc/ui-render/direct2d_canvas.hpp"

#include <algorithm>

#include "d2d_point.hpp"
#include "kc/sys/handle.hpp"

namespace kc::ui_render {

namespace {

D2D1_RECT_F rect_f(const ui::Rect& r) { return {r.x, r.y, r.right(), r.bottom()}; }
using detail::point_f;

// The radius stops at half the shorter side: a 40×20 box asked for 16 gets 10. Sides must not be
// negative, as std::clamp needs an upper bound of at least 0.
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

}  // namespace

void prepare_target(ID2D1RenderTarget& target) { target.SetTextAntialiasMode(D2D1_TEXT_ANTIALIAS_MODE_GRAYSCALE); }

// The area's clip is pushed before the canvas exists, so it relies on the identity transform that
// the previous canvas left on the target.
void draw_frame(ID2D1RenderTarget& target, ID2D1SolidColorBrush& brush, TextSystem& text, GeometryCache& geometries,
                const std::function<void(ui::Canvas&)>& draw, ui::Color clear, const std::optional<ui::Rect>& area) {
  // Clear honours the clip: only the area is cleared.
  if (area) target.PushAxisAlignedClip(rect_f(*area), D2D1_ANTIALIAS_MODE_ALIASED);
  target.Clear({clear.r, clear.g, clear.b, clear.a});
  {
    Direct2DCanvas canvas(target, brush, text, geometries);
    draw(canvas);
  }
  // The canvas is gone by now and has popped its leftover clips, so this pop meets the area's own
  // clip.
  if (area) target.PopAxisAlignedClip();
}

Direct2DCanvas::Direct2DCanvas(ID2D1RenderTarget& target, ID2D1SolidColorBrush& brush, TextSystem& text,
                               GeometryCache& geometries)
    : target_(target), brush_(brush), text_(text), geometries_(geometries) {
  target_.SetTransform(D2D1::IdentityMatrix());
}

Direct2DCanvas::~Direct2DCanvas() {
  // A frame that ends with clips still pushed would fail at EndDraw.
  for (; clips_ > 0; --clips_) target_.PopAxisAlignedClip();
  target_.SetTransform(D2D1::IdentityMatrix());
}

// The colour holds only until the next call, since every shape gets this same brush.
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
  if (const auto* g = geometries_.filled(path)) target_.FillGeometry(g->path.get(), &paint(c));
}

void Direct2DCanvas::stroke_path(const ui::Path& path, ui::Color c, float w) {
  const auto* g = geometries_.stroked(path, w);
  if (!g) return;  // a path that cannot be built is skipped
  ID2D1SolidColorBrush& brush = paint(c);
  target_.DrawGeometry(g->path.get(), &brush, w);
  // Wine: stroke caps are ignored, so the round ends are discs of the stroke's width.
  if (!g->ends.empty()) {
    for (const auto& disc : g->ends) target_.FillGeometry(disc.get(), &brush);
  } else {
    // Reached with points only when the disc geometries could not be made; a stroke 6 wide then
    // ends in ellipses of radius 3. A path of closed figures has no open ends and draws nothing
    // here.
    for (const ui::Point p : g->open_ends) target_.FillEllipse({point_f(p), w / 2, w / 2}, &brush);
  }
}

void Direct2DCanvas::push_clip(const ui::Rect& r) {
  target_.PushAxisAlignedClip(rect_f(r), D2D1_ANTIALIAS_MODE_ALIASED);
  ++clips_;
}

// An unmatched pop is ignored; otherwise it could remove a clip pushed outside this canvas, such
// as draw_frame's area.
void Direct2DCanvas::pop_clip() {
  if (clips_ == 0) return;
  target_.PopAxisAlignedClip();
  --clips_;
}

// Each entry is already combined with the one below it, so a pop just restores the previous entry
// and needs no inverse.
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
  // Lines break where layout broke them, at the box's width and its slack.
  // Its edge moves the right-aligned and centred lines, so the origin moves back.
  IDWriteTextLayout* layout = text_.layout(text, params, box.width + ui::kFitSlack);
  if (layout == nullptr) return;
  // The layout is wider than the box by the slack, which puts its right edge a full slack too far
  // right and its middle half a slack.
  const float back = params.align == ui::TextAlign::Right    ? ui::kFitSlack
                     : params.align == ui::TextAlign::Center ? ui::kFitSlack / 2
                                                             : 0;
  target_.DrawTextLayout({box.x - back, box.y}, layout, &paint(params.color), D2D1_DRAW_TEXT_OPTIONS_NONE);
}

}  // namespace kc::ui_render
