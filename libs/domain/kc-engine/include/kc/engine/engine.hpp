// The engine: applies and reverts the modules of one scope and keeps, for every
// applied module, the record its `capture` produced, in the snapshot store
// `snapshots.json` of the host's data folder, so that the user's original
// settings survive restarts, crashes and power loss.
//
// Lifecycle: `open_engine` reads the store once and never fails; every change of
// the in-memory map is written to disk at once (through `snapshots.tmp`,
// flushed, then moved over the store). The engine lives as long as its host
// keeps it.
//
// Threads: none of its own, no lock of its own. The host keeps its engine
// behind one mutex and calls every operation with it held; module calls and
// the file write run under that lock. One engine at a time may work on one
// store file (the hosts ensure it).
//
// Store safety: only a missing file or folder opens as an empty store. A file
// that exists but cannot be read is left alone and the store is unavailable
// for writing (applies fail with the persist error); a file that cannot be
// parsed is moved aside to `snapshots.corrupt.json` and the store starts empty
// (when it cannot be moved, it stays and the store refuses writes as well).
// Over an unavailable store reverts fail too: the originals sit untouched in
// the file, and nothing may report them restored. The store says which of
// these it found at this opening, so that a host can tell them from a copy
// left by an earlier run. A failed save during apply drops the new record
// again, so the module does not read as applied when nothing was changed.
//
// Log events: target "kc_engine" ("applied", "reverted", "revert failed",
// "state probe failed"), target "kc_engine::snapshots" (the store file).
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
  // GetLastError() of the calling thread, read at once.
  static IoError last() noexcept;

  [[nodiscard]] std::optional<std::uint32_t> os_code() const noexcept { return code_; }
  [[nodiscard]] const std::string& fixed_text() const noexcept { return text_; }

private:
  IoError(std::optional<std::uint32_t> code, std::string text) noexcept : code_(code), text_(std::move(text)) {}
  std::optional<std::uint32_t> code_;
  std::string text_;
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

struct SnapshotStore {
  // The data folder joined with "snapshots.json".
  std::filesystem::path path;
  // Module id to record, in byte-wise order of the id; names that are no
  // module of the engine are kept and written back.
  std::map<std::string, kc::json::Value, std::less<>> snapshots;
  // Set when the file exists but could not be read, or could not be moved
  // aside although it is corrupt: saving then fails with this error and never
  // touches the file.
  std::optional<IoError> unavailable;
  // Set when this opening found the file corrupt: the parse error's text. Its
  // records are lost to the engine (moved aside, or left in place when
  // `unavailable` is set too); a copy left by an earlier opening sets nothing.
  std::optional<std::string> found_corrupt;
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

  friend Engine open_engine(const std::filesystem::path&, std::vector<std::unique_ptr<Module>>);
  friend std::expected<void, EngineError> apply_module(Engine&, std::string_view);
  friend std::expected<void, EngineError> revert_module(Engine&, std::string_view);
};

Engine open_engine(const std::filesystem::path& data_folder, std::vector<std::unique_ptr<Module>> modules);
// The store as open_engine finds it, only read: a corrupt file stays where it
// is (`found_corrupt`, and `unavailable` too, so that nothing is saved over
// it) and nothing is logged. For a program that looks at a store it does not own.
SnapshotStore read_snapshot_store(const std::filesystem::path& data_folder);
std::expected<void, EngineError> apply_module(Engine& engine, std::string_view id);
// Over an unavailable store: the store's error (Persist), with or without a record.
std::expected<void, EngineError> revert_module(Engine& engine, std::string_view id);
// Reverts every stored id in ascending order, logging each failure; the first
// error. Over an unavailable store: the store's error, nothing reverted.
std::expected<void, EngineError> revert_all_modules(Engine& engine);
// From the system alone, without the store: Unsupported, AlreadyOptimal or Inactive.
ModuleState probe_state(const Module& module);
// The state a host reports for one of its engine's modules: Unsupported when
// the module is not supported, even with a record; Active with a record; else
// the probe. `supported` is asked once: for some modules it is a system call.
ModuleState module_state(const Engine& engine, const Module& module);
[[nodiscard]] bool has_snapshot(const Engine& engine, std::string_view id);
std::expected<void, IoError> save_snapshot_store(const SnapshotStore& store);

}  // namespace kc::engine

template <>
struct fmt::formatter<kc::engine::EngineError> : fmt::formatter<std::string_view> {
  auto format(const kc::engine::EngineError& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(kc::engine::format_engine_error(e), ctx);
  }
};
