// Decode and encode throughput for a typical reply: the modules list with
// ten rows (about 2.6 KB), read as records and as a generic value.
//
// Usage: kc-json-bench [seconds per measurement, default 1]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "kc/json/reader.hpp"
#include "kc/json/record.hpp"
#include "kc/json/writer.hpp"

namespace bench {

// Enumerator order is part of the JSON form in all six enums here: the word codec casts a word's
// index in its Words array to the enumerator, and back when writing. Effect::RestartGame is 1, so
// it is written as "restart_game". Reordering one side alone changes meanings without a compile
// error.
enum class Scope : std::uint8_t { User, System };
enum class Tier : std::uint8_t { Recommended, Advanced, Expert };
enum class Evidence : std::uint8_t { A, B, C };
enum class Effect : std::uint8_t { Immediate, RestartGame, RestartWindows, ReconnectNetwork };
enum class Category : std::uint8_t { Power, Graphics, Input, System, Network };
enum class State : std::uint8_t { Active, Inactive, AlreadyOptimal, Unsupported, NeedsPermission };

struct Descriptor {
  Scope scope{};
  Tier tier{};
  Evidence evidence{};
  Effect effect{};
  Category category{};
};

// No member is optional, so decoding refuses a row that lacks one of them.
struct ModuleInfo {
  std::string id, title_key, description_key;
  Descriptor descriptor;
  State state{};
};

struct Modules {
  std::string type;
  std::vector<ModuleInfo> data;
};

}  // namespace bench

using namespace bench;
// These specialisations have to come before the first encode or decode of the types, because the
// codecs are chosen by whether they exist.
template <>
struct kc::json::Words<Scope> {
  static constexpr std::array<std::string_view, 2> words{"user", "system"};
};
template <>
struct kc::json::Words<Tier> {
  static constexpr std::array<std::string_view, 3> words{"recommended", "advanced", "expert"};
};
template <>
struct kc::json::Words<Evidence> {
  static constexpr std::array<std::string_view, 3> words{"A", "B", "C"};
};
template <>
struct kc::json::Words<Effect> {
  static constexpr std::array<std::string_view, 4> words{"immediate", "restart_game", "restart_windows",
                                                         "reconnect_network"};
};
template <>
struct kc::json::Words<Category> {
  static constexpr std::array<std::string_view, 5> words{"power", "graphics", "input", "system", "network"};
};
template <>
struct kc::json::Words<State> {
  static constexpr std::array<std::string_view, 5> words{"active", "inactive", "already_optimal", "unsupported",
                                                         "needs_permission"};
};
template <>
struct kc::json::Record<Descriptor> {
  static constexpr std::string_view name = "Descriptor";
  // The order here is the order of writing. A member left out would not be written, and its name
  // in the input would be skipped as unknown.
  static constexpr auto fields = std::tuple{
      field("scope", &Descriptor::scope), field("tier", &Descriptor::tier), field("evidence", &Descriptor::evidence),
      field("effect", &Descriptor::effect), field("category", &Descriptor::category)};
};
template <>
struct kc::json::Record<ModuleInfo> {
  static constexpr std::string_view name = "ModuleInfo";
  static constexpr auto fields =
      std::tuple{field("id", &ModuleInfo::id), field("title_key", &ModuleInfo::title_key),
                 field("description_key", &ModuleInfo::description_key), field("descriptor", &ModuleInfo::descriptor),
                 field("state", &ModuleInfo::state)};
};
template <>
struct kc::json::Record<Modules> {
  static constexpr std::string_view name = "Modules";
  static constexpr auto fields = std::tuple{field("type", &Modules::type), field("data", &Modules::data)};
};

namespace {

// Each enum value is the row number modulo that enum's size, which spreads the words over the
// rows. Row 7, "visual-effects", gets System, Advanced, B, ReconnectNetwork, Input and
// AlreadyOptimal.
Modules typical_reply() {
  const char* ids[] = {"game-mode",          "pointer-precision", "windowed-games",        "power-plan",
                       "network-throttling", "gpu-scheduling",    "system-responsiveness", "visual-effects",
                       "timer-resolution",   "mouse-smoothing"};
  Modules m{"modules", {}};
  // The bound must match the number of entries in ids.
  for (int k = 0; k < 10; ++k) {
    std::string id = ids[k];
    std::string prefix = "modules." + id;
    // Only the keys take underscores; the id keeps its hyphens. "game-mode" gives
    // "modules.game_mode.title".
    for (auto& c : prefix) {
      if (c == '-') c = '_';
    }
    m.data.push_back({id, prefix + ".title", prefix + ".description",
                      Descriptor{static_cast<Scope>(k % 2), static_cast<Tier>(k % 3), static_cast<Evidence>(k % 3),
                                 static_cast<Effect>(k % 4), static_cast<Category>(k % 5)},
                      static_cast<State>(k % 5)});
  }
  return m;
}

template <typename F>
void measure(const char* what, double seconds, std::size_t bytes, F&& once) {
  using clock = std::chrono::steady_clock;
  std::size_t runs = 0;
  const auto start = clock::now();
  const auto until = start + std::chrono::duration<double>(seconds);
  auto now = start;
  // The clock is read once per 64 calls, so its cost hardly shows in short operations. The last
  // batch may run past the deadline, which is why elapsed uses the last reading and not the
  // requested time.
  while (now < until) {
    for (int k = 0; k < 64; ++k) once();
    runs += 64;
    now = clock::now();
  }
  const double elapsed = std::chrono::duration<double>(now - start).count();
  // With 64000 runs in 0.5 s this gives 7.81 us; at 2600 bytes per run the next line gives about
  // 317.4 MiB/s.
  const double per_op_us = elapsed / static_cast<double>(runs) * 1e6;
  const double mib_s = static_cast<double>(bytes) * static_cast<double>(runs) / elapsed / (1024.0 * 1024.0);
  std::printf("%-28s %8.2f us/op %9.1f MiB/s\n", what, per_op_us, mib_s);
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 1.0;
  const Modules reply = typical_reply();
  const std::string body = kc::json::encode(reply);
  std::printf("reply body: %zu bytes\n", body.size());

  // Every measured call feeds a result into this volatile, so the compiler can't discard the work
  // as unused.
  volatile std::size_t sink = 0;
  measure("decode records", seconds, body.size(), [&] {
    auto r = kc::json::decode<Modules>(body);
    // A failed decode ends the program, so an early error return is never timed as a fast run.
    if (!r) std::abort();
    sink = sink + r->data.size();
  });
  measure("encode records", seconds, body.size(), [&] {
    std::string out;
    // Same starting capacity as the encode overload that returns a string; growth beyond it is
    // part of the measured time.
    out.reserve(128);
    kc::json::encode(out, reply);
    sink = sink + out.size();
  });
  // Parsed once outside the timing, to serve as input for "write value" below.
  const auto value = kc::json::parse(body);
  if (!value) return 1;
  measure("parse value", seconds, body.size(), [&] {
    auto r = kc::json::parse(body);
    if (!r) std::abort();
    sink = sink + r->as_object().size();
  });
  measure("write value", seconds, body.size(), [&] { sink = sink + kc::json::write(*value).size(); });
  // Walks the text without building a Value. A Reader only moves forward, so each run needs a new
  // one.
  measure("skip value", seconds, body.size(), [&] {
    kc::json::Reader reader(body);
    if (!reader.skip_value()) std::abort();
    sink = sink + reader.offset();
  });
  return 0;
}
