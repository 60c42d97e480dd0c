/*
 * Runs the engine against real files in a temporary folder, with scripted modules in place of
 * system settings. A test sets up a Script, opens an engine over FakeModules that share it,
 * damages, holds or locks the files, then checks three things: the returned error, the log events,
 * and the exact bytes left on disk. Opening a second engine over the same scripts stands for a
 * restart or for a second process, since the scripts keep the state of the setting while the
 * engine's own memory starts anew. FileHold and LockHold play the other process; their scopes
 * decide when the engine may go on.
 */
#include "kc/engine/engine.hpp"

#include <windows.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kc/logging/init.hpp"
#include "kc/sys/handle.hpp"

namespace {

namespace fs = std::filesystem;
using namespace kc::engine;
using kc::json::Object;
using kc::json::Value;
using kc::logging::CapturedEvents;
using kc::module_api::Descriptor;

// What a fake module does and what was asked of it; shared with the test,
// since the engine owns the module object itself.
struct Script {
  // The fields down to the errors are answers the test may change between calls, and they take
  // effect at once, even in an engine already open. The counters and lists after them are written
  // by the module and read by the test.
  std::string id;
  bool supported = true;
  std::expected<bool, ModuleError> optimal = false;
  // The default record is what kGameModeStore spells out in bytes; the two must change together.
  Value record = Object{{"value", 1}};
  // An error set here is returned after the call has been counted or noted, so a failed capture
  // still adds to `captures` and a failed apply to `applies`.
  std::optional<ModuleError> capture_error, apply_error, revert_error;
  int captures = 0, applies = 0, optimal_probes = 0, support_probes = 0;
  // Holds failed attempts too: the record is added before `revert_error` is looked at, so a revert
  // that fails once and then succeeds leaves two entries.
  std::vector<Value> reverted_with;
  std::vector<std::string>* journal = nullptr;  // "capture game-mode", ... across modules
};

// Its methods are const, as Module requires, yet they count calls: constness stops at the shared
// pointer, not at the Script behind it. Applying or reverting does not change `optimal`; a test
// that needs the setting to read as optimized afterwards sets that itself.
class FakeModule final : public Module {
public:
  explicit FakeModule(std::shared_ptr<Script> script) : script_(std::move(script)) {}

