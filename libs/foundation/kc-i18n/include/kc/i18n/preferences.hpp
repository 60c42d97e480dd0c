// The user's preferences file, settings.toml in the configuration folder.
//
// The interface owns the file and rewrites it whole; the agent only reads it
// at its start. The functions hold no state and take no lock; they log nothing,
// the callers decide. Any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include <fmt/format.h>

#include "kc/i18n/locale.hpp"
#include "kc/sys/sys_error.hpp"

namespace kc::i18n {

struct Preferences {
  Locale locale = Locale::En;
  Appearance appearance = Appearance::System;

  friend bool operator==(const Preferences&, const Preferences&) = default;
};

enum class SettingsErrorKind : std::uint8_t { Io, Malformed, Serialize };

// Io carries the failed Windows call; Malformed the TOML reader's message, or
// the bound a file too large or nested too deep for it passed; Serialize the
// writer's.
class SettingsError {
public:
  static SettingsError io(kc::sys::SysError error);
  static SettingsError malformed(std::string reader_message);
  static SettingsError serialize(std::string writer_message);

  [[nodiscard]] SettingsErrorKind kind() const noexcept;
  // The Windows error of an Io case; null otherwise.
  [[nodiscard]] const kc::sys::SysError* os_error() const noexcept;
  // The carried error's own text.
  [[nodiscard]] std::string source_text() const;
  // "could not access settings file: {}" and its siblings.
  [[nodiscard]] std::string message() const;
  // The file was read but what it holds is not preferences (not TOML, past
  // the reader's bounds, a key of the wrong kind or value, not UTF-8): no later read can succeed, unlike
  // a file that could not be opened.
  [[nodiscard]] bool unreadable_content() const noexcept;

private:
  SettingsErrorKind kind_;
  std::variant<kc::sys::SysError, std::string> source_;

  SettingsError(SettingsErrorKind kind, std::variant<kc::sys::SysError, std::string> source);
};

inline constexpr std::wstring_view kSettingsFileName = L"settings.toml";
// Where an unreadable settings.toml is kept when the user's next choice replaces it.
inline constexpr std::wstring_view kCorruptSettingsFileName = L"settings.corrupt.toml";

// No value when the file (or its folder) does not exist; the record, with the
// defaults for absent keys, for any readable file, an empty one included.
std::expected<std::optional<Preferences>, SettingsError> load_preferences(const std::filesystem::path& config_dir);

// Creates the folder when missing and replaces settings.toml through
// settings.tmp; a failed save leaves the previous file untouched.
std::expected<void, SettingsError> save_preferences(const std::filesystem::path& config_dir,
                                                    const Preferences& preferences);

// Moves settings.toml over settings.corrupt.toml (an older one is replaced),
// so that a fresh file can be written; the caller saves it afterwards.
std::expected<void, SettingsError> set_aside_preferences(const std::filesystem::path& config_dir);

// The exact written form: `locale = "en"` and `appearance = "system"`, each
// ended by a line feed, nothing else; Serialize for a value outside the enumerations.
std::expected<std::string, SettingsError> preferences_text(const Preferences& preferences);

}  // namespace kc::i18n

template <>
struct fmt::formatter<kc::i18n::SettingsError> : fmt::formatter<std::string_view> {
  auto format(const kc::i18n::SettingsError& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.message(), ctx);
  }
};
