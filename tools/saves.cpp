#include "saves.hpp"

#include <windows.h>

#include <shlobj.h>

#include <algorithm>
#include <iterator>
#include <string_view>

#include <fmt/format.h>

#include "kc/engine/engine.hpp"
#include "kc/i18n/app_dirs.hpp"
#include "kc/i18n/preferences.hpp"
#include "kc/service/folders.hpp"
#include "kc/sys/file.hpp"
#include "kc/sys/handle.hpp"
#include "kc/sys/text.hpp"

namespace kc::windows_check {
namespace {

namespace fs = std::filesystem;
using kc::sys::to_utf8;

// ---- where a folder is ----------------------------------------------------------

struct FileId {
  DWORD volume;
  DWORD high;
  DWORD low;
  friend bool operator==(const FileId&, const FileId&) = default;
};

// Only its attributes, links followed: whoever may list the folder above it
// may do that much.
kc::sys::Handle open_existing(const fs::path& path) {
  return kc::sys::Handle(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, /* security */ nullptr,
                                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, /* template */ nullptr));
}

std::optional<FileId> id_of(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(file, &info)) return std::nullopt;
  return FileId{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
}

// Without the "\\?\" the final path carries, so that it reads like a path
// that could not be resolved.
std::wstring without_long_prefix(std::wstring path) {
  if (path.starts_with(LR"(\\?\UNC\)")) return L"\\" + path.substr(7);
  if (path.starts_with(LR"(\\?\)")) return path.substr(4);
  return path;
}

// Every link on the way resolved, every name in its long form.
std::optional<std::wstring> final_path(HANDLE file) {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetFinalPathNameByHandleW(file, path.data(), static_cast<DWORD>(path.size()),
                                                     FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) return std::nullopt;
    if (length < path.size()) {
      path.resize(length);
      return without_long_prefix(std::move(path));
    }
    path.resize(length);  // the size needed, terminator included
  }
}

// Absolute, as Windows reads a path it is given: relative to the current
// folder, "." and ".." taken out, slashes turned, a final dot dropped.
fs::path full_path(const fs::path& path) {
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0) {
      std::error_code ignored;
      return fs::absolute(path, ignored).lexically_normal();
    }
    if (length < full.size()) {
      full.resize(length);
      return fs::path(std::move(full));
    }
    full.resize(length);
  }
}

// The name as the folder above lists it (its long form) when the entry itself
// may not be opened; Windows drops trailing dots and spaces from a name it
// makes, so a name still to be made is compared without them.
std::wstring listed_name(const fs::path& path) {
  std::wstring name = path.filename().native();
  if (name.find_first_of(L"*?") == std::wstring::npos) {
    WIN32_FIND_DATAW found{};
    const HANDLE search = ::FindFirstFileExW(path.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                                             /* filter */ nullptr, /* flags */ 0);
    if (search != INVALID_HANDLE_VALUE) {
      ::FindClose(search);
      return found.cFileName;
    }
  }
  while (!name.empty() && (name.back() == L'.' || name.back() == L' ')) name.pop_back();
  return name;
}

std::vector<std::wstring> split(std::wstring_view path) {
  std::vector<std::wstring> names;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find_first_of(L"\\/", start), path.size());
    if (end > start) names.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  return names;
}

struct Place {
  // The resolved path: that of the nearest folder that can be opened, then
  // the names below it.
  std::vector<std::wstring> names;
  // When the folder itself can be opened.
  std::optional<FileId> own;
  // Every folder on the path as written that can be opened, itself included:
  // a link on the way leads to the folder it names.
  std::vector<FileId> on_the_way;
};

Place place_of(const fs::path& folder) {
  fs::path at = full_path(folder);
  while (at.has_relative_path() && at.filename().empty()) at = at.parent_path();  // a trailing separator
  Place place;
  std::vector<std::wstring> below;  // from the bottom up
  bool resolved = false;
  for (;;) {
    if (const kc::sys::Handle file = open_existing(at)) {
      const auto id = id_of(file.get());
      if (id) place.on_the_way.push_back(*id);
      if (!resolved) {
        if (below.empty()) place.own = id;
        place.names = split(final_path(file.get()).value_or(at.native()));
        resolved = true;
      }
    } else if (!resolved) {
      below.push_back(listed_name(at));
    }
    const fs::path parent = at.parent_path();
    if (parent.native().size() >= at.native().size()) break;
    at = parent;
  }
  if (!resolved) place.names = split(at.native());
  std::move(below.rbegin(), below.rend(), std::back_inserter(place.names));
  return place;
}

// As the file system compares names.
bool same_name(const std::wstring& a, const std::wstring& b) {
  return ::CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()),
                                /* ignore case */ TRUE) == CSTR_EQUAL;
}

bool inside(const Place& inner, const Place& outer) {
  if (outer.own && std::ranges::find(inner.on_the_way, *outer.own) != inner.on_the_way.end()) return true;
  return inner.names.size() >= outer.names.size() &&
         std::equal(outer.names.begin(), outer.names.end(), inner.names.begin(), same_name);
}

bool refuse(const fs::path& folder, std::span<const ProductFolder> product) {
  const auto held = product_folder_holding(folder, product);
  if (!held) return false;
  fmt::print(
      "refused: {} is {} ({}) or lies inside it, where the product keeps what it recorded; save-loop and "
      "check-saves take a folder of their own, such as C:\\kc-durability\n",
      to_utf8(full_path(folder).native()), held->what, to_utf8(held->path.native()));
  return true;
}

// ---- the two files --------------------------------------------------------------

