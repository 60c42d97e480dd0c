#include "kc/ui-render/geometry_cache.hpp"

#include <cmath>
#include <cstring>
#include <vector>

#include "d2d_point.hpp"

namespace kc::ui_render {

namespace {

using detail::point_f;

void append(std::string& key, const void* bytes, std::size_t size) {
  key.append(static_cast<const char*>(bytes), size);
}

void append(std::string& key, ui::Point p) {
  append(key, &p.x, sizeof p.x);
  append(key, &p.y, sizeof p.y);
}

// Every value that changes the geometry, exactly: a path that differs by a
// fraction of a pixel is another path.
std::string key_of(const ui::Path& path, bool filled, float width) {
  std::string key;
  key.reserve(1 + sizeof width + path.segments().size() * (1 + 6 * sizeof(float)));
  key.push_back(filled ? 'f' : 's');
  if (!filled) append(key, &width, sizeof width);
  for (const ui::Path::Segment& s : path.segments()) {
    key.push_back(static_cast<char>(s.verb));
    if (s.verb == ui::Path::Verb::Cubic) {
      append(key, s.c1);
      append(key, s.c2);
    }
    if (s.verb != ui::Path::Verb::Close) append(key, s.to);
  }
  return key;
}

// The path as a Direct2D geometry, and the open ends of its figures.
sys::ComPtr<ID2D1PathGeometry> make_path(ID2D1Factory& factory, const ui::Path& path, bool filled,
                                         std::vector<ui::Point>& open_ends) {
  sys::ComPtr<ID2D1PathGeometry> result;
  sys::ComPtr<ID2D1GeometrySink> sink;
  if (FAILED(factory.CreatePathGeometry(result.put())) || FAILED(result->Open(sink.put()))) return {};
  bool open = false;
  ui::Point start{}, last{};
  const auto end_open = [&] {
    if (!open) return;
    sink->EndFigure(D2D1_FIGURE_END_OPEN);
    open_ends.push_back(start);
    open_ends.push_back(last);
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

// Whether no two discs of that width come within a pixel of each other's
// square: then not even the control points of their arcs overlap.
bool apart(const std::vector<ui::Point>& centres, float width) {
  const float spacing = width + 1;
  for (std::size_t i = 0; i < centres.size(); ++i) {
    for (std::size_t j = i + 1; j < centres.size(); ++j) {
      if (std::fabs(centres[i].x - centres[j].x) <= spacing && std::fabs(centres[i].y - centres[j].y) <= spacing) {
        return false;
      }
    }
  }
  return true;
}

// Round caps: Wine ignores stroke styles, so the ends are discs of the
// stroke's width. Discs well apart (the rays of a spinner) are one path of
// circles, filled at once. Discs that touch or overlap are a geometry each:
// Wine's Direct2D can loop for ever resolving the overlaps of arcs that
// (nearly) coincide in one path, and fills and measures a geometry group as
// empty.
std::vector<sys::ComPtr<ID2D1Geometry>> make_ends(ID2D1Factory& factory, const std::vector<ui::Point>& ends,
                                                  float width) {
  const float r = width / 2;
  std::vector<sys::ComPtr<ID2D1Geometry>> discs;
  if (ends.size() > 1 && apart(ends, width)) {
    ui::Path circles;
    for (const ui::Point c : ends) circles.arc(c, r, 0, 360).close();
    std::vector<ui::Point> none;
    sys::ComPtr<ID2D1PathGeometry> path = make_path(factory, circles, /* filled */ true, none);
    if (!path) return {};
    discs.emplace_back(path.release());
    return discs;
  }
  for (const ui::Point c : ends) {
    sys::ComPtr<ID2D1EllipseGeometry> disc;
    if (FAILED(factory.CreateEllipseGeometry({point_f(c), r, r}, disc.put()))) return {};
    discs.emplace_back(disc.release());
  }
  return discs;
}

}  // namespace

const GeometryCache::Geometry* GeometryCache::filled(const ui::Path& path) { return find_or_make(path, true, 0); }

const GeometryCache::Geometry* GeometryCache::stroked(const ui::Path& path, float width) {
  return find_or_make(path, false, width);
}

const GeometryCache::Geometry* GeometryCache::find_or_make(const ui::Path& path, bool filled, float width) {
  std::string key = key_of(path, filled, width);
  if (const auto found = entries_.find(key); found != entries_.end()) {
    found->second.used_in = frame_;
    return &found->second.geometry;
  }
  Geometry geometry;
  geometry.path = make_path(factory_, path, filled, geometry.open_ends);
  if (!geometry.path) return nullptr;  // not kept: a refused path is tried again next time
  if (filled) {
    geometry.open_ends.clear();
  } else {
    geometry.ends = make_ends(factory_, geometry.open_ends, width);
  }
  ++made_;
  const auto [at, added] = entries_.emplace(std::move(key), Entry{std::move(geometry), frame_});
  return &at->second.geometry;
}

void GeometryCache::end_frame() {
  std::erase_if(entries_, [&](const auto& entry) { return frame_ - entry.second.used_in >= kKeptFrames; });
  ++frame_;
}

}  // namespace kc::ui_render