  ModuleId id() const override { return script_->id; }
  std::string_view key() const override { return "modules.fake"; }
  Descriptor descriptor() const override { return {}; }
  bool supported() const override {
    ++script_->support_probes;
    return script_->supported;
  }
  std::expected<bool, ModuleError> is_optimal() const override {
    ++script_->optimal_probes;
    return script_->optimal;
  }
  std::expected<Value, ModuleError> capture() const override {
    note("capture");
    ++script_->captures;
    if (script_->capture_error) return std::unexpected(*script_->capture_error);
    return script_->record;
  }
  std::expected<void, ModuleError> apply() const override {
    note("apply");
    ++script_->applies;
    if (script_->apply_error) return std::unexpected(*script_->apply_error);
    return {};
  }
  std::expected<void, ModuleError> revert(const Value& record) const override {
    note("revert");
    script_->reverted_with.push_back(record);
    if (script_->revert_error) return std::unexpected(*script_->revert_error);
    return {};
  }

private:
  // Adds "verb id" to the journal of the fixture. Scripts made by one test write to the same list,
  // so the order of calls across modules can be compared as one sequence.
  void note(std::string_view what) const {
    if (script_->journal) script_->journal->push_back(std::string(what) + " " + script_->id);
  }
  std::shared_ptr<Script> script_;
};

// The engine's text for such an error starts with "snapshot does not belong to this module: ",
// then the text given here. Trying again cannot mend an error of this kind, which decides its rank
// when everything is reverted.
ModuleError decoding_error(std::string text) { return ModuleError::snapshot(std::move(text)); }

// Binary mode keeps line breaks as they are on disk. A file that cannot be opened reads as an
// empty string, so a test that must tell missing from empty asks fs::exists as well.
std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Replaces the whole file, in place and without the engine's lock, as damage from outside would.
// The length comes from the view, so zero bytes inside or at the end are written too; the folder
// must exist already.
void write_bytes(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Another process's hold on a file: opened with no sharing at all, or sharing
// reads only (the file can then be read but not replaced).
class FileHold {
public:
  // With `share` 0 a further open fails with ERROR_SHARING_VIOLATION. With FILE_SHARE_READ others
  // can read, but a move or replacement needs delete access and is refused. OPEN_EXISTING means
  // the file must be there first, so tests assert held() before relying on the hold.
  FileHold(const fs::path& path, DWORD share)
      : handle_(
            ::CreateFileW(path.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)) {}
  [[nodiscard]] bool held() const { return handle_.valid(); }

private:
  kc::sys::Handle handle_;
};

// The exact file that saving a default Script under the id "game-mode" gives: two-space
// indentation and no final line break. Comparing whole files with it also catches changes in
// formatting.
const std::string kGameModeStore = "{\n  \"game-mode\": {\n    \"value\": 1\n  }\n}";

class EngineTest : public ::testing::Test {
protected:
  // The process id keeps test programs running side by side apart, and the counter keeps tests
  // within one program apart. Process ids are reused, so a folder left by an earlier run may carry
  // the same name and is removed first.
  void SetUp() override {
    static std::atomic<unsigned> counter{0};
    folder_ = fs::temp_directory_path() /
              ("kc-engine-test-" + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(counter++));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override {
    // With an error code the removal does not throw, so a file that something still holds open
    // cannot turn a finished test into a failure.
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  // Makes a script with the default answers: supported, not optimized, no errors. It is tied to
  // the journal of this fixture, so it must not be used after the test ends.
  std::shared_ptr<Script> script(std::string id) {
    auto s = std::make_shared<Script>();
    s->id = std::move(id);
    s->journal = &journal_;
    scripts_.push_back(s);
    return s;
  }

  // An engine over fake modules with these ids, on `folder` (the test's own by default).
  Engine open(std::vector<std::shared_ptr<Script>> with, const fs::path& folder = {}) {
    // Each call builds new module objects around the given scripts. Passing the same scripts again
    // therefore gives a fresh engine that sees the same setting, with its counters running on. An
    // empty `folder` stands for the test's own.
    std::vector<std::unique_ptr<Module>> modules;
    for (auto& s : with) modules.push_back(std::make_unique<FakeModule>(s));
    return open_engine(folder.empty() ? folder_ : folder, std::move(modules));
  }

  fs::path store() const { return folder_ / "snapshots.json"; }
  fs::path temporary() const { return folder_ / "snapshots.tmp"; }
  fs::path corrupt() const { return folder_ / "snapshots.corrupt.json"; }
  // The copy of the number-th damaged store: snapshots.corrupt.json, then snapshots.corrupt.2.json, ...
  fs::path copy(int number) const {
    return number == 1 ? corrupt() : folder_ / ("snapshots.corrupt." + std::to_string(number) + ".json");
  }
  fs::path lock_file() const { return folder_ / "snapshots.lock"; }

  fs::path folder_;
  std::vector<std::string> journal_;
  std::vector<std::shared_ptr<Script>> scripts_;
};

// The length is compared first, since a shorter text would make the subtraction wrap around and
// compare() throw. For code 32 the text must end in " (os error 32)"; the message before it
// depends on the system's language and is left open.
MATCHER_P(EndsWithOsError, code, "") {
  const std::string suffix = " (os error " + std::to_string(code) + ")";
  return arg.size() >= suffix.size() && arg.compare(arg.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// ---- opening ---------------------------------------------------------------

TEST_F(EngineTest, MissingStoreCreatesNothingUntilTheFirstCapture) {
  // Two levels are missing, so the check on the upper one below shows that not even a parent was
  // made.
  const fs::path nested = folder_ / "KESTAL Core" / "data";
  auto game_mode = script("game-mode");
  game_mode->capture_error = decoding_error("no");
  CapturedEvents events;
  Engine engine = open({game_mode}, nested);

  EXPECT_TRUE(engine.store().snapshots.empty());
  EXPECT_EQ(engine.store().path, nested / "snapshots.json");
  EXPECT_TRUE(events.events().empty());
  // The capture fails before there is a record to save, and only a save needs the folder. Creating
  // it earlier, for the lock for example, would leave an empty folder behind and fail the next
  // check.
  EXPECT_FALSE(apply_module(engine, "game-mode"));
  EXPECT_FALSE(fs::exists(folder_ / "KESTAL Core"));

  game_mode->capture_error.reset();
  ASSERT_TRUE(apply_module(engine, "game-mode"));
  EXPECT_EQ(read_bytes(nested / "snapshots.json"), kGameModeStore);
  EXPECT_FALSE(fs::exists(nested / "snapshots.tmp"));
}

// The cases cover empty text, valid JSON of the wrong type, text around a whole object, cut text,
// nesting past the reader's limit and bad UTF-8. They must all take the same path: one error
// event, the original bytes in a copy, and an empty map to go on with.
TEST_F(EngineTest, CorruptStoreIsMovedAsideAndTheEngineStartsEmpty) {
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"blank", " \r\n\t"},
      {"array", "[]"},
      {"byte-order mark", "\xEF\xBB\xBF{}"},
      {"garbage", "snapshots!"},
      {"text after the object", "{} {}"},
      {"truncated", "{\n  \"game-mode\": {\n    \"value\": 1\n"},
      {"nested too deep", "{\"game-mode\": " + std::string(200, '[') + std::string(200, ']') + "}"},
      {"invalid UTF-8", "{\"game-mode\": \"\xFF\"}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The case before left its damage under the second name. Removing it, and planting an older
    // copy under the first, makes the second name the first free one in each round.
    fs::remove(copy(2));
    write_bytes(store(), c.bytes);
    write_bytes(corrupt(), "an older copy");
    CapturedEvents events;
    Engine engine = open({script("game-mode")});

    EXPECT_TRUE(engine.store().snapshots.empty());
    const auto all = events.events();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].level, kc::logging::Level::Error);
    EXPECT_EQ(all[0].target, "kc_engine::snapshots");
    EXPECT_EQ(all[0].message, "snapshot store is corrupt; keeping a copy");
    ASSERT_NE(all[0].field("error"), nullptr);
    // Only the shape of the text is checked here, a description and then a position, so the cases
    // need not list the reader's wording.
    EXPECT_TRUE(std::regex_match(*all[0].field("error"), std::regex(".+ at line [0-9]+ column [0-9]+")))
        << *all[0].field("error");
    EXPECT_FALSE(fs::exists(store()));
    // An older copy is never replaced: this one takes the next name.
    EXPECT_EQ(read_bytes(corrupt()), "an older copy");
    EXPECT_EQ(read_bytes(copy(2)), c.bytes);
    ASSERT_NE(all[0].field("copy"), nullptr);
    EXPECT_EQ(fs::path(*all[0].field("copy")), copy(2));
    EXPECT_EQ(engine.store().corrupt_copy, copy(2));
    EXPECT_EQ(engine.store().found_corrupt, *all[0].field("error"));
    EXPECT_FALSE(engine.store().unavailable);

    // The damaged records are never used again; the next save starts afresh.
    ASSERT_TRUE(apply_module(engine, "game-mode"));
    // The setting reads as not optimized, so its present value may be recorded as the original
    // although copies lie beside the store. With `optimal` set, the same apply would keep no
    // record.
    EXPECT_EQ(read_bytes(store()), kGameModeStore);
    fs::remove(store());
  }
}

// Round n damages the store again and must find names 1 to n-1 taken, so after round 3 the copies
// read "damage 1", "damage 2" and "damage 3". Checking all the earlier ones in each round shows
// that none was replaced on the way. Ten is the limit.
TEST_F(EngineTest, EveryDamagedStoreKeepsACopyOfItsOwnAndNoCopyIsEverDropped) {
  auto game_mode = script("game-mode");
  for (int number = 1; number <= 10; ++number) {
    SCOPED_TRACE(number);
    write_bytes(store(), "damage " + std::to_string(number));
    Engine engine = open({game_mode});
    EXPECT_EQ(engine.store().corrupt_copy, copy(number));
    for (int kept = 1; kept <= number; ++kept) EXPECT_EQ(read_bytes(copy(kept)), "damage " + std::to_string(kept));
  }

  // Every name is taken: the damaged file stays where it is and nothing is written over it.
  write_bytes(store(), "damage 11");
  CapturedEvents events;
  Engine engine = open({game_mode});
  const auto stuck = events.with_message("could not move the corrupt snapshot store aside; leaving it untouched");
  ASSERT_EQ(stuck.size(), 1u);
  // The error ends up naming the last place tried, which tells the user which files stand in the
  // way.
  EXPECT_THAT(*stuck[0].field("error"), ::testing::HasSubstr("snapshots.corrupt.10.json"));
  EXPECT_TRUE(engine.store().found_corrupt && engine.store().unavailable);
  // Both calls run while the list is built, before the loop body starts. The body then checks each
  // result by itself, and the capture count below covers both calls.
  for (const auto& refused : {apply_module(engine, "game-mode"), revert_module(engine, "game-mode")}) {
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), EngineError::Kind::Persist);
    // What the window points the user to: the copies, not a change that merely failed.
    EXPECT_TRUE(refused.error().original_in_copy());
    EXPECT_THAT(format_engine_error(refused.error()), ::testing::HasSubstr(folder_.string()));
  }
  EXPECT_EQ(game_mode->captures, 0);
  EXPECT_EQ(read_bytes(store()), "damage 11");
  EXPECT_FALSE(fs::exists(copy(11)));
  for (int kept = 1; kept <= 10; ++kept) EXPECT_EQ(read_bytes(copy(kept)), "damage " + std::to_string(kept));

  // A copy deleted frees its name for the next.
  fs::remove(copy(4));
  // Names are tried from the lowest up, so the damaged store that stayed in place now moves to
  // number 4, between copies that are still there.
  Engine after_cleanup = open({game_mode});
  EXPECT_EQ(after_cleanup.store().corrupt_copy, copy(4));
  EXPECT_EQ(read_bytes(copy(4)), "damage 11");
}

// The bound is on the copies kept, not on the highest number: a damaged
// store takes the first free name, whichever copies are left, and the log
// says where it went, or that none was kept and why.
TEST_F(EngineTest, ADamagedStoreTakesTheFirstFreeNameForItsCopy) {
  // `kept` lists the copies on disk before opening. With {1, 3} the damaged store must become
  // number 2: counting the files would give 3, which is taken, and going on from the highest would
  // give 4. With {10} a search from the highest would find no name at all.
  const struct {
    const char* name;
    std::vector<int> kept;
    std::optional<int> taken;  // none: every name is taken
  } cases[] = {
      {"none kept", {}, 1},
      {"only the last kept", {10}, 1},
      {"a gap after the first", {1, 3}, 2},
      {"the first three", {1, 2, 3}, 4},
      {"all but the first", {2, 3, 4, 5, 6, 7, 8, 9, 10}, 1},
      {"all ten", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // All ten names are cleared before the kept ones are written, since the case before may have
    // left copies that this one expects to be free.
    for (int number = 1; number <= 10; ++number) fs::remove(copy(number));
    for (const int number : c.kept) write_bytes(copy(number), "kept " + std::to_string(number));
    write_bytes(store(), "damaged");
    CapturedEvents events;
    Engine engine = open({script("game-mode")});
    for (const int number : c.kept) EXPECT_EQ(read_bytes(copy(number)), "kept " + std::to_string(number));
    const auto kept = events.with_message("snapshot store is corrupt; keeping a copy");
    const auto stuck = events.with_message("could not move the corrupt snapshot store aside; leaving it untouched");
    if (c.taken) {
      EXPECT_EQ(engine.store().corrupt_copy, copy(*c.taken));
      EXPECT_EQ(read_bytes(copy(*c.taken)), "damaged");
      EXPECT_FALSE(fs::exists(store()));
      ASSERT_EQ(kept.size(), 1u);
      EXPECT_EQ(fs::path(*kept[0].field("copy")), copy(*c.taken));
      EXPECT_TRUE(stuck.empty());
    } else {
      EXPECT_FALSE(engine.store().corrupt_copy);
      EXPECT_EQ(read_bytes(store()), "damaged");
      EXPECT_TRUE(kept.empty());
      ASSERT_EQ(stuck.size(), 1u);
      EXPECT_THAT(*stuck[0].field("error"), ::testing::HasSubstr("every name for a copy is taken"));
      ASSERT_NE(stuck[0].field("parse_error"), nullptr);
      // The event carries two errors: why the move failed in `error`, and what was wrong with the
      // text in `parse_error`. The second must be the one the store itself reports.
      EXPECT_EQ(*stuck[0].field("parse_error"), engine.store().found_corrupt);
    }
  }
}

// Nothing was read on the first line, hence column 0. This is the one place where the full text of
// a parse error is fixed for a damaged store.
TEST_F(EngineTest, EmptyStoreFileNamesTheEndOfInput) {
  write_bytes(store(), "");
  CapturedEvents events;
  Engine engine = open({});
  const auto corrupt_events = events.with_message("snapshot store is corrupt; keeping a copy");
  ASSERT_EQ(corrupt_events.size(), 1u);
  EXPECT_EQ(*corrupt_events[0].field("error"), "EOF while parsing a value at line 1 column 0");
}

// A store that cannot be read is not a damaged one: its records may be sound, so it is neither
// moved aside nor treated as empty. The engine opens anyway and refuses changes until a later read
// succeeds.
TEST_F(EngineTest, UnreadableStoreIsLeftAloneAndRefusesWrites) {
  write_bytes(store(), kGameModeStore);
  auto game_mode = script("game-mode");
  auto pointer = script("pointer-precision");
  pointer->record = Object{{"value", 0}};
  CapturedEvents events;
  // The engine is opened while the file is held and used again after the hold is gone, so it must
  // outlive the inner block; optional allows it to be declared first.
  std::optional<Engine> engine;
  {
    const FileHold hold(store(), /* share */ 0);
    ASSERT_TRUE(hold.held());
    engine = open({game_mode, pointer});
    const auto all = events.events();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].level, kc::logging::Level::Error);
    EXPECT_EQ(all[0].target, "kc_engine::snapshots");
    EXPECT_EQ(all[0].message, "snapshot store cannot be read; leaving it untouched");
    EXPECT_THAT(*all[0].field("error"), EndsWithOsError(ERROR_SHARING_VIOLATION));
    EXPECT_FALSE(has_snapshot(*engine, "game-mode"));

    // Nothing may overwrite the originals that the file holds.
    const auto applied = apply_module(*engine, "pointer-precision");
    ASSERT_FALSE(applied);
    EXPECT_EQ(applied.error().kind(), EngineError::Kind::Persist);
    EXPECT_THAT(format_engine_error(applied.error()), ::testing::StartsWith("could not persist snapshots: "));
    EXPECT_THAT(format_engine_error(applied.error()), EndsWithOsError(ERROR_SHARING_VIOLATION));
    // The refusal must come before the capture. A record captured now would have nowhere to go,
    // and applying without one would lose the original.
    EXPECT_EQ(pointer->captures, 0);
    EXPECT_FALSE(has_snapshot(*engine, "pointer-precision"));

    // The originals are still in the file: no revert may report them restored.
    for (const auto& reverted : {revert_module(*engine, "game-mode"), revert_all_modules(*engine)}) {
      ASSERT_FALSE(reverted);
      EXPECT_EQ(reverted.error().kind(), EngineError::Kind::Persist);
      EXPECT_THAT(format_engine_error(reverted.error()), EndsWithOsError(ERROR_SHARING_VIOLATION));
    }
    // The id is checked before the store, so a wrong id is reported as such even while the file
    // cannot be read.
    EXPECT_EQ(revert_module(*engine, "no-such-module").error().kind(), EngineError::Kind::UnknownModule);
    EXPECT_TRUE(game_mode->reverted_with.empty());
  }
  EXPECT_EQ(read_bytes(store()), kGameModeStore);
  EXPECT_FALSE(fs::exists(temporary()));
  EXPECT_FALSE(fs::exists(corrupt()));
  EXPECT_FALSE(engine->store().found_corrupt);

