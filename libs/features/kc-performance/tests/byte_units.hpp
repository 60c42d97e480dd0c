// Byte counts as the load tiles' tests write them.
#pragma once

#include <cstdint>

namespace kc::performance::testing {

inline constexpr std::uint64_t kKiB = 1024;
inline constexpr std::uint64_t kMiB = kKiB * 1024;
inline constexpr std::uint64_t kGiB = kMiB * 1024;

}  // namespace kc::performance::testing
