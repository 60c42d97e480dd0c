// The Direct2D geometries of the paths a target draws, kept between frames.
//
// Making a path geometry is the costly part of drawing a path (Direct2D
// tessellates it as it closes), and a window draws the same icons, and a
// spinner the same rays, frame after frame. So the canvas asks here first:
// a path drawn again, point for point, is drawn from the geometry made the
// first time. A stroked path comes with the discs of its open ends. The
// cache holds only what the last few frames drew: `end_frame` drops the
// rest, so paths that change with the data (a sparkline after a new sample)
// do not pile up.
//
// Owned by whoever owns the target (a window renderer, an offscreen
// renderer), used on its thread only. Geometries belong to the factory, not
// to a target, so they outlive a target that is made again; the factory must
// outlive the cache.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include <d2d1.h>

#include "kc/sys/handle.hpp"
#include "kc/ui/canvas.hpp"

namespace kc::ui_render {

class GeometryCache {
public:
  // A geometry unused for this many frames is dropped.
  static constexpr std::uint32_t kKeptFrames = 4;

  struct Geometry {
    sys::ComPtr<ID2D1PathGeometry> path;
    // Hollow paths: both ends of each open figure, and the geometries of
    // their discs of the stroke's width, one for them all when they lie apart
    // (none when Direct2D refused one: the canvas then fills each disc as an
    // ellipse).
    std::vector<ui::Point> open_ends;
    std::vector<sys::ComPtr<ID2D1Geometry>> ends;
  };

  explicit GeometryCache(ID2D1Factory& factory) : factory_(factory) {}
  GeometryCache(const GeometryCache&) = delete;
  GeometryCache& operator=(const GeometryCache&) = delete;

  // The filled path, or the hollow one with the discs of its ends for a
  // stroke of that width. Null when Direct2D refused the path. Valid until
  // the next `end_frame`.
  [[nodiscard]] const Geometry* filled(const ui::Path& path);
  [[nodiscard]] const Geometry* stroked(const ui::Path& path, float width);

  // After each frame the target presented.
  void end_frame();

  [[nodiscard]] std::size_t size() const { return entries_.size(); }
  // Geometries made since the cache was made: what a frame did not find.
  [[nodiscard]] std::size_t made() const { return made_; }

private:
  struct Entry {
    Geometry geometry;
    std::uint32_t used_in = 0;  // the frame that last drew it
  };
  const Geometry* find_or_make(const ui::Path& path, bool filled, float width);

  ID2D1Factory& factory_;
  std::unordered_map<std::string, Entry> entries_;
  std::uint32_t frame_ = 0;
  std::size_t made_ = 0;
};

}  // namespace kc::ui_render
