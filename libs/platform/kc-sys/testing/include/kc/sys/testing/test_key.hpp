// A registry key under HKCU\Software\kc-test that belongs to one test and is
// deleted with everything below it when the owner goes away.
#pragma once

#include <atomic>
#include <string>

#include <windows.h>

#include "kc/sys/text.hpp"

namespace kc::sys::testing {

class TestKey {
public:
  TestKey() {
    static std::atomic<unsigned> counter{0};
    path_ = "Software\\kc-test\\" + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(::GetTickCount64()) +
            "-" + std::to_string(counter++);
  }
  TestKey(const TestKey&) = delete;
  TestKey& operator=(const TestKey&) = delete;
  ~TestKey() {
    const std::wstring path = to_wide(path_);
    ::RegDeleteTreeW(HKEY_CURRENT_USER, path.c_str());  // values and subkeys
    ::RegDeleteKeyW(HKEY_CURRENT_USER, path.c_str());   // the key itself
  }

  // The key's path relative to HKEY_CURRENT_USER; the key itself is not created.
  [[nodiscard]] const std::string& path() const { return path_; }
  [[nodiscard]] std::string sub(std::string_view name) const { return path_ + "\\" + std::string(name); }

private:
  std::string path_;
};

}  // namespace kc::sys::testing
