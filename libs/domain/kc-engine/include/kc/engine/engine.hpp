// The engine: applies and reverts the modules of one scope and keeps, for every
// applied module, the record its `capture` produced, in the snapshot store
// `snapshots.json` of the host's data folder, so that the user's original
// settings survive restarts, crashes and power loss.
//
// Lifecycle: `open_engine` reads the store and never fails; every change reads
// it again, changes it and writes it to disk at once (through
// `snapshots.tmp`, flushed, then moved over the store), all under the store's
// lock, so that the file is the truth and several engines may share a folder
// (the same user's agents in two logon sessions): none of them writes another's
// records out of the file. The engine lives as long as its host keeps it.
//
// Threads: none of its own, no in-process lock of its own. The host keeps its
// engine behind one mutex and calls every operation with it held; module calls
// and the file write run under that mutex and under the store's lock, the
// lock file `snapshots.lock` beside the store (a byte-range lock, taken with
// a few seconds' patience, after which the change fails with the persist
// error).
//
// Store safety: only a missing file or folder reads as an empty store. A file
// that exists but cannot be read is left alone and the change fails with the
// persist error, reverts included: the originals sit untouched in the file,
// and nothing may report them restored. A file that cannot be parsed is moved
// aside to a name of its own, the first free one of `snapshots.corrupt.json`,
// `snapshots.corrupt.2.json` and on up to `snapshots.corrupt.10.json`, so
// that at most ten copies are kept; no copy is ever replaced, and once ten
// are kept (or the move fails) the damaged file stays where it is and every
// change fails, so that nothing is written over it (once ten are kept, with
// an error that says the originals may be only in those copies). A document followed only by zero bytes (what a cut
// write of the file's length leaves) is read as that document. After moving a
// damaged file aside the engine keeps the records it knew (none at its
// opening).
//
// Copies that may hold originals are known from the disk, not from what one
// engine saw: every reading under the lock looks for the damaged stores'
// copies beside the store, and adds the places its host named at the opening
// (a folder set aside with a store in it). While any is there, whichever
// engine moved the damaged file aside, and in every later run, the engine
// neither records an already-optimized setting as an original nor reports a
// setting restored that it holds no record for while the setting reads
// optimized: the true original may be only in a copy, and the error names
// where. The guard ends once the copies are deleted or moved out of the
// folder.
//
// A failed save during apply drops the new record again, so the module does
// not read as applied when nothing was changed; a failed save after a revert
// keeps the record, which the file still holds. An apply over a record whose
// setting no longer reads optimized writes the setting again and keeps the
// record, so that success always means the setting is optimized.
//
// Log events: target "kc_engine" ("applied", "reverted", "revert failed",
// "state probe failed", and the warning of a setting not recorded after a
// damaged store), target "kc_engine::snapshots" (the store file: unreadable,
// corrupt with the name of its copy, or corrupt and not movable with why, zero
// bytes after it).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "kc/json/value.hpp"
#include "kc/module-api/module.hpp"
#include "kc/sys/sys_error.hpp"

namespace kc::engine {

using kc::module_api::Module;
using kc::module_api::ModuleError;
using kc::module_api::ModuleId;
using kc::module_api::ModuleState;

// An I/O failure of the store file: a Win32 code, or a failure Windows did not
// report (a write that stores nothing).
class IoError {
public:
  static IoError os(std::uint32_t win32_code) noexcept { return IoError(win32_code, {}); }
  static IoError other(std::string text) noexcept { return IoError(std::nullopt, std::move(text)); }
  // A change refused because the original value of a setting may be only in
  // a copy of the store; the text names where.
  static IoError in_copy(std::string text) noexcept {
    IoError error(std::nullopt, std::move(text));
    error.in_copy_ = true;
    return error;
  }
  // GetLastError() of the calling thread, read at once.
  static IoError last() noexcept;

