#include "kc/sys/library.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "kc/sys/text.hpp"

namespace {

namespace fs = std::filesystem;

// Each test runs in a process of its own, so the restriction ends with it.
TEST(RestrictDllSearch, ALibraryBesideTheProgramIsNoLongerFoundByItsName) {
  wchar_t self[MAX_PATH] = {};
  ASSERT_NE(::GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
  const std::wstring name = kc::sys::to_wide(KC_SYS_TEST_PLANTED_NAME);
  const fs::path planted = fs::path(self).parent_path() / name;
  ASSERT_TRUE(fs::exists(planted));

  // Found beside the program as long as nothing restricts the search.
  HMODULE before = ::LoadLibraryW(name.c_str());
  ASSERT_NE(before, nullptr) << ::GetLastError();
  ASSERT_TRUE(::FreeLibrary(before));

  const auto restricted = kc::sys::restrict_dll_search();
  ASSERT_TRUE(restricted) << kc::sys::format_sys_error(restricted.error());
  // Neither beside the program nor in the current folder.
  ASSERT_TRUE(::SetCurrentDirectoryW(planted.parent_path().c_str()));
  HMODULE after = ::LoadLibraryW(name.c_str());
  const DWORD code = ::GetLastError();
  EXPECT_EQ(after, nullptr);
  EXPECT_EQ(code, static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
  if (after != nullptr) ::FreeLibrary(after);
  // The system folder is still searched.
  HMODULE system = ::LoadLibraryW(L"version.dll");
  EXPECT_NE(system, nullptr) << ::GetLastError();
  if (system != nullptr) ::FreeLibrary(system);
}

}  // namespace