  // Once the file can be read again, the next change starts from what it holds.
  ASSERT_TRUE(apply_module(*engine, "pointer-precision"));
  EXPECT_EQ(read_bytes(store()),
            "{\n  \"game-mode\": {\n    \"value\": 1\n  },\n  \"pointer-precision\": {\n    \"value\": 0\n  }\n}");
  ASSERT_TRUE(revert_module(*engine, "game-mode"));
  EXPECT_EQ(game_mode->reverted_with, (std::vector<Value>{Value(Object{{"value", 1}})}));
}

// A folder under the store's name exists but has no text to read. Taking it for a missing file
// would let the engine start empty and try to save over it.
TEST_F(EngineTest, StoreThatIsAFolderCountsAsUnreadable) {
  fs::create_directory(store());
  CapturedEvents events;
  Engine engine = open({script("game-mode")});
  ASSERT_EQ(events.with_message("snapshot store cannot be read; leaving it untouched").size(), 1u);
  const auto applied = apply_module(engine, "game-mode");
  ASSERT_FALSE(applied);
  EXPECT_EQ(applied.error().kind(), EngineError::Kind::Persist);
  EXPECT_TRUE(fs::is_directory(store()));
}

// Two failures meet here: the text is damaged, and the file will not move. Reading works under the
// shared hold, so `found_corrupt` is set, and the refused move sets `unavailable`, which blocks
// the saves that would otherwise destroy the only copy.
TEST_F(EngineTest, CorruptStoreThatCannotBeMovedAsideIsNotOverwritten) {
  write_bytes(store(), "{\"game-mode\": ");
  write_bytes(corrupt(), "an older copy");
  auto game_mode = script("game-mode");
  CapturedEvents events;
  std::optional<Engine> engine;
  {
    // Held without delete sharing, the damaged file can be read but not moved.
    const FileHold hold(store(), FILE_SHARE_READ);
    ASSERT_TRUE(hold.held());
    engine = open({game_mode});
    // No copy was kept, and the log says so alone.
    EXPECT_TRUE(events.with_message("snapshot store is corrupt; keeping a copy").empty());
    EXPECT_EQ(events.with_message("could not move the corrupt snapshot store aside; leaving it untouched").size(), 1u);
    EXPECT_TRUE(engine->store().found_corrupt && engine->store().unavailable);
    const auto applied = apply_module(*engine, "game-mode");
    ASSERT_FALSE(applied);
    EXPECT_EQ(applied.error().kind(), EngineError::Kind::Persist);
    EXPECT_EQ(game_mode->captures, 0);
  }
  EXPECT_EQ(read_bytes(store()), "{\"game-mode\": ");
  EXPECT_EQ(read_bytes(corrupt()), "an older copy");
  EXPECT_FALSE(fs::exists(copy(2)));

  // Free to move, the next change keeps its copy and goes on.
  ASSERT_TRUE(apply_module(*engine, "game-mode"));
  // The first name still belongs to the older copy, so the store goes to the second. The retry
  // needs no new engine: the next change reads, finds the damage again and this time can move it.
  EXPECT_EQ(read_bytes(copy(2)), "{\"game-mode\": ");
  EXPECT_EQ(read_bytes(corrupt()), "an older copy");
  EXPECT_EQ(read_bytes(store()), kGameModeStore);
}