  [[nodiscard]] std::optional<std::uint32_t> os_code() const noexcept { return code_; }
  [[nodiscard]] const std::string& fixed_text() const noexcept { return text_; }
  [[nodiscard]] bool original_in_copy() const noexcept { return in_copy_; }

private:
  IoError(std::optional<std::uint32_t> code, std::string text) noexcept : code_(code), text_(std::move(text)) {}
  std::optional<std::uint32_t> code_;
  std::string text_;
  bool in_copy_ = false;
};

// "{system message} (os error N)" for a Win32 code, else the fixed text.
std::string format_io_error(const IoError& error, const kc::sys::MessageTable& table = kc::sys::system_message_table());

class EngineError {
public:
  enum class Kind : std::uint8_t { UnknownModule = 0, Module = 1, Persist = 2, Sys = 3 };

  static EngineError unknown_module(ModuleId id) { return EngineError(Unknown{std::move(id)}); }
  static EngineError module(ModuleId id, ModuleError error) {
    return EngineError(Failed{std::move(id), std::move(error)});
  }
  static EngineError persist(IoError error) { return EngineError(std::move(error)); }
  // Not made by the engine's operations; the agent's system-load reply reports its Windows calls this way.
  static EngineError sys(kc::sys::SysError error) { return EngineError(std::move(error)); }

  [[nodiscard]] Kind kind() const noexcept { return static_cast<Kind>(data_.index()); }
  // The id, for UnknownModule and Module; empty otherwise.
  [[nodiscard]] std::string_view module_id() const noexcept;
  // Only for the matching kind.
  [[nodiscard]] const ModuleError& module_error() const { return std::get<Failed>(data_).error; }
  [[nodiscard]] const IoError& io_error() const { return std::get<IoError>(data_); }
  [[nodiscard]] const kc::sys::SysError& sys_error() const { return std::get<kc::sys::SysError>(data_); }
  // A Persist error refusing a change because an original may be only in a
  // damaged or set-aside copy of the store.
  [[nodiscard]] bool original_in_copy() const noexcept {
    const auto* io = std::get_if<IoError>(&data_);
    return io != nullptr && io->original_in_copy();
  }
  // Whether trying again may mend it: a store that could not be read or
  // written now, a Windows call that failed. Never for a record of a module
  // the engine does not have, a record that its module cannot decode, or an
  // original that may be only in a copy: whatever is tried, they stay.
  [[nodiscard]] bool retry_may_mend() const noexcept;

private:
  struct Unknown {
    ModuleId id;
  };
  struct Failed {
    ModuleId id;
    ModuleError error;
  };
  template <typename T>
  explicit EngineError(T data) : data_(std::move(data)) {}

  std::variant<Unknown, Failed, IoError, kc::sys::SysError> data_;
};

// "unknown module `{}`", "module `{}` failed: {}", "could not persist snapshots: {}", or the SysError's text.
std::string format_engine_error(const EngineError& error);
using kc::module_api::format_module_error;

// One module's failure in revert_every_module.
struct RevertFailure {
  ModuleId id;  // empty when the store itself could not be read
  EngineError error;
};

struct SnapshotStore {
  // The data folder joined with "snapshots.json".
  std::filesystem::path path;
  // Module id to record, in byte-wise order of the id; names that are no
  // module of the engine are kept and written back.
  std::map<std::string, kc::json::Value, std::less<>> snapshots;
  // Set when the last reading found the file there but unreadable (or could
  // not take the store's lock), or corrupt and impossible to move aside:
  // saving then fails with this error and never touches the file.
  std::optional<IoError> unavailable;
  // Set once this engine (at its opening or a later reading) found the file
  // corrupt: the parse error's text. Its records are lost to the engine (moved
  // aside, or left in place when `unavailable` is set too); a copy left by an
  // earlier engine sets nothing.
  std::optional<std::string> found_corrupt;
  // Where this engine last moved a corrupt file: one of the names above.
  std::optional<std::filesystem::path> corrupt_copy;
  // Places outside the folder that may hold originals of this store, as the
  // host named them at the opening (a data folder set aside with its store).
  std::vector<std::filesystem::path> elsewhere;
  // Where originals may be besides the store, as the last reading found it:
  // the damaged stores' copies beside it (`corrupt_copies`), then
  // `elsewhere`. Not empty: the guard after a damaged store applies.
  std::vector<std::filesystem::path> copies;
};

class Engine {
public:
  Engine(Engine&&) noexcept = default;
  Engine& operator=(Engine&&) noexcept = default;

