// The file operations that Windows carries out at its next start, before any
// program runs: what MoveFileExW with MOVEFILE_DELAY_UNTIL_REBOOT records in
// the Session Manager's registry values PendingFileRenameOperations and
// PendingFileRenameOperations2, pairs of NT paths, a source and then its
// target, an empty target meaning that the source is deleted and a target
// that begins with "!" one that is replaced; an empty source ends the list.
// Older Windows (and Wine) spell a source "\??\C:\...", recent Windows 10 and
// Windows 11 "*1\??\C:\..." (or another number after the star).
//
// Changing the values is the Administrators' right. Stateless; any thread.
// The registry has no compare-and-set: an operation that another process
// records between the read and the write of `cancel_restart_operations` is
// lost.
#pragma once

#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kc/sys/sys_error.hpp"

namespace kc::sys {

// `operations` (one value's UTF-16 units) without every operation whose
// source is one of `sources`, whatever its target; every other unit stays as
// it was, in its place, and so does whatever follows the end of the list. A
// source matches in each of the spellings Windows and programs write: with or
// without a "*<digits>" mark, with "\??\", "\DosDevices\", "\GLOBAL??\",
// "\\?\" or no prefix, without regard to case, with or without a final
// backslash. `cancelled` gets the sources taken out, as the value spells them.
std::wstring without_restart_operations(std::wstring_view operations, std::span<const std::filesystem::path> sources,
                                        std::vector<std::wstring>& cancelled);

// Takes the operations on `sources` out of both registry values (and a value
// itself once nothing but the end of its list is left in it); the sources
// taken out. A value that is missing, or not of the kind Windows writes, is
// left alone.
std::expected<std::vector<std::wstring>, SysError> cancel_restart_operations(
    std::span<const std::filesystem::path> sources);

}  // namespace kc::sys
