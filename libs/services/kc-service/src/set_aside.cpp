#include "kc/service/set_aside.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "entries.hpp"
#include "kc/engine/engine.hpp"
#include "kc/service/folder_security.hpp"
#include "kc/sys/file.hpp"
#include "kc/sys/handle.hpp"
#include "kc/sys/text.hpp"

namespace kc::service {
namespace {

using detail::has_code;
using detail::is_not_found;
using kc::sys::Handle;
using kc::sys::SysError;

std::filesystem::path aside_name(const std::filesystem::path& folder, unsigned attempt) {
  std::filesystem::path aside = folder;
  aside += L".untrusted-" + std::to_wstring(::GetTickCount64()) + L"-" + std::to_wstring(attempt);
  return aside;
}

// Where the folder went.
std::expected<std::filesystem::path, SysError> move_aside(const std::filesystem::path& folder,
                                                          FolderSecurity& security) {
  for (unsigned attempt = 0;; ++attempt) {
    const std::filesystem::path aside = aside_name(folder, attempt);
    auto moved = security.rename_entry(folder, aside);
    if (moved) return aside;
    if (!has_code(moved.error(), ERROR_ALREADY_EXISTS) || attempt == 8) {
      return std::unexpected(std::move(moved.error()));
    }
  }
}

// Which file or folder stands at `path` itself (a link is not followed);
// nothing when that cannot be told.
std::optional<kc::sys::FileIdentity> identity_at(const std::filesystem::path& path, FolderSecurity& security) {
  Handle opened = security.open_entry(path);
  if (!opened) return std::nullopt;
  auto identity = kc::sys::file_identity(opened.get());
  if (!identity) return std::nullopt;
  return *identity;
}

// Whether the entry `name` of the set-aside folder open as `folder` may be
// one that the service's roles wrote: a file of that name alone, no link, whose
// owner only they could have given it. Opened relative to the folder's handle,
// on the entry itself, past an access list that shuts the Administrators out;
// one that cannot be told for another reason counts.
bool holds_own_file(FolderSecurity& security, HANDLE folder, std::wstring_view name,
                    const std::filesystem::path& path) {
  auto opened = security.open_child(folder, name, path);
  if (!opened && has_code(opened.error(), ERROR_ACCESS_DENIED)) opened = security.take_over_child(folder, name, path);
  if (!opened) {
    return !has_code(opened.error(), ERROR_FILE_NOT_FOUND) && !has_code(opened.error(), ERROR_PATH_NOT_FOUND);
  }
  const auto info = security.describe(opened->get(), path);
  if (!info) return true;
  // The roles write their files whole under these names, never as a link
  // or a folder: such an entry is its maker's.
  if (info->link || info->folder) return false;
  const auto trusted = security.made_by_trusted(opened->get(), path);
  return !trusted || *trusted;
}

// Whether what was set aside as `aside` may hold a snapshot store or a damaged
// store's copy that the service's roles wrote: one of their names is in it as
// their own file (an earlier version's in a folder it made with ProgramData's
// list among them), or a record of what was set aside before (which only it
// names now), or it is a link that only an administrator could have made,
// which is never looked through. What another user made there, a link in its
// place among it, counts for nothing: any user may make the folder while it
// is missing, and what they put in it holds no original of anyone's.
// Asked of the entry itself, and each name opened relative to its handle,
// never following a link: the folder and every link in it are its maker's, and
// a lookup by path would go where they lead. A few names are opened, never a
// listing of whatever its maker put there.
bool may_hold_store(const std::filesystem::path& aside, FolderSecurity& security) {
  Handle opened = security.open_entry(aside);
  if (!opened) {
    const DWORD code = ::GetLastError();
    if (code != ERROR_ACCESS_DENIED) return !is_not_found(code);
    // Its list shuts the Administrators out: who made it, its owner says.
    auto taken = security.take_over_entry(aside);
    if (!taken) return true;
    opened = std::move(*taken);
  }
  const auto info = security.describe(opened.get(), aside);
  if (!info) return true;
  if (info->link) {
    const auto trusted = security.made_by_trusted(opened.get(), aside);
    return !trusted || *trusted;
  }
  if (!info->folder) return false;
  std::vector<std::wstring> names = kc::engine::store_file_names();
  names.emplace_back(kSetAsideRecord);
  return std::ranges::any_of(
      names, [&](const std::wstring& name) { return holds_own_file(security, opened.get(), name, aside / name); });
}

// A number of the record's, all digits.
template <typename Number>
std::optional<Number> number_in(std::string_view text) {
  Number number{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return number;
}

// A folder the record names, and which one it was when it was set aside.
struct RecordedAside {
  std::filesystem::path path;
  std::optional<kc::sys::FileIdentity> identity;
};

// The folders that the record in `folder` (open as `handle`) names, beside
// it; none without a record. A line is a name, then a tab and the folder's
// identity (volume, a colon, index) where it could be told. Nothing when what
// it names cannot be told: it could not be read, is too long, or names
// something else than a folder set aside from `folder`. Only LocalSystem and
// the Administrators can write it.
std::optional<std::vector<RecordedAside>> recorded_aside(HANDLE handle, const std::filesystem::path& folder,
                                                         FolderSecurity& security) {
  const std::filesystem::path record = folder / kSetAsideRecord;
  auto opened = kc::sys::open_in_folder(handle, kSetAsideRecord, FILE_READ_DATA | FILE_READ_ATTRIBUTES,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE);
  if (!opened) {
    if (has_code(opened.error(), ERROR_FILE_NOT_FOUND)) return std::vector<RecordedAside>();
    return std::nullopt;
  }
  const auto info = security.describe(opened->get(), record);
  if (!info || info->folder || info->link) return std::nullopt;
  // One byte past the bound tells a record too long from one that fits.
  std::string bytes(kMostSetAsideRecord + 1, '\0');
  std::size_t size = 0;
  while (size < bytes.size()) {
    DWORD read = 0;
    if (!::ReadFile(opened->get(), bytes.data() + size, static_cast<DWORD>(bytes.size() - size), &read,
                    /* overlapped */ nullptr)) {
      return std::nullopt;
    }
    if (read == 0) break;
    size += read;
  }
  if (size > kMostSetAsideRecord) return std::nullopt;
  bytes.resize(size);
  const std::wstring prefix = folder.filename().wstring() + L".untrusted-";
  std::vector<RecordedAside> named;
  for (std::size_t at = 0; at < bytes.size();) {
    std::size_t end = bytes.find('\n', at);
    if (end == std::string::npos) end = bytes.size();
    std::string_view line(bytes.data() + at, end - at);
    at = end + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty()) continue;
    RecordedAside recorded;
    if (const std::size_t tab = line.find('\t'); tab != std::string_view::npos) {
      const std::string_view identity = line.substr(tab + 1);
      const std::size_t colon = identity.find(':');
      if (colon == std::string_view::npos) return std::nullopt;
      const auto volume = number_in<std::uint32_t>(identity.substr(0, colon));
      const auto index = number_in<std::uint64_t>(identity.substr(colon + 1));
      if (!volume || !index) return std::nullopt;
      recorded.identity = kc::sys::FileIdentity{.volume = *volume, .index = *index};
      line = line.substr(0, tab);
    }
    const std::wstring name = kc::sys::to_wide(line);
    // A name beside the folder, never a path that leads elsewhere.
    if (!name.starts_with(prefix) || name.find_first_of(L"\\/:") != std::wstring::npos) return std::nullopt;
    recorded.path = folder.parent_path() / name;
    named.push_back(std::move(recorded));
  }
  return named;
}

}  // namespace

std::expected<SetAside, SysError> move_folder_aside(const std::filesystem::path& folder, FolderSecurity& security) {
  auto moved = move_aside(folder, security);
  if (!moved) return std::unexpected(std::move(moved.error()));
  return SetAside{.path = *moved, .with_store = may_hold_store(*moved, security)};
}

std::expected<void, SysError> record_set_aside(HANDLE fresh, const std::filesystem::path& folder, const SetAside& aside,
                                               FolderSecurity& security) {
  if (!aside.with_store) return {};
  std::string line = kc::sys::to_utf8(aside.path.filename().native());
  if (const auto identity = identity_at(aside.path, security)) {
    line += "\t" + std::to_string(identity->volume) + ":" + std::to_string(identity->index);
  }
  return security.append_line(fresh, kSetAsideRecord, line, folder / kSetAsideRecord);
}

std::vector<std::filesystem::path> stores_set_aside(HANDLE handle, const std::filesystem::path& folder,
                                                    FolderSecurity& security) {
  const std::filesystem::path record = folder / kSetAsideRecord;
  auto named = recorded_aside(handle, folder, security);
  // Whether a store went aside cannot be told.
  if (!named) return {record};
  std::vector<std::filesystem::path> found;
  for (const auto& aside : *named) {
    // Another folder under its name, made since (anyone may make one), is not
    // the one set aside: that one is gone.
    if (aside.identity) {
      if (const auto now = identity_at(aside.path, security); now && *now != *aside.identity) continue;
    }
    if (may_hold_store(aside.path, security)) found.push_back(aside.path);
  }
  return found;
}

std::string paths_text(const std::vector<std::filesystem::path>& paths) {
  std::string text;
  for (const auto& path : paths) text += (text.empty() ? "" : ", ") + kc::sys::to_utf8(path.native());
  return text;
}

}  // namespace kc::service