  // In the order given to open_engine.
  [[nodiscard]] const std::vector<std::unique_ptr<Module>>& modules() const noexcept { return modules_; }
  // The first module whose id equals `id` byte for byte.
  [[nodiscard]] const Module* find_module(std::string_view id) const;
  [[nodiscard]] const SnapshotStore& store() const noexcept { return store_; }

private:
  Engine(std::vector<std::unique_ptr<Module>> modules, SnapshotStore store)
      : modules_(std::move(modules)), store_(std::move(store)) {}

  std::vector<std::unique_ptr<Module>> modules_;
  SnapshotStore store_;

  friend Engine open_engine(const std::filesystem::path&, std::vector<std::unique_ptr<Module>>,
                            std::vector<std::filesystem::path>);
  friend std::expected<void, EngineError> apply_module(Engine&, std::string_view);
  friend std::expected<void, EngineError> revert_module(Engine&, std::string_view);
  friend std::vector<RevertFailure> revert_every_module(Engine&);
};

// `elsewhere`: places outside the folder that may hold originals of its store
// (SnapshotStore::elsewhere), for as long as the engine lives.
Engine open_engine(const std::filesystem::path& data_folder, std::vector<std::unique_ptr<Module>> modules,
                   std::vector<std::filesystem::path> elsewhere = {});
// The store as open_engine finds it, only read, without the lock: a corrupt
// file stays where it is (`found_corrupt`, and `unavailable` too, so that
// nothing is saved over it) and nothing is logged. For a program that looks at
// a store it does not own.
SnapshotStore read_snapshot_store(const std::filesystem::path& data_folder);
// The copies of damaged stores kept in the folder, in their numbering order,
// whichever of the names are taken (an earlier copy may have been deleted by
// hand); a name that cannot be looked at counts as taken. Nothing is read.
std::vector<std::filesystem::path> corrupt_copies(const std::filesystem::path& data_folder);
// The names that a store and the copies of damaged ones have in a data folder:
// "snapshots.json", then the copies' in their numbering order. For a program
// that must look for them its own way.
std::vector<std::wstring> store_file_names();
// Over a store that cannot be read now: its error (Persist), nothing captured or changed.
std::expected<void, EngineError> apply_module(Engine& engine, std::string_view id);
// Over a store that cannot be read now: its error (Persist), with or without a record.
std::expected<void, EngineError> revert_module(Engine& engine, std::string_view id);
// Reverts every stored id in ascending order, logging each failure, and gives
// every failure in that order; none when all are restored. After a damaged
// store also every other module, as revert_module judges it. Over a store
// that cannot be read now: its error alone, nothing reverted.
std::vector<RevertFailure> revert_every_module(Engine& engine);
// The same, with one error: the first that trying again may mend, else the
// first that is not `original_in_copy`, else the first.
std::expected<void, EngineError> revert_all_modules(Engine& engine);
// From the system alone, without the store: Unsupported, AlreadyOptimal or Inactive.
ModuleState probe_state(const Module& module);
// The state a host reports for one of its engine's modules: Unsupported when
// the module is not supported, even with a record; Active with a record; else
// the probe. `supported` is asked once: for some modules it is a system call.
ModuleState module_state(const Engine& engine, const Module& module);
// From the records as last read.
[[nodiscard]] bool has_snapshot(const Engine& engine, std::string_view id);
// Writes the map; takes no lock (the engine's changes hold it).
std::expected<void, IoError> save_snapshot_store(const SnapshotStore& store);

}  // namespace kc::engine

template <>
struct fmt::formatter<kc::engine::EngineError> : fmt::formatter<std::string_view> {
  auto format(const kc::engine::EngineError& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(kc::engine::format_engine_error(e), ctx);
  }
};
