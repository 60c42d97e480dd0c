#include "kc/sys/process.hpp"

#include <array>
#include <cstdlib>

#include "kc/sys/text.hpp"

namespace kc::sys {
namespace {

constexpr DWORD kPathUnits = 1024;

std::wstring lower_case(std::wstring text) {
  if (text.empty()) return text;
  const int length = static_cast<int>(text.size());
  const int needed =
      ::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, text.data(), length, nullptr, 0, nullptr, nullptr, 0);
  if (needed <= 0) return text;
  std::wstring lowered(static_cast<std::size_t>(needed), L'\0');
  if (::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, text.data(), length, lowered.data(), needed, nullptr,
                      nullptr, 0) != needed) {
    return text;
  }
  return lowered;
}

}  // namespace

std::optional<std::string> process_image_path(HANDLE process) {
  std::array<wchar_t, kPathUnits> buffer{};
  DWORD size = kPathUnits;
  // Nothing may run between a failure and the return: the caller reads the last error.
  if (!::QueryFullProcessImageNameW(process, /* flags: Win32 path */ 0, buffer.data(), &size)) return std::nullopt;
  return to_utf8(lower_case(std::wstring(buffer.data(), size)));
}

void end_process(unsigned code) {
  ::TerminateProcess(::GetCurrentProcess(), code);
  // Only when even that was refused.
  std::_Exit(static_cast<int>(code));
}

}  // namespace kc::sys
