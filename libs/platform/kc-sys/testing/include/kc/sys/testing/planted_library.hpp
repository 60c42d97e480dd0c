// For the end-to-end tests of a program's own start: the recording library
// (KC_RECORDING_LIBRARY, built from kc-sys's tests) planted in a folder under
// a name asked for without a path, whether anything loaded it, and a load of
// such a name made inside a running program. The library is taken away
// again, with what it left, when the object goes. Header only; any thread.
#pragma once

#include <windows.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "kc/sys/handle.hpp"
#include "kc/sys/testing/eventually.hpp"

namespace kc::sys::testing {

// Has the running process load `name` by its name alone, as any later call
// of the program may: a thread of the test's runs LoadLibraryW there (the
// system libraries lie at the same address in every process). False when
// the thread could not run or did not end.
inline bool load_by_name_in(HANDLE process, const std::wstring& name) {
  const auto load = reinterpret_cast<LPTHREAD_START_ROUTINE>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "LoadLibraryW")));
  const std::size_t bytes = (name.size() + 1) * sizeof(wchar_t);
  void* remote = ::VirtualAllocEx(process, nullptr, bytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  if (load == nullptr || remote == nullptr) return false;
  Handle thread;
  if (::WriteProcessMemory(process, remote, name.c_str(), bytes, nullptr)) {
    thread.reset(::CreateRemoteThread(process, nullptr, 0, load, remote, 0, nullptr));
  }
  const bool ran =
      thread && ::WaitForSingleObject(thread.get(), static_cast<DWORD>(kPatience.count())) == WAIT_OBJECT_0;
  // A thread still at work may yet read the name.
  if (ran || !thread) ::VirtualFreeEx(process, remote, 0, MEM_RELEASE);
  return ran;
}

class PlantedLibrary {
public:
  PlantedLibrary(const std::filesystem::path& folder, const std::wstring& name)
      : path_(folder / name), marker_(folder / (name + L".loaded")) {
    std::error_code error;
    std::filesystem::remove(marker_, error);
    planted_ = std::filesystem::copy_file(KC_RECORDING_LIBRARY, path_,
                                          std::filesystem::copy_options::overwrite_existing, error);
  }
  ~PlantedLibrary() {
    std::error_code error;
    std::filesystem::remove(path_, error);
    std::filesystem::remove(marker_, error);
  }
  PlantedLibrary(const PlantedLibrary&) = delete;
  PlantedLibrary& operator=(const PlantedLibrary&) = delete;

  [[nodiscard]] bool planted() const { return planted_; }
  // Some process loaded it (it refused to stay).
  [[nodiscard]] bool loaded() const { return std::filesystem::exists(marker_); }
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

private:
  std::filesystem::path path_;
  std::filesystem::path marker_;
  bool planted_ = false;
};

}  // namespace kc::sys::testing
