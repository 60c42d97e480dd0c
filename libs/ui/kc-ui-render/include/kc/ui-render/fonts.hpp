// The eight IBM Plex faces carried in the program as resources, and their
// registration as a DirectWrite font collection.
//
// The faces are read where the loader mapped the program image: nothing is
// copied, so the module must stay loaded while the collection is in use.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string_view>

#include <dwrite.h>

#include "kc/sys/handle.hpp"
#include "kc/sys/sys_error.hpp"

namespace kc::ui_render {

inline constexpr std::string_view kSansFamily = "IBM Plex Sans";
inline constexpr std::string_view kArabicFamily = "IBM Plex Sans Arabic";
inline constexpr std::string_view kMonoFamily = "IBM Plex Mono";

struct EmbeddedFace {
  std::string_view family;
  std::uint16_t weight;
  std::uint16_t resource;  // RCDATA number
};

// In registration order: the Sans faces by rising weight, then Sans Arabic, then Mono.
inline constexpr std::array<EmbeddedFace, 8> kEmbeddedFaces{{
    {kSansFamily, 300, 101},
    {kSansFamily, 400, 102},
    {kSansFamily, 600, 103},
    {kArabicFamily, 300, 104},
    {kArabicFamily, 400, 105},
    {kArabicFamily, 600, 106},
    {kMonoFamily, 400, 107},
    {kMonoFamily, 500, 108},
}};

// A collection of the eight faces, read from the module's resources (null:
// the program itself). The factory keeps the loaders registered for its own
// life. Fails when a face is missing or DirectWrite refuses one.
[[nodiscard]] std::expected<sys::ComPtr<IDWriteFontCollection>, sys::SysError> register_embedded_fonts(
    IDWriteFactory& factory, HMODULE module = nullptr);

}  // namespace kc::ui_render
