#include "kc/i18n/app_dirs.hpp"

#include <string>

#include <windows.h>

namespace kc::i18n {
namespace {

// Empty when the variable is missing; an empty value counts as missing too,
// since joining it would give a folder relative to the current directory.
std::wstring environment_variable(const wchar_t* name) {
  std::wstring value(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
    if (length == 0) return {};
    if (length < value.size()) {
      value.resize(length);
      return value;
    }
    value.resize(length);  // the size needed, terminator included
  }
}

std::filesystem::path temporary_folder() {
  std::wstring path(MAX_PATH + 1, L'\0');
  const DWORD length = ::GetTempPathW(static_cast<DWORD>(path.size()), path.data());
  // GetTempPathW falls back to the Windows folder by itself, so this only fails
  // for a path longer than MAX_PATH, which the API cannot return.
  path.resize(length < path.size() ? length : 0);
  return path;
}

std::filesystem::path product_folder(const wchar_t* variable) {
  std::wstring base = environment_variable(variable);
  std::filesystem::path root = base.empty() ? temporary_folder() : std::filesystem::path(std::move(base));
  return root / kProductFolder;
}

}  // namespace

AppDirs data_dirs() {
  return AppDirs{.config_dir = product_folder(L"APPDATA"), .data_dir = product_folder(L"LOCALAPPDATA")};
}

}  // namespace kc::i18n