// Zeros are forgiven only at the very end and only behind a complete document. The rest of the
// table shows the limits: zeros alone, zeros before a closing brace, zeros followed by an "x", or
// zeros behind a cut object are damage and take the usual copy.
TEST_F(EngineTest, ZeroBytesAfterAWholeDocumentAreACutWriteNotADamagedStore) {
  const std::string zeros(64, '\0');
  // The count and character form is needed: a string literal would end at its first zero byte.
  const struct {
    const char* name;
    std::string bytes;
    bool whole;
  } cases[] = {
      {"zeros after the document", kGameModeStore + zeros, true},
      {"zeros after a line break", kGameModeStore + "\n" + zeros, true},
      {"only zeros", zeros, false},
      {"zeros inside the document", "{\"game-mode\": {\"value\": 1}" + zeros + "}", false},
      {"text after the zeros", kGameModeStore + zeros + "x", false},
      {"a cut document before the zeros", "{\n  \"game-mode\": {" + zeros, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(corrupt());
    write_bytes(store(), c.bytes);
    auto game_mode = script("game-mode");
    CapturedEvents events;
    Engine engine = open({game_mode});
    EXPECT_EQ(has_snapshot(engine, "game-mode"), c.whole);
    EXPECT_EQ(engine.store().found_corrupt.has_value(), !c.whole);
    // Opening has already moved a damaged store away, so this plain read finds no file and reports
    // no damage. For the whole documents the file is still there, and the read must accept the
    // zeros just as opening did.
    EXPECT_EQ(kc::engine::read_snapshot_store(folder_).found_corrupt.has_value(), !c.whole && fs::exists(store()));
    if (!c.whole) {
      EXPECT_EQ(read_bytes(corrupt()), c.bytes);
      continue;
    }
    const auto warned = events.with_message("snapshot store ends in zero bytes; reading the document before them");
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_EQ(warned[0].level, kc::logging::Level::Warn);
    // The line break in the second case belongs to the text before the zeros, so the count is 64
    // there as well.
    EXPECT_EQ(*warned[0].field("zeros"), "64");
    // The setting comes back from the record, and the store is written clean.
    ASSERT_TRUE(revert_module(engine, "game-mode"));
    EXPECT_EQ(game_mode->reverted_with, (std::vector<Value>{Value(Object{{"value", 1}})}));
    EXPECT_EQ(read_bytes(store()), "{}");
    EXPECT_FALSE(fs::exists(corrupt()));
  }
}

// Once records may have been lost, an optimized value cannot be trusted to be the user's own. The
// engine then still applies, but records nothing, and a revert is an error that names the copy.
// The three modules separate the conditions: optimized, not optimized, and optimized but not
// supported.
TEST_F(EngineTest, AfterADamagedStoreNoOptimizedSettingIsRecordedAsOriginalOrReportedRestored) {
  write_bytes(store(), "{\"game-mode\": {\"value\": 0");
  // Optimized, with its record gone with the damaged store (or optimized by the user).
  auto game_mode = script("game-mode");
  game_mode->optimal = true;
  auto pointer = script("pointer-precision");
  auto windowed = script("windowed-games");
  windowed->optimal = true;
  windowed->supported = false;
  Engine engine = open({game_mode, pointer, windowed});
  ASSERT_TRUE(engine.store().found_corrupt);

  CapturedEvents events;
  // The apply succeeds, since the setting can still be optimized. What is withheld is the record:
  // saving the optimized value as the original would make a later revert report success and change
  // nothing.
  ASSERT_TRUE(apply_module(engine, "game-mode"));
  EXPECT_EQ(game_mode->captures, 0);
  EXPECT_FALSE(has_snapshot(engine, "game-mode"));
  const auto kept_out = events.with_message("not recorded: the original may be only in the copy of a damaged store");
  ASSERT_EQ(kept_out.size(), 1u);
  EXPECT_EQ(*kept_out[0].field("module"), "game-mode");
  EXPECT_EQ(*kept_out[0].field("copies"), corrupt().string());

  const auto reverted = revert_module(engine, "game-mode");
  ASSERT_FALSE(reverted);
  EXPECT_EQ(reverted.error().kind(), EngineError::Kind::Persist);
  EXPECT_EQ(format_engine_error(reverted.error()),
            "could not persist snapshots: the original of `game-mode` may be only in a damaged or set-aside copy of "
            "the store: " +
                corrupt().string());
  EXPECT_TRUE(reverted.error().original_in_copy());
  EXPECT_TRUE(game_mode->reverted_with.empty());
  // Not optimized, or not supported: nothing to restore, and nothing is claimed.
  EXPECT_TRUE(revert_module(engine, "pointer-precision"));
  EXPECT_TRUE(revert_module(engine, "windowed-games"));

  // A setting that is not optimized is its own original: recorded and restored as always.
  ASSERT_TRUE(apply_module(engine, "pointer-precision"));
  EXPECT_EQ(pointer->captures, 1);
  // One failure does not stop the rest: pointer-precision is restored and its record removed,
  // which leaves "{}" below, while game-mode supplies the returned error.
  const auto all = revert_all_modules(engine);
  ASSERT_FALSE(all);
  EXPECT_EQ(format_engine_error(all.error()), format_engine_error(reverted.error()));
  EXPECT_EQ(pointer->reverted_with.size(), 1u);
  const auto failures = events.with_message("revert failed");
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(*failures[0].field("module"), "game-mode");
  EXPECT_EQ(read_bytes(store()), "{}");
}

// The engine still remembers the record it saved, though the file that held it is now damaged. It
// must carry that record over into the new file, because the setting could otherwise be restored
// only by hand from the copy.
TEST_F(EngineTest, ADamagedStoreFoundByALaterChangeKeepsTheRecordsKnownBefore) {
  auto game_mode = script("game-mode");
  auto pointer = script("pointer-precision");
  pointer->record = Object{{"value", 0}};
  Engine engine = open({game_mode, pointer});
  ASSERT_TRUE(apply_module(engine, "game-mode"));
  // The hex escape ends at the `g`, which is no hex digit, so this adds the byte 1 and then plain
  // text. Unlike zeros, such a tail counts as damage.
  const std::string damaged = kGameModeStore + "\x01garbage";
  write_bytes(store(), damaged);

  CapturedEvents events;
  ASSERT_TRUE(apply_module(engine, "pointer-precision"));
  EXPECT_EQ(events.with_message("snapshot store is corrupt; keeping a copy").size(), 1u);
  EXPECT_EQ(read_bytes(corrupt()), damaged);
  EXPECT_EQ(read_bytes(store()),
            "{\n  \"game-mode\": {\n    \"value\": 1\n  },\n  \"pointer-precision\": {\n    \"value\": 0\n  }\n}");
  ASSERT_TRUE(revert_module(engine, "game-mode"));
  EXPECT_EQ(game_mode->reverted_with, (std::vector<Value>{Value(Object{{"value", 1}})}));
}

// The knowledge that an original may be lost has to live on disk, in the presence of the copy, and
// not in the memory of the engine that found the damage. The test follows that through an engine
// that found it, one that did not, and one opened later.
TEST_F(EngineTest, ACopyThatAnotherEngineMadeKeepsEveryEngineAndEveryLaterRunFromLosingTheOriginal) {
  // Two agents of one user on one folder; the setting is one system's, so both share its script.
  auto game_mode = script("game-mode");
  auto pointer = script("pointer-precision");
  pointer->record = Object{{"value", 0}};
  Engine a = open({game_mode, pointer});
  Engine b = open({game_mode, pointer});
  ASSERT_TRUE(apply_module(a, "game-mode"));
  // The fake's apply leaves this answer alone, so the test makes the setting read as optimized, as
  // a real one would after the apply above.
  game_mode->optimal = true;
  write_bytes(store(), kGameModeStore + "\x01garbage");

  // B finds the damage, keeps the copy and writes only its own record.
  ASSERT_TRUE(apply_module(b, "pointer-precision"));
  ASSERT_TRUE(fs::exists(corrupt()));
  // B was opened before A recorded anything, so it has no memory of game-mode to carry over, and
  // the record is now in the copy alone.
  EXPECT_EQ(read_bytes(store()), "{\n  \"pointer-precision\": {\n    \"value\": 0\n  }\n}");

  // A never saw the damage, and is not told "restored" for a setting still optimized.
  for (const auto& reverted : {revert_module(a, "game-mode"), revert_all_modules(a)}) {
    ASSERT_FALSE(reverted);
    EXPECT_TRUE(reverted.error().original_in_copy());
    EXPECT_THAT(format_engine_error(reverted.error()), ::testing::HasSubstr(corrupt().string()));
  }
  EXPECT_TRUE(game_mode->reverted_with.empty());
  // Nor does it take the optimized value for the original.
  ASSERT_TRUE(apply_module(a, "game-mode"));
  EXPECT_EQ(game_mode->captures, 1);
  EXPECT_FALSE(has_snapshot(a, "game-mode"));

  // A later run knows it from the disk alone; B's record is restored as always.
  Engine restarted = open({game_mode, pointer});
  // No damage is left to find, since B wrote a sound file; the list comes from the names in the
  // folder.
  EXPECT_EQ(restarted.store().copies, (std::vector<fs::path>{corrupt()}));
  EXPECT_FALSE(revert_module(restarted, "game-mode"));
  ASSERT_TRUE(apply_module(restarted, "game-mode"));
  EXPECT_EQ(game_mode->captures, 1);
  ASSERT_TRUE(revert_module(restarted, "pointer-precision"));
  EXPECT_EQ(pointer->reverted_with.size(), 1u);

  // Once the copy is dealt with (moved out of the folder), the setting as it reads is the original.
  fs::rename(corrupt(), folder_ / "checked.json");
  ASSERT_TRUE(apply_module(restarted, "game-mode"));
  EXPECT_EQ(game_mode->captures, 2);
  EXPECT_TRUE(has_snapshot(restarted, "game-mode"));
}

// The third argument of open_engine names places outside the copy names that may hold originals.
// Nothing is created at this path, so the place counts because the host named it, not because
// something was found there.
TEST_F(EngineTest, APlaceTheHostNamesKeepsTheGuardAsACopyBesideTheStoreDoes) {
  // A folder set aside with its store, as the service finds one beside its data folder.
  const fs::path aside = folder_ / "set-aside";
  auto game_mode = script("game-mode");
  game_mode->optimal = true;
  std::vector<std::unique_ptr<Module>> modules;
  modules.push_back(std::make_unique<FakeModule>(game_mode));
  Engine engine = open_engine(folder_, std::move(modules), {aside});
  EXPECT_EQ(engine.store().copies, (std::vector<fs::path>{aside}));

  ASSERT_TRUE(apply_module(engine, "game-mode"));
  EXPECT_EQ(game_mode->captures, 0);
  // With the record withheld there was nothing to save, so the apply left no store file behind.
  EXPECT_FALSE(fs::exists(store()));
  const auto reverted = revert_all_modules(engine);
  ASSERT_FALSE(reverted);
  EXPECT_TRUE(reverted.error().original_in_copy());
  EXPECT_THAT(format_engine_error(reverted.error()), ::testing::HasSubstr(aside.string()));
}

// read_snapshot_store must reach the same findings as opening, but without its effects: no move,
// no copy, no log event. The last case shows the difference, as opening such a file logs a warning
// about the zeros and this read stays silent.
TEST_F(EngineTest, ReadingTheStoreOnlyFindsWhatOpeningWouldAndMovesNothing) {
  const struct {
    const char* name;
    std::optional<std::string> bytes;
    std::size_t records;
    bool corrupt;
  } cases[] = {
      {"missing", std::nullopt, 0, false},
      {"whole", kGameModeStore, 1, false},
      {"torn", "{\n  \"game-mode\": {\n    \"val", 0, true},
      {"empty", "", 0, true},
      {"zeros after it", kGameModeStore + std::string(8, '\0'), 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(store());
    if (c.bytes) write_bytes(store(), *c.bytes);
    CapturedEvents events;
    const SnapshotStore read = kc::engine::read_snapshot_store(folder_);
    EXPECT_EQ(read.path, store());
    EXPECT_EQ(read.snapshots.size(), c.records);
    ASSERT_EQ(read.found_corrupt.has_value(), c.corrupt);
    if (c.corrupt) {
      EXPECT_TRUE(std::regex_match(*read.found_corrupt, std::regex(".+ at line [0-9]+ column [0-9]+")));
    }
    // A corrupt file left where it is may not be saved over.
    EXPECT_EQ(read.unavailable.has_value(), c.corrupt);
    EXPECT_TRUE(events.events().empty());
    EXPECT_EQ(fs::exists(store()), c.bytes.has_value());
    if (c.bytes) {
      EXPECT_EQ(read_bytes(store()), *c.bytes);
    }
    EXPECT_FALSE(fs::exists(corrupt()));
    if (c.corrupt) {
      // A result that found damage carries `unavailable`, so saving it is refused. Without that,
      // passing the empty map back would replace the damaged file with "{}" and lose the only
      // copy.
      EXPECT_FALSE(kc::engine::save_snapshot_store(read));
      EXPECT_EQ(read_bytes(store()), *c.bytes);
    }
  }
  // A file that cannot be read now reads as unavailable, as at an opening.
  write_bytes(store(), kGameModeStore);
  // Unlike damage, a sharing violation says nothing about the content, so `unavailable` is set
  // with the system's code while `found_corrupt` stays empty.
  const FileHold hold(store(), /* share */ 0);
  ASSERT_TRUE(hold.held());
  const SnapshotStore held = kc::engine::read_snapshot_store(folder_);
  ASSERT_TRUE(held.unavailable);
  EXPECT_EQ(held.unavailable->os_code(), ERROR_SHARING_VIOLATION);
  EXPECT_FALSE(held.found_corrupt);
}

// The file may have been edited by hand, so layout and order are free. The id that occurs twice
// takes its later value, 2, and counts once, which makes two records in all.
TEST_F(EngineTest, ReadingAcceptsWhitespaceAnyOrderAndRepeatedIds) {
  write_bytes(store(),
              "\r\n\t {\"game-mode\": {\"value\": 0}, \"background-recording\": {\"z\": 1, \"a\": [true, null]},"
              " \"game-mode\": {\"value\": 2}} \n");
  auto pointer = script("pointer-precision");
  pointer->record = Object{{"value", 0}};
  // A copy left by an earlier run leaves this store readable.
  write_bytes(corrupt(), "an older copy");
  Engine engine = open({script("game-mode"), pointer});

  EXPECT_FALSE(engine.store().found_corrupt);
  EXPECT_FALSE(engine.store().unavailable);
  EXPECT_EQ(read_bytes(corrupt()), "an older copy");
  ASSERT_EQ(engine.store().snapshots.size(), 2u);
  EXPECT_EQ(engine.store().snapshots.at("game-mode"), (Value(Object{{"value", 2}})));
  ASSERT_TRUE(apply_module(engine, "pointer-precision"));
  // Unknown names stay and keep their member order; the repeated id is written once.
  EXPECT_EQ(read_bytes(store()),
            "{\n"
            "  \"background-recording\": {\n"
            "    \"z\": 1,\n"
            "    \"a\": [\n"
            "      true,\n"
            "      null\n"
            "    ]\n"
            "  },\n"
            "  \"game-mode\": {\n"
            "    \"value\": 2\n"
            "  },\n"
            "  \"pointer-precision\": {\n"
            "    \"value\": 0\n"
            "  }\n"
            "}");
}

// ---- applying and reverting -------------------------------------------------

TEST_F(EngineTest, StoreOfTwoRecordsHasItsExactBytes) {
  // The record is chosen to pass through each kind of formatting: null, a negative number, a
  // fraction, a nested list, and empty containers, which stay on one line. In the string the
  // quote, the backslash and the line break are escaped; the slash and the two UTF-8 bytes are
  // not.
  auto power = script("power-plan");
  power->record = Object{{"previous", "381b4222-f694-41f0-9685-ff5bb260df2e"},
                         {"created", Value()},
                         {"list", kc::json::Array{Value(-2), Value(1.5), Value("a\"b\\c/\xC3\xA9\n")}},
                         {"empty_object", Object{}},
                         {"empty_array", kc::json::Array{}}};
  auto game_mode = script("game-mode");
  Engine engine = open({power, game_mode});
  CapturedEvents events;
  ASSERT_TRUE(apply_module(engine, "power-plan"));
  ASSERT_TRUE(apply_module(engine, "game-mode"));

  // power-plan was applied first but comes second, since the file follows the order of the ids and
  // not that of the changes.
  EXPECT_EQ(read_bytes(store()),
            "{\n"
            "  \"game-mode\": {\n"
            "    \"value\": 1\n"
            "  },\n"
            "  \"power-plan\": {\n"
            "    \"previous\": \"381b4222-f694-41f0-9685-ff5bb260df2e\",\n"
            "    \"created\": null,\n"
            "    \"list\": [\n"
            "      -2,\n"
            "      1.5,\n"
            "      \"a\\\"b\\\\c/\xC3\xA9\\n\"\n"
            "    ],\n"
            "    \"empty_object\": {},\n"
            "    \"empty_array\": []\n"
            "  }\n"
            "}");
  const auto applied = events.with_message("applied");
  ASSERT_EQ(applied.size(), 2u);
  EXPECT_EQ(applied[0].target, "kc_engine");
  EXPECT_EQ(applied[0].level, kc::logging::Level::Info);
  EXPECT_EQ(*applied[0].field("module"), "power-plan");
  // The capture must come before the apply for each module: the other way round, the recorded
  // original would be the optimized value.
  EXPECT_EQ(journal_, (std::vector<std::string>{"capture power-plan", "apply power-plan", "capture game-mode",
                                                "apply game-mode"}));

  // The records read back as they were written, member order included.
  Engine reopened = open({script("power-plan"), script("game-mode")});
  EXPECT_EQ(reopened.store().snapshots.at("power-plan"), power->record);

  // These reverts run in the reopened engine, so the records they use came from the file. The
  // event capture is still active and sees both.
  ASSERT_TRUE(revert_module(reopened, "power-plan"));
  ASSERT_TRUE(revert_module(reopened, "game-mode"));
  EXPECT_EQ(read_bytes(store()), "{}");
  EXPECT_EQ(events.with_message("reverted").size(), 2u);
}

// Applying twice must not capture twice, because by then the value read may be the optimized one.
// Whether the module's apply runs again depends on the probe: a clear "optimized" skips it, while
// "not optimized" and a failed probe both run it. `applies` is the total over both calls.
TEST_F(EngineTest, ApplyingAgainKeepsTheFirstRecordAndWritesOnlyASettingNoLongerOptimized) {
  const struct {
    const char* name;
    std::expected<bool, ModuleError> optimal;
    int applies;
  } cases[] = {
      {"still optimized", true, 1},
      // Put back by a revert whose save failed, or changed by another program.
      {"no longer optimized", false, 2},
      {"probe fails", std::unexpected(decoding_error("probe")), 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(store());
    // The case before left a folder under this name, which would make the first save of this one
    // fail.
    fs::remove(temporary());
    auto game_mode = script("game-mode");
    Engine engine = open({game_mode});
    ASSERT_TRUE(apply_module(engine, "game-mode"));
    game_mode->optimal = c.optimal;
    // A second capture would now return 0, so the stored 1 at the end proves that the first record
    // was kept.
    game_mode->record = Object{{"value", 0}};
    // A second write would fail on this folder: applying again must not write.
    fs::create_directory(temporary());
    CapturedEvents events;
    EXPECT_TRUE(apply_module(engine, "game-mode"));
    EXPECT_EQ(game_mode->captures, 1);
    EXPECT_EQ(game_mode->applies, c.applies);
    // The events are captured after the first apply, so one is subtracted: 0 for a setting still
    // optimized, 1 for the other two cases.
    EXPECT_EQ(events.with_message("applied").size(), static_cast<std::size_t>(c.applies - 1));
    EXPECT_EQ(read_bytes(store()), kGameModeStore);
    EXPECT_EQ(engine.store().snapshots.at("game-mode"), Value(Object{{"value", 1}}));
  }
}

// The store is written without line breaks on purpose. Any save would pretty-print it, so finding
// the same bytes shows that the file was not written at all, even with equal content.
TEST_F(EngineTest, CaptureFailureLeavesTheStoreUntouched) {
  write_bytes(store(), "{\"power-plan\":{\"guid\":\"x\"}}");
  auto game_mode = script("game-mode");
  game_mode->capture_error = kc::sys::SysError::from_win32("RegGetValueW", ERROR_ACCESS_DENIED);
  Engine engine = open({game_mode});
  const auto applied = apply_module(engine, "game-mode");
  ASSERT_FALSE(applied);
  EXPECT_EQ(applied.error().kind(), EngineError::Kind::Module);
  EXPECT_EQ(applied.error().module_id(), "game-mode");
  EXPECT_EQ(format_engine_error(applied.error()),
            "module `game-mode` failed: " + format_module_error(*game_mode->capture_error));
  EXPECT_EQ(game_mode->applies, 0);
  EXPECT_FALSE(has_snapshot(engine, "game-mode"));
  EXPECT_EQ(read_bytes(store()), "{\"power-plan\":{\"guid\":\"x\"}}");
  EXPECT_FALSE(fs::exists(temporary()));
}

// The record is saved before the module changes anything. An apply that fails may have changed
// half of the setting, so the record must stay, in memory and on disk, for a revert to undo it.
TEST_F(EngineTest, ApplyFailureKeepsTheRecordSoRevertRestores) {
  auto game_mode = script("game-mode");
  game_mode->apply_error = decoding_error("half done");
  Engine engine = open({game_mode});
  CapturedEvents events;
  const auto applied = apply_module(engine, "game-mode");
  ASSERT_FALSE(applied);
  EXPECT_EQ(format_engine_error(applied.error()),
            "module `game-mode` failed: snapshot does not belong to this module: half done");
  EXPECT_TRUE(has_snapshot(engine, "game-mode"));
  EXPECT_EQ(read_bytes(store()), kGameModeStore);
  EXPECT_TRUE(events.with_message("applied").empty());

  ASSERT_TRUE(revert_module(engine, "game-mode"));
  ASSERT_EQ(game_mode->reverted_with.size(), 1u);
  EXPECT_EQ(game_mode->reverted_with[0], game_mode->record);
  EXPECT_FALSE(has_snapshot(engine, "game-mode"));
  EXPECT_EQ(read_bytes(store()), "{}");
}

TEST_F(EngineTest, SaveFailureDuringApplyDropsTheRecordAgain) {
  write_bytes(store(), "{}");
  auto game_mode = script("game-mode");
  Engine engine = open({game_mode});
  // A folder under the temporary file's name makes the save fail before the store is touched.
  // Several tests use this to fail a save at a chosen moment.
  fs::create_directory(temporary());
  const auto applied = apply_module(engine, "game-mode");
  ASSERT_FALSE(applied);
  EXPECT_EQ(applied.error().kind(), EngineError::Kind::Persist);
  EXPECT_TRUE(std::regex_match(format_engine_error(applied.error()),
                               std::regex("could not persist snapshots: .* \\(os error [0-9]+\\)")))
      << format_engine_error(applied.error());
  EXPECT_EQ(game_mode->applies, 0);
  // Had the record stayed in memory, the next apply would take the original for saved and skip the
  // capture. The two captures counted below, against one apply, show that it starts over.
  EXPECT_FALSE(has_snapshot(engine, "game-mode"));
  EXPECT_EQ(read_bytes(store()), "{}");

  // Turning it on again really captures and applies.
  fs::remove(temporary());
  ASSERT_TRUE(apply_module(engine, "game-mode"));
  EXPECT_EQ(game_mode->captures, 2);
  EXPECT_EQ(game_mode->applies, 1);
  EXPECT_EQ(read_bytes(store()), kGameModeStore);
}

// Here the save fails at its last step. The store can be read and the temporary file is written in
// full, but the hold does not allow the store to be replaced. The old content must survive, which
// is why the new bytes are not written into the store directly.
TEST_F(EngineTest, FailedReplaceKeepsThePreviousStoreAndTheTemporaryFile) {
  write_bytes(store(), "{}");
  auto game_mode = script("game-mode");
  Engine engine = open({game_mode});
  {
    const FileHold hold(store(), FILE_SHARE_READ);
    const auto applied = apply_module(engine, "game-mode");
    ASSERT_FALSE(applied);
    EXPECT_EQ(applied.error().kind(), EngineError::Kind::Persist);
    ASSERT_TRUE(applied.error().io_error().os_code().has_value());
  }
  EXPECT_FALSE(has_snapshot(engine, "game-mode"));
  EXPECT_EQ(read_bytes(store()), "{}");
  EXPECT_EQ(read_bytes(temporary()), kGameModeStore);
  // A stale temporary file does not stand in the way of the next save.
  ASSERT_TRUE(apply_module(engine, "game-mode"));
  EXPECT_EQ(read_bytes(store()), kGameModeStore);
  EXPECT_FALSE(fs::exists(temporary()));
}

// A record may go only after the setting is restored; dropping it on failure would lose the
// original. The error is returned and not logged, as the empty event list shows, so reporting it
// is left to the caller.
TEST_F(EngineTest, RevertFailureKeepsTheRecord) {
  auto game_mode = script("game-mode");
  Engine engine = open({game_mode});
  ASSERT_TRUE(apply_module(engine, "game-mode"));
  game_mode->revert_error = decoding_error("missing field `value`");
  CapturedEvents events;
  const auto reverted = revert_module(engine, "game-mode");
  ASSERT_FALSE(reverted);
  EXPECT_EQ(format_engine_error(reverted.error()),
            "module `game-mode` failed: snapshot does not belong to this module: missing field `value`");
  EXPECT_TRUE(has_snapshot(engine, "game-mode"));
  EXPECT_EQ(read_bytes(store()), kGameModeStore);
  EXPECT_TRUE(events.events().empty());

  game_mode->revert_error.reset();
  EXPECT_TRUE(revert_module(engine, "game-mode"));
  // The failed attempt counts as well, hence 2.
  EXPECT_EQ(game_mode->reverted_with.size(), 2u);
}

// The setting is restored first and the record removed after. If that save fails, the two
// disagree: the value is original but still has a record. The test shows that both ways out work,
// applying again and reverting again.
TEST_F(EngineTest, SaveFailureDuringRevertKeepsTheRecordAndTheNextApplyOptimizesAgain) {
  auto game_mode = script("game-mode");
  Engine engine = open({game_mode});
  ASSERT_TRUE(apply_module(engine, "game-mode"));
  fs::create_directory(temporary());
  const auto reverted = revert_module(engine, "game-mode");
  ASSERT_FALSE(reverted);
  EXPECT_EQ(reverted.error().kind(), EngineError::Kind::Persist);
  // The setting is back, but the file still holds the record, and so does the engine.
  EXPECT_EQ(game_mode->reverted_with.size(), 1u);
  EXPECT_TRUE(has_snapshot(engine, "game-mode"));
  EXPECT_EQ(read_bytes(store()), kGameModeStore);
  fs::remove(temporary());

  // After a restart the record is there, the setting is not optimized: an
  // apply writes it again and keeps the recorded original.
  game_mode->optimal = false;
  Engine restarted = open({game_mode});
  ASSERT_TRUE(has_snapshot(restarted, "game-mode"));
  ASSERT_TRUE(apply_module(restarted, "game-mode"));
  EXPECT_EQ(game_mode->applies, 2);
  EXPECT_EQ(game_mode->captures, 1);
  EXPECT_EQ(read_bytes(store()), kGameModeStore);

  // And a revert tried again finishes the job.
  ASSERT_TRUE(revert_module(restarted, "game-mode"));
  EXPECT_EQ(game_mode->reverted_with.size(), 2u);
  EXPECT_EQ(read_bytes(store()), "{}");
}

// No record and no copy of a damaged store mean there is nothing to restore, which counts as
// success. It leaves no trace either: no event and no store file.
TEST_F(EngineTest, RevertWithoutARecordDoesNotCallTheModule) {
  auto game_mode = script("game-mode");
  Engine engine = open({game_mode});
  CapturedEvents events;
  EXPECT_TRUE(revert_module(engine, "game-mode"));
  EXPECT_TRUE(game_mode->reverted_with.empty());
  EXPECT_TRUE(events.events().empty());
  EXPECT_FALSE(fs::exists(store()));
}

// has_snapshot goes by the records alone and may be true for an id without a module. Changes look
// for the module first, so a record left by some other setup does not make its id usable.
TEST_F(EngineTest, UnknownModuleIsRefusedWithOrWithoutARecord) {
  for (const bool stored : {false, true}) {
    SCOPED_TRACE(stored);
    write_bytes(store(), stored ? "{\"nope\":{\"value\":1}}" : "{}");
    Engine engine = open({script("game-mode")});
    EXPECT_EQ(has_snapshot(engine, "nope"), stored);
    for (const auto& result : {apply_module(engine, "nope"), revert_module(engine, "nope")}) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().kind(), EngineError::Kind::UnknownModule);
      EXPECT_EQ(format_engine_error(result.error()), "unknown module `nope`");
    }
    // Ids are compared byte for byte.
    EXPECT_FALSE(apply_module(engine, "Game-Mode"));
  }
}

// The modules are given in one order and applied in another, and neither is the order of the ids,
// so the journal can match only if the engine sorts. A failure does not end the run:
// pointer-precision is restored between the two that fail.
TEST_F(EngineTest, RevertAllGoesInIdOrderAndReturnsTheFirstError) {
  auto power = script("power-plan");
  auto game_mode = script("game-mode");
  auto pointer = script("pointer-precision");
  Engine engine = open({power, game_mode, pointer});
  for (const char* id : {"power-plan", "pointer-precision", "game-mode"}) ASSERT_TRUE(apply_module(engine, id));
  power->revert_error = decoding_error("power");
  game_mode->revert_error = decoding_error("game");
  journal_.clear();
  CapturedEvents events;

  const auto all = revert_all_modules(engine);
  ASSERT_FALSE(all);
  // Neither error can be mended by a retry, so they rank equally and the first in id order is
  // returned: game-mode before power-plan.
  EXPECT_EQ(format_engine_error(all.error()),
            "module `game-mode` failed: snapshot does not belong to this module: game");
  EXPECT_EQ(journal_, (std::vector<std::string>{"revert game-mode", "revert pointer-precision", "revert power-plan"}));
  const auto failures = events.with_message("revert failed");
  ASSERT_EQ(failures.size(), 2u);
  EXPECT_EQ(failures[0].level, kc::logging::Level::Error);
  EXPECT_EQ(failures[0].target, "kc_engine");
  EXPECT_EQ(*failures[0].field("module"), "game-mode");
  EXPECT_EQ(*failures[0].field("error"), format_engine_error(all.error()));
  EXPECT_EQ(*failures[1].field("module"), "power-plan");
  EXPECT_EQ(*failures[1].field("error"), "module `power-plan` failed: snapshot does not belong to this module: power");
  EXPECT_TRUE(has_snapshot(engine, "game-mode"));
  EXPECT_FALSE(has_snapshot(engine, "pointer-precision"));
  EXPECT_TRUE(has_snapshot(engine, "power-plan"));
}

// The record of an id without a module cannot be restored, but it is not dropped, since a setup
// that has the module may still need it. It is therefore reported again on each round. The record
// of game-mode is used up in the first, so that module is called once.
TEST_F(EngineTest, RevertAllReportsRecordsOfUnknownIdsEveryTime) {
  write_bytes(store(), "{\"zz-gone\":1,\"game-mode\":{\"value\":1}}");
  auto game_mode = script("game-mode");
  Engine engine = open({game_mode});
  for (int round = 0; round < 2; ++round) {
    CapturedEvents events;
    const auto all = revert_all_modules(engine);
    ASSERT_FALSE(all);
    EXPECT_EQ(format_engine_error(all.error()), "unknown module `zz-gone`");
    const auto failures = events.with_message("revert failed");
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(*failures[0].field("module"), "zz-gone");
  }
  EXPECT_EQ(game_mode->reverted_with.size(), 1u);
  EXPECT_EQ(read_bytes(store()), "{\n  \"zz-gone\": 1\n}");
}

// A caller that keeps what it needs to retry must learn whether any failure
// is one that trying again may mend: a record of a module it does not have, a
// record its module cannot decode and an original only in a copy stay so
// whatever is tried.
TEST_F(EngineTest, EveryFailureIsToldAndOneThatARetryMayMendComesFirst) {
  // The four ids each fail for a different reason: no module, a record that cannot be decoded, a
  // refusal by the system, and an original that is only in a copy. The last has no record here at
  // all; it is found through its optimized value and the copy beside the store.
  write_bytes(store(), R"({"aa-newer": 1, "game-mode": {"value": 1}, "pointer-precision": {"value": 0}})");
  write_bytes(folder_ / "snapshots.corrupt.json", "damaged");
  auto game_mode = script("game-mode");
  game_mode->revert_error = decoding_error("game");
  auto pointer = script("pointer-precision");
  pointer->revert_error = kc::sys::SysError::from_win32("SystemParametersInfoW(SPI_SETMOUSE)", ERROR_ACCESS_DENIED);
  auto windowed = script("windowed-games");
  windowed->optimal = true;
  Engine engine = open({game_mode, pointer, windowed});

  const auto failures = revert_every_module(engine);
  std::vector<std::pair<std::string, bool>> told;
  for (const auto& f : failures) told.emplace_back(f.id, f.error.retry_may_mend());
  EXPECT_EQ(told,
            (std::vector<std::pair<std::string, bool>>{
                {"aa-newer", false}, {"game-mode", false}, {"pointer-precision", true}, {"windowed-games", false}}));
  EXPECT_TRUE(failures[3].error.original_in_copy());
  const auto all = revert_all_modules(engine);
  ASSERT_FALSE(all);
  // The list keeps the order of the run, but the single returned error is chosen: the third goes
  // before the two ahead of it because it alone may pass on a retry.
  EXPECT_EQ(format_engine_error(all.error()), format_engine_error(failures[2].error));

  // Mended: what is left no retry can mend, an original only in a copy last.
  pointer->revert_error.reset();
  const auto again = revert_all_modules(engine);
  ASSERT_FALSE(again);
  EXPECT_FALSE(again.error().retry_may_mend());
  EXPECT_EQ(format_engine_error(again.error()), "unknown module `aa-newer`");
  // The call before restored pointer-precision and removed its record, which leaves three of the
  // four.
  EXPECT_EQ(revert_every_module(engine).size(), 3u);

  // A store that cannot be read now is one failure, which may pass.
  const FileHold hold(store(), 0);
  ASSERT_TRUE(hold.held());
  const auto unread = revert_every_module(engine);
  ASSERT_EQ(unread.size(), 1u);
  // The failure belongs to the store and not to a module, so the id is empty; one entry stands for
  // the whole run, as no module was tried.
  EXPECT_TRUE(unread[0].id.empty());
  EXPECT_TRUE(unread[0].error.retry_may_mend());
}

// With nothing recorded there is nothing to save, so not even an empty "{}" is written.
TEST_F(EngineTest, RevertAllOfAnEmptyStoreSucceeds) {
  Engine engine = open({script("game-mode")});
  CapturedEvents events;
  EXPECT_TRUE(revert_all_modules(engine));
  EXPECT_TRUE(events.events().empty());
  EXPECT_FALSE(fs::exists(store()));
}

// ---- engines sharing one folder ---------------------------------------------

// The lock of another engine on the folder, held by the test.
class LockHold {
public:
  // Opens the file with full sharing and creates it if needed, as the engine does, so what stops
  // the engine is the lock and not the open. It covers one byte at offset 0, the same range the
  // engine locks; another range would not conflict. The attempt does not wait, so locked() tells
  // at once whether it was obtained.
  explicit LockHold(const fs::path& lock_file)
      : file_(::CreateFileW(lock_file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr)) {
    OVERLAPPED at{};
    locked_ =
        file_.valid() && ::LockFileEx(file_.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at);
  }
  ~LockHold() { release(); }
  [[nodiscard]] bool locked() const { return locked_; }
  // May be called early and again from the destructor; the flag makes the second call do nothing.
  // The range must be the one that was locked, hence the zeroed offset and the length of one byte.
  void release() {
    if (!locked_) return;
    OVERLAPPED at{};
    ::UnlockFileEx(file_.get(), 0, 1, 0, &at);
    locked_ = false;
  }

private:
  kc::sys::Handle file_;
  bool locked_ = false;
};

// The engines get scripts of their own, so the test can tell which one called its module. Both
// start with an empty memory, and B's save would drop A's record if it did not read the file
// first.
TEST_F(EngineTest, TwoEnginesOnOneFolderNeverWriteEachOthersRecordsOut) {
  // As two agents of one user in two logon sessions: both opened before either changed anything.
  auto pointer_a = script("pointer-precision");
  pointer_a->record = Object{{"value", 0}};
  auto game_a = script("game-mode");
  auto pointer_b = script("pointer-precision");
  auto game_b = script("game-mode");
  Engine a = open({game_a, pointer_a});
  Engine b = open({game_b, pointer_b});

  ASSERT_TRUE(apply_module(a, "pointer-precision"));
  ASSERT_TRUE(apply_module(b, "game-mode"));
  EXPECT_EQ(read_bytes(store()),
            "{\n  \"game-mode\": {\n    \"value\": 1\n  },\n  \"pointer-precision\": {\n    \"value\": 0\n  }\n}");

  // A restarts and restores everything: its own record was not lost.
  Engine restarted = open({game_a, pointer_a});
  ASSERT_TRUE(revert_all_modules(restarted));
  EXPECT_EQ(pointer_a->reverted_with, (std::vector<Value>{Value(Object{{"value", 0}})}));
  // The record was made by B but is restored through A's module: records belong to the folder, not
  // to the engine that wrote them.
  EXPECT_EQ(game_a->reverted_with, (std::vector<Value>{Value(Object{{"value", 1}})}));
  EXPECT_EQ(read_bytes(store()), "{}");

  // B still remembers its apply; restored meanwhile, it is not restored twice.
  ASSERT_TRUE(revert_module(b, "game-mode"));
  EXPECT_TRUE(game_b->reverted_with.empty());
  EXPECT_FALSE(has_snapshot(b, "game-mode"));
}

// The lock must cover the read as well as the write. If the engine read before it had the lock, it
// would miss the power-plan record written during the wait and then save over it.
TEST_F(EngineTest, AChangeWaitsForAnotherEnginesLockAndStartsFromWhatItWrote) {
  auto game_mode = script("game-mode");
  Engine engine = open({game_mode});
  LockHold other(lock_file());
  ASSERT_TRUE(other.locked());
  std::thread holder([&] {
    // Whatever the order of the two threads, the engine may read only after this.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    write_bytes(store(), "{\"power-plan\": {\"scheme\": \"x\"}}");
    other.release();
  });
  const auto applied = apply_module(engine, "game-mode");
  // Joined before the assertion, because a failed ASSERT returns from the test, and destroying a
  // thread that is still joinable ends the whole program.
  holder.join();
  ASSERT_TRUE(applied) << format_engine_error(applied.error());
  EXPECT_EQ(read_bytes(store()),
            "{\n  \"game-mode\": {\n    \"value\": 1\n  },\n  \"power-plan\": {\n    \"scheme\": \"x\"\n  }\n}");
}

// The test takes as long as the engine is prepared to wait. The lock conflicts although both sides
// are in one process, since it belongs to the file handle. The last refusal becomes the error, and
// the engine logs it as a store that cannot be read.
TEST_F(EngineTest, ALockHeldPastThePatienceFailsTheChangeAndTouchesNothing) {
  write_bytes(store(), kGameModeStore);
  auto game_mode = script("game-mode");
  auto pointer = script("pointer-precision");
  Engine engine = open({game_mode, pointer});
  // Taken after opening, so that what fails is the change and not the opening.
  const LockHold other(lock_file());
  ASSERT_TRUE(other.locked());
  CapturedEvents events;
  const auto applied = apply_module(engine, "pointer-precision");
  ASSERT_FALSE(applied);
  EXPECT_EQ(applied.error().kind(), EngineError::Kind::Persist);
  EXPECT_THAT(format_engine_error(applied.error()), EndsWithOsError(ERROR_LOCK_VIOLATION));
  EXPECT_EQ(events.with_message("snapshot store cannot be read; leaving it untouched").size(), 1u);
  EXPECT_EQ(pointer->captures, 0);
  EXPECT_EQ(read_bytes(store()), kGameModeStore);
}

// ---- state probe and errors -------------------------------------------------

TEST_F(EngineTest, ProbeStateFromTheSystemAlone) {
  // `probes` is how often is_optimal may be asked. An unsupported module is not asked at all, so
  // its first row gives Unsupported although the fake would answer true.
  const struct {
    bool supported;
    std::expected<bool, ModuleError> optimal;
    ModuleState state;
    int probes;
  } cases[] = {
      {false, true, ModuleState::Unsupported, 0},
      {true, true, ModuleState::AlreadyOptimal, 1},
      {true, false, ModuleState::Inactive, 1},
  };
  for (const auto& c : cases) {
    auto s = script("game-mode");
    s->supported = c.supported;
    s->optimal = c.optimal;
    CapturedEvents events;
    EXPECT_EQ(probe_state(FakeModule(s)), c.state);
    EXPECT_EQ(s->optimal_probes, c.probes);
    EXPECT_TRUE(events.events().empty());
  }

  // A failed probe leaves the state unknown. It is shown as Unsupported, the same as a missing
  // feature, and the warning is what tells the two apart.
  auto failing = script("windowed-games");
  failing->optimal = std::unexpected(decoding_error("probe"));
  CapturedEvents events;
  EXPECT_EQ(probe_state(FakeModule(failing)), ModuleState::Unsupported);
  const auto all = events.events();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].level, kc::logging::Level::Warn);
  EXPECT_EQ(all[0].target, "kc_engine");
  EXPECT_EQ(all[0].message, "state probe failed");
  EXPECT_EQ(*all[0].field("module"), "windowed-games");
  EXPECT_EQ(*all[0].field("error"), "snapshot does not belong to this module: probe");
}

