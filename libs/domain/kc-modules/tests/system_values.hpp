// The real settings that the modules address (fixed registry values and the
// mouse parameters), guarded for a test: while a guard lives, no other test
// process holds one (a named mutex serialises them across the parallel test
// run), and at its end every guarded value is put back as it was.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <windows.h>

#include "kc/sys/handle.hpp"
#include "kc/sys/registry.hpp"
#include "kc/sys/text.hpp"

namespace kc::modules::fixture {

// The first three keys are used under the current user's hive, the four after them under the local
// machine's.
inline constexpr const char* kGameModeKey = "Software\\Microsoft\\GameBar";
inline constexpr const char* kGameDvrKey = "Software\\Microsoft\\Windows\\CurrentVersion\\GameDVR";
inline constexpr const char* kUserGpuPreferencesKey = "Software\\Microsoft\\DirectX\\UserGpuPreferences";
inline constexpr const char* kCurrentVersionKey = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
inline constexpr const char* kDeliveryOptimizationKey = "SOFTWARE\\Policies\\Microsoft\\Windows\\DeliveryOptimization";
inline constexpr const char* kPowerThrottlingKey = "SYSTEM\\CurrentControlSet\\Control\\Power\\PowerThrottling";
inline constexpr const char* kGraphicsDriversKey = "SYSTEM\\CurrentControlSet\\Control\\GraphicsDrivers";

using MouseParams = std::array<int, 3>;

// A failed call is recorded as a test failure but does not stop the caller, which then gets three
// zeros.
inline MouseParams get_mouse() {
  MouseParams params{};
  EXPECT_TRUE(::SystemParametersInfoW(SPI_GETMOUSE, 0, params.data(), 0));
  return params;
}

// Takes the array by value because the system call wants a pointer to non-const data.
// SPIF_UPDATEINIFILE also writes the setting to the user profile, so it outlasts the test process.
inline void set_mouse(MouseParams params) {
  EXPECT_TRUE(::SystemParametersInfoW(SPI_SETMOUSE, 0, params.data(), SPIF_UPDATEINIFILE));
}

// Create the guard before the first change to a setting and keep it until the last read. Only the
// values listed in the constructor and the mouse parameters are put back, so a test that writes
// another value has to add it to that list.
class SystemValues {
public:
  // The mutex is created unowned and then waited for, so creating it and opening an existing one
  // take the same path. The "Local\" prefix limits it to processes of one session. The snapshot
  // starts only after the wait, when no other guard is changing the values.
  SystemValues() : lock_(::CreateMutexW(nullptr, FALSE, L"Local\\kc-modules-tests-system-values")) {
    // An abandoned lock (a test process that died) is ours just the same.
    const DWORD waited = ::WaitForSingleObject(lock_.get(), INFINITE);
    EXPECT_TRUE(waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED);
    const Saved values[] = {
        {sys::Hive::CurrentUser, kGameModeKey, "AutoGameModeEnabled", 0, std::nullopt},
        {sys::Hive::CurrentUser, kGameDvrKey, "HistoricalCaptureEnabled", 0, std::nullopt},
        {sys::Hive::CurrentUser, kUserGpuPreferencesKey, "DirectXUserGlobalSettings", 0, std::nullopt},
        {sys::Hive::LocalMachine, kCurrentVersionKey, "CurrentBuildNumber", 0, std::nullopt},
        {sys::Hive::LocalMachine, kDeliveryOptimizationKey, "DODownloadMode", 0, std::nullopt},
        {sys::Hive::LocalMachine, kPowerThrottlingKey, "PowerThrottlingOff", 0, std::nullopt},
        {sys::Hive::LocalMachine, kGraphicsDriversKey, "HwSchMode", 0, std::nullopt},
    };
    // Copies each entry, because the list is const and read_raw fills in the type and data.
    for (auto value : values) {
      read_raw(value);
      saved_.push_back(std::move(value));
    }
    mouse_ = get_mouse();
  }
  SystemValues(const SystemValues&) = delete;
  SystemValues& operator=(const SystemValues&) = delete;
  // Restores first and releases the mutex last, so the next guard does not snapshot a test's
  // leftovers. A Windows mutex belongs to the thread that waited for it, so the guard must end on
  // the thread that created it.
  ~SystemValues() {
    set_mouse(mouse_);
    for (const auto& value : saved_) {
      const std::wstring key = sys::to_wide(value.key), name = sys::to_wide(value.name);
      // Empty data still counts as a value and is written back with its type; only nullopt leads
      // to a delete.
      if (value.data) {
        ::RegSetKeyValueW(root(value.hive), key.c_str(), name.c_str(), value.type, value.data->data(),
                          static_cast<DWORD>(value.data->size()));
      } else {
        ::RegDeleteKeyValueW(root(value.hive), key.c_str(), name.c_str());
      }
    }
    ::ReleaseMutex(lock_.get());
  }

  // Test helpers over the real values.
  static void set_dword(sys::Hive hive, const char* key, const char* name, std::uint32_t value) {
    // The assertion needs a void function and leaves only this helper, so the calling test runs on
    // after a failure.
    ASSERT_TRUE(sys::set_registry_value(hive, key, name, REG_DWORD, sys::dword_bytes(value)).has_value());
  }
  static void set_string(sys::Hive hive, const char* key, const char* name, std::string_view text) {
    ASSERT_TRUE(sys::set_registry_value(hive, key, name, REG_SZ, sys::utf16le_bytes_nul(text)).has_value());
  }
  static void remove(sys::Hive hive, const char* key, const char* name) {
    ASSERT_TRUE(sys::delete_registry_value(hive, key, name).has_value());
  }
  static std::optional<std::uint32_t> dword(sys::Hive hive, const char* key, const char* name) {
    return sys::read_registry_dword(hive, key, name).value();
  }
  static std::optional<std::string> string(sys::Hive hive, const char* key, const char* name) {
    return sys::read_registry_string(hive, key, name).value();
  }

private:
  struct Saved {
    sys::Hive hive;
    std::string key, name;
    DWORD type = 0;
    // Stays nullopt for a value that did not exist.
    std::optional<std::vector<BYTE>> data;
  };

  static HKEY root(sys::Hive hive) { return hive == sys::Hive::CurrentUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE; }

  static void read_raw(Saved& value) {
    const std::wstring key = sys::to_wide(value.key), name = sys::to_wide(value.name);
    // Accepts every registry type and leaves REG_EXPAND_SZ text unexpanded, so that restoring does
    // not replace variables such as %PATH% with their current contents.
    constexpr DWORD kFlags = RRF_RT_ANY | RRF_NOEXPAND | RRF_SUBKEY_WOW6464KEY;
    DWORD size = 0;
    // With no buffer, the call reports only the type and the size to allocate.
    if (::RegGetValueW(root(value.hive), key.c_str(), name.c_str(), kFlags, &value.type, nullptr, &size) !=
        ERROR_SUCCESS) {
      return;
    }
    std::vector<BYTE> data(size);
    if (::RegGetValueW(root(value.hive), key.c_str(), name.c_str(), kFlags, &value.type, data.data(), &size) ==
        ERROR_SUCCESS) {
      // The second call sets size to the bytes it really delivered, which can be fewer than the
      // first one asked for.
      data.resize(size);
      value.data = std::move(data);
    }
  }

  // Declared first and so destroyed last: the handle is still open when the destructor body
  // releases the mutex.
  sys::Handle lock_;
  std::vector<Saved> saved_;
  MouseParams mouse_{};
};

}  // namespace kc::modules::fixture
