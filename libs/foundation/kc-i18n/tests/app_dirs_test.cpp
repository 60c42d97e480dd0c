/*
 * Checks how data_dirs picks its two folders by changing the environment variables it reads and
 * comparing the paths it returns. Each test sets its variables through scoped objects that put the
 * old values back when they go out of scope. The environment belongs to the whole process, so
 * these tests must not run on several threads at once.
 */
#include "kc/i18n/app_dirs.hpp"

#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <windows.h>

namespace {

// Sets (or removes) one environment variable of this process and puts the old
// value back afterwards.
class ScopedVariable {
public:
  // A null `value` removes the variable, while an empty string asks for an empty one.
  ScopedVariable(const wchar_t* name, const wchar_t* value) : name_(name) {
    wchar_t buffer[32768];
    const DWORD length = ::GetEnvironmentVariableW(name, buffer, 32768);
    if (length > 0 || ::GetLastError() != ERROR_ENVVAR_NOT_FOUND) old_ = std::wstring(buffer, length);
    ::SetEnvironmentVariableW(name, value);
  }
  // A copy would restore the variable a second time, perhaps over a newer value.
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;
  // Passing null removes the variable, so one that was not set before goes back to not set instead
  // of becoming empty.
  ~ScopedVariable() { ::SetEnvironmentVariableW(name_, old_ ? old_->c_str() : nullptr); }

private:
  // Only the pointer is kept, so the name must outlive the object; the tests pass literals.
  const wchar_t* name_;
  std::optional<std::wstring> old_;
};

const std::filesystem::path kProduct = L"KESTAL Core";

std::filesystem::path temp_folder() { return std::filesystem::temp_directory_path(); }

TEST(DataDirs, JoinsTheProductFolderToEachVariable) {
  ScopedVariable roaming(L"APPDATA", L"C:\\Users\\kc\\AppData\\Roaming");
  ScopedVariable local(L"LOCALAPPDATA", L"D:\\Local Data");
  const auto dirs = kc::i18n::data_dirs();
  EXPECT_EQ(dirs.config_dir, std::filesystem::path(L"C:\\Users\\kc\\AppData\\Roaming\\KESTAL Core"));
  EXPECT_EQ(dirs.data_dir, std::filesystem::path(L"D:\\Local Data\\KESTAL Core"));
}

TEST(DataDirs, EachFolderFallsBackToTheTemporaryFolderOnItsOwn) {
  struct Case {
    const wchar_t* appdata;  // null: not set
    const wchar_t* localappdata;
    std::filesystem::path config;
    std::filesystem::path data;
  };
  const Case cases[] = {
      {nullptr, L"D:\\Local", temp_folder() / kProduct, L"D:\\Local\\KESTAL Core"},
      {L"C:\\Roaming", nullptr, L"C:\\Roaming\\KESTAL Core", temp_folder() / kProduct},
      {nullptr, nullptr, temp_folder() / kProduct, temp_folder() / kProduct},
      // An empty value would make a folder relative to the current directory.
      {L"", L"D:\\Local", temp_folder() / kProduct, L"D:\\Local\\KESTAL Core"},
  };
  // The scoped variables end with each pass, so every case starts from the process's own values.
  for (const auto& c : cases) {
    ScopedVariable roaming(L"APPDATA", c.appdata);
    ScopedVariable local(L"LOCALAPPDATA", c.localappdata);
    const auto dirs = kc::i18n::data_dirs();
    // Both sides are normalised so that a difference in separators alone does not fail the case.
    EXPECT_EQ(dirs.config_dir.lexically_normal(), c.config.lexically_normal());
    EXPECT_EQ(dirs.data_dir.lexically_normal(), c.data.lexically_normal());
  }
}

TEST(DataDirs, TheFallbackIsAlwaysAnAbsoluteFolder) {
  struct Case {
    const char* name;
    const wchar_t* appdata;
    const wchar_t* tmp;  // TMP and TEMP; null: not set
  };
  // 403 characters in all, well above MAX_PATH (260).
  const std::wstring too_long = L"C:\\" + std::wstring(400, L't');
  const Case cases[] = {
      {"a relative variable counts as missing", L"Roaming", nullptr},
      {"a relative temporary folder", nullptr, L"relative\\temp"},
      {"a temporary folder too long for GetTempPathW", nullptr, too_long.c_str()},
      {"a relative variable over a temporary folder too long", L"AppData", too_long.c_str()},
      {"no temporary folder at all", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedVariable roaming(L"APPDATA", c.appdata);
    ScopedVariable tmp(L"TMP", c.tmp);
    ScopedVariable temp(L"TEMP", c.tmp);
    // GetTempPathW tries TMP, TEMP and then USERPROFILE, so all three are changed together;
    // otherwise the next one would supply a usable folder and hide the case.
    ScopedVariable profile(L"USERPROFILE", c.tmp ? c.tmp : nullptr);
    const auto config = kc::i18n::data_dirs().config_dir;
    EXPECT_TRUE(config.is_absolute()) << config.string();
    EXPECT_EQ(config.filename(), kProduct);
  }
}

// The first read offers 260 characters and is told that 404 are needed, terminator included; the
// second returns 403, which fits. A single fixed buffer would lose the value.
TEST(DataDirs, TakesValuesLongerThanAClassicPath) {
  const std::wstring long_folder = L"C:\\" + std::wstring(400, L'a');
  ScopedVariable roaming(L"APPDATA", long_folder.c_str());
  EXPECT_EQ(kc::i18n::data_dirs().config_dir, std::filesystem::path(long_folder) / kProduct);
}

TEST(DataDirs, CreatesNothing) {
  const auto base = temp_folder() / (L"kc-dirs-" + std::to_wstring(::GetCurrentProcessId()));
  ScopedVariable roaming(L"APPDATA", base.c_str());
  ScopedVariable local(L"LOCALAPPDATA", base.c_str());
  (void)kc::i18n::data_dirs();
  // Looks at the parent: creating the product folder would have had to create `base` too. The
  // process id keeps the name apart from those of other running tests.
  EXPECT_FALSE(std::filesystem::exists(base));
}

}  // namespace
