// A program's version resource as the tests read it: one text of its US
// English, Unicode string table ("ProductVersion", "FileDescription", ...).
#pragma once

#include <windows.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kc::sys::testing {

inline std::optional<std::wstring> version_text(const std::filesystem::path& program, const std::wstring& name) {
  DWORD ignored = 0;
  const DWORD size = ::GetFileVersionInfoSizeW(program.c_str(), &ignored);
  if (size == 0) return std::nullopt;
  std::vector<std::uint8_t> data(size);
  if (!::GetFileVersionInfoW(program.c_str(), 0, size, data.data())) return std::nullopt;
  wchar_t* text = nullptr;
  UINT length = 0;
  const std::wstring query = L"\\StringFileInfo\\040904b0\\" + name;
  if (!::VerQueryValueW(data.data(), query.c_str(), reinterpret_cast<void**>(&text), &length) || text == nullptr) {
    return std::nullopt;
  }
  return std::wstring(text);
}

}  // namespace kc::sys::testing
