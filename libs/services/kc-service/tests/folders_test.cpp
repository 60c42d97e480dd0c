/*
 * Checks that the machine-wide data and install folders are looked up from the system and stay the
 * same when environment variables point elsewhere. One test reads the folders, redirects the
 * variables to a temporary folder and reads them again; the other asks for an unregistered folder
 * id and expects the given fallback.
 */
#include "kc/service/folders.hpp"

#include <gtest/gtest.h>

#include <string>

#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
using kc::service::testing::TempFolder;

// Sets an environment variable for the test's duration.
class EnvironmentOverride {
public:
  EnvironmentOverride(const wchar_t* name, const fs::path& value) : name_(name) {
    wchar_t buffer[32768];
    const DWORD length = ::GetEnvironmentVariableW(name, buffer, 32768);
    // Length 0 leaves old_ empty, and the destructor then passes null, which deletes the variable.
    if (length > 0) old_ = std::wstring(buffer, length);
    ::SetEnvironmentVariableW(name, value.c_str());
  }
  ~EnvironmentOverride() { ::SetEnvironmentVariableW(name_, old_ ? old_->c_str() : nullptr); }

private:
  // Kept as a pointer and not copied, so the name must outlive the object; string literals do.
  const wchar_t* name_;
  std::optional<std::wstring> old_;
};

TEST(MachineFolders, AreTheKnownFoldersWhateverTheEnvironmentSays) {
  const auto data_before = kc::service::machine_data_dir();
  const auto install_before = kc::service::install_dir();
  EXPECT_EQ(data_before.data_dir.filename(), L"KESTAL Core");
  EXPECT_EQ(data_before.config_dir, data_before.data_dir);
  EXPECT_EQ(install_before.filename(), L"KESTAL Core");
  EXPECT_TRUE(data_before.data_dir.is_absolute());
  EXPECT_TRUE(install_before.is_absolute());

  TempFolder chosen;
  // Declared after chosen, so the variables are restored before the folder goes.
  EnvironmentOverride data(L"ProgramData", chosen.path());
  EnvironmentOverride files64(L"ProgramW6432", chosen.path());
  EnvironmentOverride files(L"ProgramFiles", chosen.path());
  EXPECT_EQ(kc::service::machine_data_dir().data_dir, data_before.data_dir);
  EXPECT_EQ(kc::service::install_dir(), install_before);
}

TEST(MachineFolders, UnknownFolderGivesTheFallback) {
  // A folder id no system knows.
  constexpr KNOWNFOLDERID kNoSuchFolder = {
      0x6b1d2a8e, 0x51c4, 0x4a7e, {0x9b, 0x3d, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66}};
  EXPECT_EQ(kc::service::known_folder_or(kNoSuchFolder, LR"(C:\Fallback)"), fs::path(LR"(C:\Fallback)"));
}

}  // namespace