// The order of the questions decides the state: support first, then the record, and the system's
// value last. A supported module with a record is Active without a probe, although this script
// would also answer that it is optimal.
TEST_F(EngineTest, ModuleStateAsksSupportOnce) {
  const struct {
    bool supported;
    bool recorded;
    ModuleState state;
    int probes;
  } cases[] = {
      {false, true, ModuleState::Unsupported, 0},
      {false, false, ModuleState::Unsupported, 0},
      {true, true, ModuleState::Active, 0},
      {true, false, ModuleState::AlreadyOptimal, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "supported " << c.supported << ", recorded " << c.recorded);
    fs::remove(store());
    auto s = script("game-mode");
    s->optimal = true;
    Engine engine = open({s});
    if (c.recorded) {
      // The setting already reads as optimized but is recorded all the same, since no copy of a
      // damaged store is there to suggest a lost original. Support is withdrawn only afterwards,
      // so the record exists in the unsupported case too.
      ASSERT_TRUE(apply_module(engine, "game-mode"));
    }
    s->supported = c.supported;
    // The apply may have asked these questions itself, so the counts start again for the call
    // under test.
    s->support_probes = 0;
    s->optimal_probes = 0;
    EXPECT_EQ(module_state(engine, *engine.find_module("game-mode")), c.state);
    EXPECT_EQ(s->support_probes, 1);
    EXPECT_EQ(s->optimal_probes, c.probes);
  }
}

