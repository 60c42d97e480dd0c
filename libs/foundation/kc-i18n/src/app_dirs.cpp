#include "kc/i18n/app_dirs.hpp"

#include <string>

#include <windows.h>

namespace kc::i18n {
namespace {

// Empty when the variable is missing; an empty or relative value counts as
// missing too, since joining it would give a folder relative to the current
// directory.
std::wstring environment_variable(const wchar_t* name) {
  std::wstring value(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
    if (length == 0) return {};
    if (length < value.size()) {
      value.resize(length);
      break;
    }
    value.resize(length);  // the size needed, terminator included
  }
  if (!std::filesystem::path(value).is_absolute()) return {};
  return value;
}

// The Windows folder's own "Temp", where GetTempPathW goes itself when no
// variable names one.
std::filesystem::path system_temporary_folder() {
  wchar_t windows[MAX_PATH + 1] = {};
  const UINT length = ::GetSystemWindowsDirectoryW(windows, MAX_PATH + 1);
  std::filesystem::path folder = length > 0 && length <= MAX_PATH ? std::filesystem::path(windows) : L"C:\\Windows";
  if (!folder.is_absolute()) folder = L"C:\\Windows";
  return folder / L"Temp";
}

// Always an absolute path: GetTempPathW fails for a TMP longer than it can
// return (Wine: anything over MAX_PATH), and an empty result joined with the
// product folder would be relative.
std::filesystem::path temporary_folder() {
  std::wstring path(MAX_PATH + 1, L'\0');
  for (;;) {
    const DWORD length = ::GetTempPathW(static_cast<DWORD>(path.size()), path.data());
    if (length == 0) return system_temporary_folder();
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(length);  // the size needed, terminator included
  }
  std::filesystem::path folder(std::move(path));
  return folder.is_absolute() ? folder : system_temporary_folder();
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
