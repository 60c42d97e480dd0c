#include "kc/engine/engine.hpp"

#include <chrono>
#include <set>

#include "kc/logging/log.hpp"
#include "kc/sys/text.hpp"
#include "store_file.hpp"
#include "store_text.hpp"

namespace kc::engine {
namespace {

constexpr std::string_view kTarget = "kc_engine";
constexpr std::string_view kStoreTarget = "kc_engine::snapshots";

// Every copy of a damaged store may hold the only record of some original, so
// none is ever replaced; ten damaged stores in one folder mean that something
// keeps damaging it, and the user has to look before more is kept.
constexpr int kCorruptCopies = 10;
// Another engine holds the lock for one change: module calls and a flushed
// write, well under a second. Past this, the change fails rather than hold its
// host's lock for ever.
constexpr std::chrono::milliseconds kLockPatience{5000};

std::filesystem::path store_path(const std::filesystem::path& data_folder) { return data_folder / L"snapshots.json"; }

std::filesystem::path sibling(const std::filesystem::path& store, std::string_view extension) {
  std::filesystem::path path = store;
  path.replace_extension(std::filesystem::path(kc::sys::to_wide(extension)));
  return path;
}

// "snapshots.corrupt.json", then "snapshots.corrupt.2.json", and so on.
std::filesystem::path corrupt_copy_path(const std::filesystem::path& store, int number) {
  return sibling(store, number == 1 ? std::string("corrupt.json") : fmt::format("corrupt.{}.json", number));
}

// What the file holds now, only read.
struct FileReading {
  std::optional<IoError> unreadable;   // there, but not readable
  std::optional<std::string> corrupt;  // the parse error's text
  detail::SnapshotMap snapshots;       // when neither: the records (none for a missing file)
  std::size_t trailing_zeros = 0;
};

FileReading read_file(const std::filesystem::path& path) {
  FileReading reading;
  auto bytes = detail::read_store_file(path);
  if (!bytes) {
    reading.unreadable = std::move(bytes.error());
    return reading;
  }
  if (!*bytes) return reading;
  std::string_view text = **bytes;
  // A write cut short can leave the file longer than what reached the disk,
  // the rest reading as zeros: the document before them is whole.
  while (!text.empty() && text.back() == '\0') text.remove_suffix(1);
  if (text.size() < (*bytes)->size()) {
    if (auto parsed = detail::parse_store(text)) {
      reading.snapshots = std::move(*parsed);
      reading.trailing_zeros = (*bytes)->size() - text.size();
      return reading;
    }
  }
  auto parsed = detail::parse_store(**bytes);
  if (parsed) {
    reading.snapshots = std::move(*parsed);
  } else {
    reading.corrupt = std::move(parsed.error());
  }
  return reading;
}

// Moves a damaged store to the first free name for a copy; the copy's name.
// The bound is on the copies kept, so a copy deleted frees its name. Moves
// happen under the store's lock, so no other engine takes the name meanwhile.
std::expected<std::filesystem::path, IoError> move_aside(const std::filesystem::path& store) {
  for (int number = 1; number <= kCorruptCopies; ++number) {
    std::filesystem::path copy = corrupt_copy_path(store, number);
    if (detail::name_taken(copy)) continue;
    if (auto moved = detail::move_file_new(store, copy); !moved) return std::unexpected(std::move(moved.error()));
    return copy;
  }
  return std::unexpected(IoError::in_copy(
      fmt::format("every name for a copy is taken, up to {}; originals may be only in the copies in {}",
                  kc::sys::to_utf8(corrupt_copy_path(store, kCorruptCopies).filename().wstring()),
                  kc::sys::to_utf8(store.parent_path().wstring()))));
}

// The file is there but cannot be read, or its lock cannot be taken. Only
// absence means "nothing recorded yet": a file that is locked (antivirus,
// backup) or forbidden may hold every original value, and writing over it
// would lose them.
std::unexpected<IoError> leave_untouched(SnapshotStore& store, IoError error) {
  kc::logging::error(kStoreTarget, "snapshot store cannot be read; leaving it untouched",
                     {kc::logging::display("error", format_io_error(error))});
  store.unavailable = error;
  return std::unexpected(std::move(error));
}

// Where originals may be besides the store: what is on the disk now, so that
// a copy that another engine made, or an earlier run, counts as this
// engine's own.
std::vector<std::filesystem::path> copies_of(const SnapshotStore& store) {
  std::vector<std::filesystem::path> copies = corrupt_copies(store.path.parent_path());
  copies.insert(copies.end(), store.elsewhere.begin(), store.elsewhere.end());
  return copies;
}

// The records as the file holds them now; a damaged file moved aside.
std::expected<void, IoError> read_records(SnapshotStore& store) {
  FileReading file = read_file(store.path);
  if (file.unreadable) return leave_untouched(store, std::move(*file.unreadable));
  if (!file.corrupt) {
    if (file.trailing_zeros > 0) {
      kc::logging::warn(kStoreTarget, "snapshot store ends in zero bytes; reading the document before them",
                        {kc::logging::display("zeros", file.trailing_zeros)});
    }
    store.snapshots = std::move(file.snapshots);
    store.unavailable.reset();
    return {};
  }
  store.found_corrupt = *file.corrupt;
  auto copy = move_aside(store.path);
  if (!copy) {
    // Without the copy the damaged file is the only trace of its records; no
    // save may overwrite it. No copy is kept, and the event says why.
    kc::logging::error(kStoreTarget, "could not move the corrupt snapshot store aside; leaving it untouched",
                       {kc::logging::display("error", format_io_error(copy.error())),
                        kc::logging::display("parse_error", *file.corrupt)});
    store.unavailable = copy.error();
    return std::unexpected(std::move(copy.error()));
  }
  kc::logging::error(
      kStoreTarget, "snapshot store is corrupt; keeping a copy",
      {kc::logging::display("error", *file.corrupt), kc::logging::display("copy", kc::sys::to_utf8(copy->wstring()))});
  store.corrupt_copy = std::move(*copy);
  store.unavailable.reset();
  return {};
}

// Reads the file again into the store, under its lock when one is held: what
// another engine on the folder stored since counts from now on, and so do the
// copies it left. A damaged file is moved aside and the records known before
// stay (none at the opening): they are the truest copy left. Failure: the
// store is unavailable, with the error.
std::expected<void, IoError> reload(SnapshotStore& store) {
  auto read = read_records(store);
  store.copies = copies_of(store);
  return read;
}

// The store's lock, and the file read again under it. No lock while the data
// folder does not exist: nothing is stored, and whoever makes the folder first
// takes the lock before it writes.
using Held = std::optional<detail::StoreLock>;
std::expected<Held, IoError> begin_change(SnapshotStore& store) {
  auto lock = detail::lock_store(sibling(store.path, "lock"), kLockPatience);
  if (!lock) return leave_untouched(store, std::move(lock.error()));
  if (auto read = reload(store); !read) return std::unexpected(std::move(read.error()));
  return std::move(*lock);
}

// The probe of a module known to be supported.
ModuleState probe_supported(const Module& module) {
  auto optimal = module.is_optimal();
  if (!optimal) {
    kc::logging::warn(kTarget, "state probe failed",
                      {kc::logging::display("module", module.id()),
                       kc::logging::display("error", format_module_error(optimal.error()))});
    return ModuleState::Unsupported;
  }
  return *optimal ? ModuleState::AlreadyOptimal : ModuleState::Inactive;
}

// True only when the setting is known to read optimized now.
bool reads_optimized(const Module& module) {
  const auto optimal = module.is_optimal();
  return optimal && *optimal;
}

// Whether the original of a setting that reads optimized may be only in a copy.
bool originals_elsewhere(const SnapshotStore& store) { return !store.copies.empty(); }

// Where they may be, for a log field or an error.
std::string places_of(const SnapshotStore& store) {
  std::string places;
  for (const auto& copy : store.copies) places += (places.empty() ? "" : ", ") + kc::sys::to_utf8(copy.wstring());
  return places;
}

EngineError lost_original(const SnapshotStore& store, std::string_view id) {
  return EngineError::persist(IoError::in_copy(fmt::format(
      "the original of `{}` may be only in a damaged or set-aside copy of the store: {}", id, places_of(store))));
}

// revert_module under the lock, the store just read.
std::expected<void, EngineError> revert_held(SnapshotStore& store, const Module& module) {
  const std::string id = module.id();
  auto& snapshots = store.snapshots;
  const auto stored = snapshots.find(id);
  if (stored == snapshots.end()) {
    // The setting reads optimized and its record may have gone with the
    // damaged store: "restored" would be a lie.
    if (originals_elsewhere(store) && module.supported() && reads_optimized(module)) {
      return std::unexpected(lost_original(store, id));
    }
    return {};
  }
  if (auto reverted = module.revert(stored->second); !reverted) {
    return std::unexpected(EngineError::module(ModuleId(id), std::move(reverted.error())));
  }
  kc::json::Value record = std::move(stored->second);
  snapshots.erase(stored);
  if (auto saved = save_snapshot_store(store); !saved) {
    // The file still holds it: so does the map, and the revert can be tried again.
    snapshots.emplace(id, std::move(record));
    return std::unexpected(EngineError::persist(std::move(saved.error())));
  }
  kc::logging::info(kTarget, "reverted", {kc::logging::display("module", id)});
  return {};
}

}  // namespace

const Module* Engine::find_module(std::string_view id) const {
  for (const auto& module : modules_) {
    if (module->id() == id) return module.get();
  }
  return nullptr;
}

Engine open_engine(const std::filesystem::path& data_folder, std::vector<std::unique_ptr<Module>> modules,
                   std::vector<std::filesystem::path> elsewhere) {
  SnapshotStore store;
  store.path = store_path(data_folder);
  store.elsewhere = std::move(elsewhere);
  (void)begin_change(store);
  return Engine(std::move(modules), std::move(store));
}

SnapshotStore read_snapshot_store(const std::filesystem::path& data_folder) {
  SnapshotStore store;
  store.path = store_path(data_folder);
  FileReading file = read_file(store.path);
  store.snapshots = std::move(file.snapshots);
  store.unavailable = std::move(file.unreadable);
  store.found_corrupt = std::move(file.corrupt);
  if (store.found_corrupt && !store.unavailable) {
    store.unavailable = IoError::other("the corrupt snapshot store was only read, not moved aside");
  }
  return store;
}

std::vector<std::filesystem::path> corrupt_copies(const std::filesystem::path& data_folder) {
  const std::filesystem::path store = store_path(data_folder);
  std::vector<std::filesystem::path> kept;
  for (int number = 1; number <= kCorruptCopies; ++number) {
    if (std::filesystem::path copy = corrupt_copy_path(store, number); detail::name_taken(copy)) {
      kept.push_back(std::move(copy));
    }
  }
  return kept;
}

std::vector<std::wstring> store_file_names() {
  const std::filesystem::path store = store_path({});
  std::vector<std::wstring> names{store.filename().wstring()};
  for (int number = 1; number <= kCorruptCopies; ++number) {
    names.push_back(corrupt_copy_path(store, number).filename().wstring());
  }
  return names;
}

std::expected<void, IoError> save_snapshot_store(const SnapshotStore& store) {
  if (store.unavailable) return std::unexpected(*store.unavailable);
  if (auto made = detail::create_folders(store.path.parent_path()); !made) return made;
  return detail::replace_file(store.path, sibling(store.path, "tmp"), detail::format_store(store.snapshots));
}

std::expected<void, EngineError> apply_module(Engine& engine, std::string_view id) {
  const Module* module = engine.find_module(id);
  if (module == nullptr) return std::unexpected(EngineError::unknown_module(ModuleId(id)));
  SnapshotStore& store = engine.store_;
  auto lock = begin_change(store);
  if (!lock) return std::unexpected(EngineError::persist(std::move(lock.error())));

  if (!store.snapshots.contains(id)) {
    // An optimized setting after a damaged store may be this program's own
    // doing: recorded as the "original", it would replace the true one.
    if (originals_elsewhere(store) && reads_optimized(*module)) {
      kc::logging::warn(kTarget, "not recorded: the original may be only in the copy of a damaged store",
                        {kc::logging::display("module", id), kc::logging::display("copies", places_of(store))});
      return {};
    }
    auto record = module->capture();
    if (!record) return std::unexpected(EngineError::module(ModuleId(id), std::move(record.error())));
    if (!*lock) {
      // The folder did not exist: made now, it may have another engine's store by the time it is locked.
      if (auto made = detail::create_folders(store.path.parent_path()); !made) {
        return std::unexpected(EngineError::persist(std::move(made.error())));
      }
      lock = begin_change(store);
      if (!lock) return std::unexpected(EngineError::persist(std::move(lock.error())));
    }
    const auto [stored, inserted] = store.snapshots.try_emplace(ModuleId(id), std::move(*record));
    if (inserted) {
      if (auto saved = save_snapshot_store(store); !saved) {
        // Nothing was changed: keeping the record would show the module as
        // applied and make the next apply a no-op.
        store.snapshots.erase(stored);
        return std::unexpected(EngineError::persist(std::move(saved.error())));
      }
    }
  } else if (reads_optimized(*module)) {
    // Applied at most once until reverted: the record of the first apply stays.
    return {};
  }
  // From here on the record stays, even when apply fails half-way: revert puts
  // back the captured values over whatever part of the change was made. Over a
  // record kept from before (a revert whose save failed, another program's
  // change) the setting is written again and the recorded originals stay.
  if (auto applied = module->apply(); !applied) {
    return std::unexpected(EngineError::module(ModuleId(id), std::move(applied.error())));
  }
  kc::logging::info(kTarget, "applied", {kc::logging::display("module", id)});
  return {};
}

std::expected<void, EngineError> revert_module(Engine& engine, std::string_view id) {
  const Module* module = engine.find_module(id);
  if (module == nullptr) return std::unexpected(EngineError::unknown_module(ModuleId(id)));
  auto lock = begin_change(engine.store_);
  // What the file holds could not be read: "nothing stored" would be a lie.
  if (!lock) return std::unexpected(EngineError::persist(std::move(lock.error())));
  return revert_held(engine.store_, *module);
}

std::vector<RevertFailure> revert_every_module(Engine& engine) {
  auto lock = begin_change(engine.store_);
  if (!lock) return {RevertFailure{.id = {}, .error = EngineError::persist(std::move(lock.error()))}};
  std::set<std::string, std::less<>> ids;
  for (const auto& [id, record] : engine.store_.snapshots) ids.insert(id);
  if (originals_elsewhere(engine.store_)) {
    for (const auto& module : engine.modules()) ids.insert(module->id());
  }

  std::vector<RevertFailure> failures;
  for (const std::string& id : ids) {
    const Module* module = engine.find_module(id);
    auto reverted = module == nullptr
                        ? std::expected<void, EngineError>(std::unexpected(EngineError::unknown_module(ModuleId(id))))
                        : revert_held(engine.store_, *module);
    if (reverted) continue;
    kc::logging::error(
        kTarget, "revert failed",
        {kc::logging::display("module", id), kc::logging::display("error", format_engine_error(reverted.error()))});
    failures.push_back(RevertFailure{.id = id, .error = std::move(reverted.error())});
  }
  return failures;
}

std::expected<void, EngineError> revert_all_modules(Engine& engine) {
  std::vector<RevertFailure> failures = revert_every_module(engine);
  // A failure that trying again can mend is told before one that it cannot,
  // and one that only the copy holding the original can mend comes last: the
  // caller keeps what it needs to retry.
  const auto rank = [](const EngineError& error) {
    if (error.retry_may_mend()) return 0;
    return error.original_in_copy() ? 2 : 1;
  };
  const RevertFailure* told = nullptr;
  for (const RevertFailure& failure : failures) {
    if (told == nullptr || rank(failure.error) < rank(told->error)) told = &failure;
  }
  if (told == nullptr) return {};
  return std::unexpected(told->error);
}

ModuleState probe_state(const Module& module) {
  if (!module.supported()) return ModuleState::Unsupported;
  return probe_supported(module);
}

ModuleState module_state(const Engine& engine, const Module& module) {
  if (!module.supported()) return ModuleState::Unsupported;
  if (has_snapshot(engine, module.id())) return ModuleState::Active;
  return probe_supported(module);
}

bool has_snapshot(const Engine& engine, std::string_view id) { return engine.store().snapshots.contains(id); }

}  // namespace kc::engine
