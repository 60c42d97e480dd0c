// UTF-8 <-> UTF-16 conversion at the Win32 boundary.
//
// Text inside the system is UTF-8; only Win32 calls see UTF-16. Both directions
// are total: an invalid UTF-8 sequence or an unpaired surrogate becomes U+FFFD.
// Pure functions, callable from any thread.
#pragma once

#include <string>
#include <string_view>

namespace kc::sys {

std::wstring to_wide(std::string_view utf8);
std::string to_utf8(std::wstring_view utf16);

}  // namespace kc::sys
