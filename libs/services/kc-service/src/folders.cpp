#include "kc/service/folders.hpp"

#include <objbase.h>

namespace kc::service {

std::filesystem::path known_folder_or(const KNOWNFOLDERID& id, const std::filesystem::path& fallback) {
  PWSTR path = nullptr;
  const HRESULT result = ::SHGetKnownFolderPath(id, KF_FLAG_DONT_VERIFY, /* token */ nullptr, &path);
  std::filesystem::path folder = SUCCEEDED(result) && path != nullptr && path[0] != L'\0' ? path : fallback;
  // The buffer is to be freed whether or not the call succeeded.
  ::CoTaskMemFree(path);
  return folder;
}

kc::i18n::AppDirs machine_data_dir() {
  const auto folder = known_folder_or(FOLDERID_ProgramData, LR"(C:\ProgramData)") / kc::i18n::kProductFolder;
  return kc::i18n::AppDirs{.config_dir = folder, .data_dir = folder};
}

std::filesystem::path install_dir() {
  // The program is built for x86-64 only, so this is the 64-bit folder.
  return known_folder_or(FOLDERID_ProgramFiles, LR"(C:\Program Files)") / kc::i18n::kProductFolder;
}

}  // namespace kc::service