// Fixes the texts that users and logs see. The system's part is built with the same formatter the
// engine uses, so these checks do not depend on the language of Windows.
TEST(EngineErrorTest, Texts) {
  const auto sys = kc::sys::SysError::from_win32("GetSystemTimes", ERROR_ACCESS_DENIED);
  EXPECT_EQ(format_engine_error(EngineError::unknown_module("x-y")), "unknown module `x-y`");
  EXPECT_EQ(format_engine_error(EngineError::module("game-mode", sys)),
            "module `game-mode` failed: " + kc::sys::format_sys_error(sys));
  EXPECT_EQ(format_engine_error(EngineError::sys(sys)), kc::sys::format_sys_error(sys));
  EXPECT_EQ(format_engine_error(EngineError::persist(IoError::other("failed to write whole buffer"))),
            "could not persist snapshots: failed to write whole buffer");
  EXPECT_EQ(fmt::format("{}", EngineError::unknown_module("a")), "unknown module `a`");
  // An error that concerns no module gives an empty id and not a failure.
  EXPECT_EQ(EngineError::sys(sys).module_id(), "");

  struct Messages final : kc::sys::MessageTable {
    std::wstring system_message(std::uint32_t code) const override {
      // The table is asked with the code in HRESULT form: 32 is 0x20, and 0x80070000 marks it as a
      // Win32 code. The text ends in a line break, as system messages do, and the result below
      // shows that it is trimmed before the code is added.
      return code == 0x80070020 ? L"The file is in use.\r\n" : L"";
    }
    std::wstring ntstatus_message(std::uint32_t) const override { return L""; }
  } messages;
  EXPECT_EQ(format_io_error(IoError::os(32), messages), "The file is in use. (os error 32)");
  // The table has no text for this code, so the code stands alone, without the parentheses that
  // would follow a message.
  EXPECT_EQ(format_io_error(IoError::os(1234), messages), "os error 1234");
}

}  // namespace