// Two stores of different lengths, in the form the engine writes.
constexpr std::string_view kStores[] = {
    "{\n  \"game-mode\": {\n    \"value\": 0\n  }\n}",
    "{\n  \"game-mode\": {\n    \"value\": 1\n  },\n  \"pointer-precision\": {\n    \"params\": [\n      6,\n      "
    "10,\n"
    "      1\n    ]\n  }\n}",
};
constexpr kc::i18n::Preferences kPreferences[] = {{kc::i18n::Locale::En, kc::i18n::Appearance::Dark},
                                                  {kc::i18n::Locale::Ar, kc::i18n::Appearance::Light}};

}  // namespace

std::vector<ProductFolder> product_folders() {
  const kc::i18n::AppDirs user = kc::i18n::data_dirs();
  std::vector<ProductFolder> folders = {
      {"the per-user data folder", user.data_dir},
      {"the configuration folder", user.config_dir},
      {"the machine data folder", kc::service::machine_data_dir().data_dir},
  };
  // The agent takes its folders from the environment it was started with,
  // which a shell's own may differ from.
  for (const auto& [what, id] : {std::pair{"the per-user data folder", &FOLDERID_LocalAppData},
                                 std::pair{"the configuration folder", &FOLDERID_RoamingAppData}}) {
    const fs::path known = kc::service::known_folder_or(*id, {});
    if (!known.empty()) folders.push_back({what, known / kc::i18n::kProductFolder});
  }
  return folders;
}

std::optional<ProductFolder> product_folder_holding(const fs::path& folder, std::span<const ProductFolder> product) {
  const Place place = place_of(folder);
  for (const ProductFolder& candidate : product) {
    if (inside(place, place_of(candidate.path))) return candidate;
  }
  return std::nullopt;
}

int run_save_loop(const fs::path& given, std::span<const ProductFolder> product, std::optional<std::uint64_t> saves) {
  if (refuse(given, product)) return kRefused;
  const fs::path folder = full_path(given);
  if (auto made = kc::sys::create_folder_tree(folder); !made) {
    fmt::print("cannot make {}: {}\n", to_utf8(folder.native()), kc::sys::format_sys_error(made.error()));
    return kDiffers;
  }
  // Once more now that it exists: a name Windows shortened as it made it, or a
  // link made meanwhile, resolves only now.
  if (refuse(folder, product)) return kRefused;
  fmt::print("saving into {} without end; cut the power while it runs, then run check-saves\n",
             to_utf8(folder.native()));
  std::uint64_t saved_pairs = 0;
  ULONGLONG last_report = ::GetTickCount64();
  while (!saves || saved_pairs < *saves) {
    const std::size_t which = saved_pairs % 2;
    if (auto saved = kc::sys::replace_file(folder / L"snapshots.json", folder / L"snapshots.tmp", kStores[which]);
        !saved) {
      fmt::print("the store's save failed: {}\n", kc::sys::format_sys_error(saved.error()));
      return kDiffers;
    }
    if (auto saved = kc::i18n::save_preferences(folder, kPreferences[which]); !saved) {
      fmt::print("the preferences' save failed: {}\n", saved.error().message());
      return kDiffers;
    }
    ++saved_pairs;
    if (const ULONGLONG now = ::GetTickCount64(); now - last_report >= 1000) {
      last_report = now;
      fmt::print("{} saves of each\n", saved_pairs);
      std::fflush(stdout);
    }
  }
  return kAsExpected;
}

int run_check_saves(const fs::path& given, std::span<const ProductFolder> product) {
  if (refuse(given, product)) return kRefused;
  const fs::path folder = full_path(given);
  bool ok = true;
  const auto store = kc::sys::read_whole_file(folder / L"snapshots.json");
  if (!store || !*store) {
    fmt::print("DIFFERS: snapshots.json cannot be read: {}\n",
               store ? std::string("it is missing") : kc::sys::format_sys_error(store.error()));
    ok = false;
  } else {
    const auto found = std::find(std::begin(kStores), std::end(kStores), std::string_view(**store));
    const bool whole = found != std::end(kStores);
    fmt::print("{} snapshots.json: {}\n", whole ? "ok:" : "DIFFERS:",
               whole
                   ? fmt::format("whole, the {} of the two versions", found == std::begin(kStores) ? "first" : "second")
                   : fmt::format("{} bytes that are neither version", (*store)->size()));
    ok = whole;
    // The engine's own reading, without the move aside that its opening makes
    // of a torn store.
    const kc::engine::SnapshotStore read = kc::engine::read_snapshot_store(folder);
    if (read.found_corrupt) {
      fmt::print("DIFFERS: the engine finds it corrupt: {}\n", *read.found_corrupt);
      ok = false;
    } else if (read.unavailable) {
      fmt::print("DIFFERS: the engine cannot read it: {}\n", kc::engine::format_io_error(*read.unavailable));
      ok = false;
    } else {
      fmt::print("ok: the engine reads {} records from it\n", read.snapshots.size());
    }
  }
  const auto preferences = kc::i18n::load_preferences(folder);
  if (!preferences || !*preferences) {
    fmt::print("DIFFERS: settings.toml {}\n", preferences ? std::string("is missing") : preferences.error().message());
    ok = false;
  } else {
    const bool whole = **preferences == kPreferences[0] || **preferences == kPreferences[1];
    fmt::print("{} settings.toml: {}\n", whole ? "ok:" : "DIFFERS:",
               whole ? std::string("whole, one of the two versions") : std::string("reads as neither version"));
    ok = ok && whole;
  }
  for (const wchar_t* left : {L"snapshots.tmp", L"settings.tmp"}) {
    std::error_code ignored;
    if (fs::exists(folder / left, ignored)) {
      fmt::print("{} is there too: a save was cut short before its move, which is allowed\n", to_utf8(left));
    }
  }
  return ok ? kAsExpected : kDiffers;
}

}  // namespace kc::windows_check
