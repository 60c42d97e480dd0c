/*
 * Loads, saves and sets aside the user's settings file, turning each failure into a SettingsError.
 * A load passes the bytes through the size bound, the UTF-8 check, the TOML reader and the two
 * field checks, in that order, and stops at the first that fails. A save goes the other way: the
 * text is made first, then the folder, then the file is replaced. The words of both directions
 * come from the locale tables, so what is written can be read back.
 */
#include "kc/i18n/preferences.hpp"

#include <cstdint>
#include <utility>

#include <windows.h>

#include "kc/sys/file.hpp"
#include "kc/text/utf8.hpp"
#include "toml_text.hpp"

namespace kc::i18n {
namespace {

using kc::sys::SysError;

constexpr std::wstring_view kTemporaryFileName = L"settings.tmp";
// Doubles as a marker: unreadable_content compares an error's operation with this text to tell bad
// UTF-8 from a file that could not be opened.
constexpr std::string_view kDecodeStep = "decode settings file as UTF-8";
// The file this system writes is two short lines; a hand-edited one with
// comments stays far below. What is larger is never read whole.
constexpr std::size_t kMaxSettingsBytes = 64 * 1024;

template <typename Enum>
using FromWord = std::optional<Enum> (*)(std::string_view) noexcept;

// A key's value must be a string naming one of its field's values exactly.
template <typename Enum>
std::expected<void, SettingsError> read_field(const toml::table& table, std::string_view key, FromWord<Enum> from_word,
                                              std::string_view accepted, Enum& out) {
  const toml::node* node = table.get(key);
  // An absent key is no error; `out` keeps the default it came with.
  if (node == nullptr) return {};
  const auto* text = node->as_string();
  if (text == nullptr) {
    // For example, `locale = 1` gives "invalid type for key `locale`: integer, expected one of
    // "en", "ar"".
    return std::unexpected(SettingsError::malformed(fmt::format("invalid type for key `{}`: {}, expected one of {}",
                                                                key, detail::toml_kind_name(node->type()), accepted)));
  }
  const auto value = from_word(text->get());
  if (!value) {
    return std::unexpected(SettingsError::malformed(
        fmt::format("unknown value \"{}\" for key `{}`, expected one of {}", text->get(), key, accepted)));
  }
  out = *value;
  return {};
}

// Looks up two keys only, so other keys in the file are passed over without an error. The first
// bad field decides the error, locale before appearance.
std::expected<Preferences, SettingsError> parse_preferences(std::string_view text) {
  auto parsed = detail::parse_toml(text);
  if (!parsed) return std::unexpected(SettingsError::malformed(std::move(parsed.error())));
  const toml::table& table = *parsed;
  Preferences preferences;
  if (auto read = read_field<Locale>(table, "locale", locale_from_word, "\"en\", \"ar\"", preferences.locale); !read) {
    return std::unexpected(std::move(read.error()));
  }
  if (auto read = read_field<Appearance>(table, "appearance", appearance_from_word, "\"system\", \"light\", \"dark\"",
                                         preferences.appearance);
      !read) {
    return std::unexpected(std::move(read.error()));
  }
  return preferences;
}

}  // namespace

SettingsError::SettingsError(SettingsErrorKind kind, std::variant<SysError, std::string> source)
    : kind_(kind), source_(std::move(source)) {}

SettingsError SettingsError::io(SysError error) { return SettingsError(SettingsErrorKind::Io, std::move(error)); }

SettingsError SettingsError::malformed(std::string reader_message) {
  return SettingsError(SettingsErrorKind::Malformed, std::move(reader_message));
}

SettingsError SettingsError::serialize(std::string writer_message) {
  return SettingsError(SettingsErrorKind::Serialize, std::move(writer_message));
}

SettingsErrorKind SettingsError::kind() const noexcept { return kind_; }

// Only io() stores a SysError in the variant; the other two kinds hold a string, for which get_if
// gives null.
const SysError* SettingsError::os_error() const noexcept { return std::get_if<SysError>(&source_); }

std::string SettingsError::source_text() const {
  // os_error has ruled out the SysError alternative before std::get asks for the string, so the
  // get cannot throw.
  if (const auto* os = os_error()) return kc::sys::format_sys_error(*os);
  return std::get<std::string>(source_);
}

std::string SettingsError::message() const {
  switch (kind_) {
    case SettingsErrorKind::Io: return fmt::format("could not access settings file: {}", source_text());
    case SettingsErrorKind::Malformed: return fmt::format("settings file is malformed: {}", source_text());
    case SettingsErrorKind::Serialize: break;
  }
  return fmt::format("could not serialize settings: {}", source_text());
}

// Bad UTF-8 is of kind Io, so the kind alone does not decide; the operation name is checked as
// well.
bool SettingsError::unreadable_content() const noexcept {
  if (kind_ == SettingsErrorKind::Malformed) return true;
  const SysError* os = os_error();
  return os != nullptr && os->operation() == kDecodeStep;
}

std::expected<std::optional<Preferences>, SettingsError> load_preferences(const std::filesystem::path& config_dir) {
  auto bytes = kc::sys::read_file_up_to(config_dir / kSettingsFileName, kMaxSettingsBytes);
  if (!bytes) return std::unexpected(SettingsError::io(std::move(bytes.error())));
  // A missing file gives an empty optional, which a caller can tell from a file that holds the
  // defaults.
  if (!bytes->has_value()) return std::optional<Preferences>();
  // A file of exactly 65536 bytes still passes; one byte more is refused before any parsing.
  if ((*bytes)->size() > kMaxSettingsBytes) {
    return std::unexpected(SettingsError::malformed(fmt::format("larger than {} bytes", kMaxSettingsBytes)));
  }
  // The TOML reader would call bad UTF-8 a syntax error; it is a read failure.
  if (!kc::text::is_valid_utf8(**bytes)) {
    // No Windows call failed here: the error is built by hand, so os_error is not null for it
    // although the file was read.
    return std::unexpected(SettingsError::io(SysError::from_win32(std::string(kDecodeStep), ERROR_INVALID_DATA)));
  }
  auto preferences = parse_preferences(**bytes);
  if (!preferences) return std::unexpected(std::move(preferences.error()));
  return std::optional<Preferences>(*preferences);
}

// Both words are looked up before anything is formatted, so a bad number yields an error and no
// partial text. The words go between quotes unescaped, which holds as long as the tables contain
// no quote or backslash. Arabic and Dark give `locale = "ar"` and `appearance = "dark"`.
std::expected<std::string, SettingsError> preferences_text(const Preferences& preferences) {
  const std::string_view locale = locale_word(preferences.locale);
  if (locale.empty()) {
    return std::unexpected(SettingsError::serialize(
        fmt::format("locale value {} is not a known language", static_cast<unsigned>(preferences.locale))));
  }
  const std::string_view appearance = appearance_word(preferences.appearance);
  if (appearance.empty()) {
    return std::unexpected(SettingsError::serialize(
        fmt::format("appearance value {} is not a known appearance", static_cast<unsigned>(preferences.appearance))));
  }
  return fmt::format("locale = \"{}\"\nappearance = \"{}\"\n", locale, appearance);
}

std::expected<void, SettingsError> set_aside_preferences(const std::filesystem::path& config_dir) {
  if (auto moved = kc::sys::move_file_over(config_dir / kSettingsFileName, config_dir / kCorruptSettingsFileName);
      !moved) {
    return std::unexpected(SettingsError::io(std::move(moved.error())));
  }
  return {};
}

std::expected<void, SettingsError> save_preferences(const std::filesystem::path& config_dir,
                                                    const Preferences& preferences) {
  // Made before the disk is touched: a value outside the enumerations creates no folder and leaves
  // the old file alone.
  auto text = preferences_text(preferences);
  if (!text) return std::unexpected(std::move(text.error()));
  // Must come before the replacement, whose temporary and final files both lie in this folder.
  if (auto made = kc::sys::create_folder_tree(config_dir); !made) {
    return std::unexpected(SettingsError::io(std::move(made.error())));
  }
  if (auto replaced = kc::sys::replace_file(config_dir / kSettingsFileName, config_dir / kTemporaryFileName, *text);
      !replaced) {
    return std::unexpected(SettingsError::io(std::move(replaced.error())));
  }
  return {};
}

}  // namespace kc::i18n
