#include "kc/engine/engine.hpp"

#include "kc/logging/log.hpp"
#include "kc/sys/text.hpp"
#include "store_file.hpp"
#include "store_text.hpp"

namespace kc::engine {
namespace {

constexpr std::string_view kTarget = "kc_engine";
constexpr std::string_view kStoreTarget = "kc_engine::snapshots";

std::filesystem::path sibling(const std::filesystem::path& store, std::string_view extension) {
  std::filesystem::path path = store;
  path.replace_extension(std::filesystem::path(kc::sys::to_wide(extension)));
  return path;
}

// The store as the file holds it: nothing moved aside, nothing logged.
SnapshotStore read_store(const std::filesystem::path& data_folder) {
  SnapshotStore store{data_folder / L"snapshots.json", {}, std::nullopt, std::nullopt};
  auto bytes = detail::read_store_file(store.path);
  if (!bytes) {
    store.unavailable = std::move(bytes.error());
    return store;
  }
  if (!*bytes) return store;
  auto parsed = detail::parse_store(**bytes);
  if (parsed) {
    store.snapshots = std::move(*parsed);
  } else {
    store.found_corrupt = std::move(parsed.error());
  }
  return store;
}

SnapshotStore load_store(const std::filesystem::path& data_folder) {
  SnapshotStore store = read_store(data_folder);
  if (store.unavailable) {
    // Only absence means "nothing recorded yet". A file that is there but locked
    // (antivirus, backup) or forbidden may hold every original value: writing
    // an empty store over it would lose them.
    kc::logging::error(kStoreTarget, "snapshot store cannot be read; leaving it untouched",
                       {kc::logging::display("error", format_io_error(*store.unavailable))});
    return store;
  }
  if (!store.found_corrupt) return store;
  kc::logging::error(kStoreTarget, "snapshot store is corrupt; keeping a copy",
                     {kc::logging::display("error", *store.found_corrupt)});
  if (auto moved = detail::move_file_over(store.path, sibling(store.path, "corrupt.json")); !moved) {
    // Without the copy the damaged file is the only trace of its records; the
    // next save must not overwrite it.
    kc::logging::error(kStoreTarget, "could not move the corrupt snapshot store aside; leaving it untouched",
                       {kc::logging::display("error", format_io_error(moved.error()))});
    store.unavailable = std::move(moved.error());
  }
  return store;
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

}  // namespace

const Module* Engine::find_module(std::string_view id) const {
  for (const auto& module : modules_) {
    if (module->id() == id) return module.get();
  }
  return nullptr;
}

Engine open_engine(const std::filesystem::path& data_folder, std::vector<std::unique_ptr<Module>> modules) {
  return Engine(std::move(modules), load_store(data_folder));
}

SnapshotStore read_snapshot_store(const std::filesystem::path& data_folder) {
  SnapshotStore store = read_store(data_folder);
  if (store.found_corrupt && !store.unavailable) {
    store.unavailable = IoError::other("the corrupt snapshot store was only read, not moved aside");
  }
  return store;
}

std::expected<void, IoError> save_snapshot_store(const SnapshotStore& store) {
  if (store.unavailable) return std::unexpected(*store.unavailable);
  if (auto made = detail::create_folders(store.path.parent_path()); !made) return made;
  return detail::replace_file(store.path, sibling(store.path, "tmp"), detail::format_store(store.snapshots));
}

std::expected<void, EngineError> apply_module(Engine& engine, std::string_view id) {
  const Module* module = engine.find_module(id);
  if (module == nullptr) return std::unexpected(EngineError::unknown_module(ModuleId(id)));
  auto& snapshots = engine.store_.snapshots;
  if (snapshots.contains(id)) return {};

  auto record = module->capture();
  if (!record) return std::unexpected(EngineError::module(ModuleId(id), std::move(record.error())));
  const auto stored = snapshots.emplace(ModuleId(id), std::move(*record)).first;
  if (auto saved = save_snapshot_store(engine.store_); !saved) {
    // Nothing was changed: keeping the record would show the module as
    // applied and make the next apply a no-op.
    snapshots.erase(stored);
    return std::unexpected(EngineError::persist(std::move(saved.error())));
  }
  // From here on the record stays, even when apply fails half-way: revert puts
  // back the captured values over whatever part of the change was made.
  if (auto applied = module->apply(); !applied) {
    return std::unexpected(EngineError::module(ModuleId(id), std::move(applied.error())));
  }
  kc::logging::info(kTarget, "applied", {kc::logging::display("module", id)});
  return {};
}

std::expected<void, EngineError> revert_module(Engine& engine, std::string_view id) {
  const Module* module = engine.find_module(id);
  if (module == nullptr) return std::unexpected(EngineError::unknown_module(ModuleId(id)));
  // What the file holds could not be read: "nothing stored" would be a lie.
  if (engine.store_.unavailable) return std::unexpected(EngineError::persist(*engine.store_.unavailable));
  auto& snapshots = engine.store_.snapshots;
  const auto stored = snapshots.find(id);
  if (stored == snapshots.end()) return {};

  if (auto reverted = module->revert(stored->second); !reverted) {
    return std::unexpected(EngineError::module(ModuleId(id), std::move(reverted.error())));
  }
  snapshots.erase(stored);
  if (auto saved = save_snapshot_store(engine.store_); !saved) {
    return std::unexpected(EngineError::persist(std::move(saved.error())));
  }
  kc::logging::info(kTarget, "reverted", {kc::logging::display("module", id)});
  return {};
}

std::expected<void, EngineError> revert_all_modules(Engine& engine) {
  if (const auto& unavailable = engine.store().unavailable) return std::unexpected(EngineError::persist(*unavailable));
  std::vector<std::string> ids;
  for (const auto& [id, record] : engine.store().snapshots) ids.push_back(id);

  std::expected<void, EngineError> first{};
  for (const std::string& id : ids) {
    auto reverted = revert_module(engine, id);
    if (reverted) continue;
    kc::logging::error(
        kTarget, "revert failed",
        {kc::logging::display("module", id), kc::logging::display("error", format_engine_error(reverted.error()))});
    if (first) first = std::move(reverted);
  }
  return first;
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
