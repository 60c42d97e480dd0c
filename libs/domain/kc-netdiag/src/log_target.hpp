// The target of the diagnostics' log events.
#pragma once

#include <string_view>

namespace kc::netdiag::detail {

inline constexpr std::string_view kTarget = "kc_netdiag";

}  // namespace kc::netdiag::detail
