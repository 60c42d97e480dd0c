// The protocol's JSON against a well-known reference in the same process:
// the modules reply of the eight real modules and a full net reply (three
// targets with a whole history), decoded and encoded by the protocol codec,
// parsed into a generic value by our reader, and parsed and dumped by
// nlohmann-json; then the goal for the net reply's encoding (at least as fast
// as the reference's dump).
//
// Usage: kc-bench-json [seconds per measurement, default 1] [results.md]
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>

#include "common.hpp"
#include "kc/ipc/protocol.hpp"
#include "kc/json/reader.hpp"
#include "kc/modules/modules.hpp"

namespace {

using namespace kc::ipc;

// Collects the modules of the user scope, then those of the system scope. Each is entered as
// Inactive, so no module is asked for its state.
Response modules_reply() {
  Response::Modules reply;
  for (const auto scope : {kc::module_api::Scope::User, kc::module_api::Scope::System}) {
    for (const auto& module : kc::modules::modules_for_scope(scope)) {
      reply.modules.push_back(ModuleInfo{module->id(), kc::module_api::title_key(*module),
                                         kc::module_api::description_key(*module), module->descriptor(),
                                         kc::module_api::ModuleState::Inactive});
    }
  }
  return reply;
}

// Builds the reply from constants alone, so every run encodes and parses the same content.
Response net_reply() {
  NetSample sample;
  Connection connection;
  connection.kind = ConnectionKind::WiFi;
  connection.adapter = "Intel(R) Wi-Fi 6E AX211 160MHz";
  connection.link_mbps = 1201;
  connection.wifi = WifiInfo{.signal_percent = 78,
                             .rssi_dbm = -61,
                             .generation = 6,
                             .band = Band::Ghz5,
                             .channel = 44,
                             .rx_mbps = 1201,
                             .tx_mbps = 960,
                             .supports_5ghz = true};
  connection.ipv4 = "10.0.0.23";
  connection.has_ipv6 = true;
  connection.gateway = "10.0.0.1";
  connection.dns = {"10.0.0.1", "fd00::1"};
  connection.driver_date = "2024-03-11";
  connection.driver_provider = "Intel";
  sample.connection = connection;
  const char* addresses[] = {"10.0.0.1", "100.64.0.1", "127.0.0.2"};
  // `role` is both the enumerator's value and the index into `addresses`, so the bound must change
  // together with that array.
  for (int role = 0; role < 3; ++role) {
    TargetStats target;
    target.role = static_cast<TargetRole>(role);
    target.address = addresses[role];
    // The role spreads the figures: `last_ms` is 3.25, 10.75 and 18.25 for roles 0, 1 and 2.
    target.last_ms = 3.25F + static_cast<float>(role) * 7.5F;
    target.p50_ms = 2.875F + static_cast<float>(role) * 7.0F;
    target.p95_ms = 9.5F + static_cast<float>(role) * 11.0F;
    target.jitter_ms = 1.125F;
    target.loss_percent = 0.8333F;
    target.samples = 120;
    for (int k = 0; k < 120; ++k) {
      // Holds for k = 7, 47 and 87, so each history carries three empty entries among its 120 and
      // the codecs meet both kinds.
      if (k % 40 == 7) {
        target.history.push_back(std::nullopt);
      } else {
        // Role 1 with k = 5 gives 7 + 185 % 23 + 0.25 = 8.25. Quarters are exact in binary, so
        // these values have short decimal forms.
        target.history.push_back(static_cast<float>(role * 7 + (k * 37) % 23) + 0.25F * static_cast<float>(k % 4));
      }
    }
    sample.targets.push_back(std::move(target));
  }
  sample.throughput = Throughput{48'123'456, 3'456'789};
  sample.findings = {{FindingKind::Band24, Severity::Info}, {FindingKind::LossInternet, Severity::Warning}};
  return Response::Net{std::move(sample)};
}

// Microseconds per operation over about `seconds`.
template <typename F>
double per_op_us(double seconds, F&& once) {
  // The clock is read once per 32 calls, which spreads its cost over them. The last batch may run
  // past `until`, so the division takes the time that really passed. `seconds` must be above zero,
  // or no batch runs and there is nothing to divide by.
  std::size_t runs = 0;
  const double start = kc::bench::now_us();
  const double until = start + seconds * 1e6;
  double now = start;
  while (now < until) {
    for (int k = 0; k < 32; ++k) once();
    runs += 32;
    now = kc::bench::now_us();
  }
  return (now - start) / static_cast<double>(runs);
}

// The best of five turns of about a fifth of `seconds` each, ours and the
// reference's in alternation: on a machine that others load too, the least
// disturbed turn of each is the fairest pair.
template <typename Ours, typename Theirs>
std::pair<double, double> paired_us(double seconds, Ours&& ours, Theirs&& theirs) {
  // Starts above any real timing, so the first turn replaces it. With `seconds` at 1, each side
  // gets five turns of 0.2 s, about two seconds for the pair.
  double best_ours = 1e300, best_theirs = 1e300;
  for (int turn = 0; turn < 5; ++turn) {
    best_ours = std::min(best_ours, per_op_us(seconds / 5, ours));
    best_theirs = std::min(best_theirs, per_op_us(seconds / 5, theirs));
  }
  return {best_ours, best_theirs};
}

// Bytes per microsecond are millions of bytes per second, and 1 MiB is 1.048576 million bytes:
// 2048 bytes in 2 us make 976.6 MiB/s.
double mib_per_s(std::size_t bytes, double us) { return us > 0 ? static_cast<double>(bytes) / us / 1.048576 : 0.0; }

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 1.0;
  kc::bench::Table table;
  // Every timed operation adds something from its result here; being volatile, the stores must be
  // kept, so the results count as used.
  volatile std::size_t sink = 0;
  double net_encode_ratio = 0;

  table.row("| body | bytes | operation | ours us | ours MiB/s | nlohmann-json us | nlohmann-json MiB/s | ours faster by |");
  table.row("|---|---|---|---|---|---|---|---|");
  for (const auto& [name, response] : {std::pair{"modules reply", modules_reply()}, std::pair{"net reply", net_reply()}}) {
    const std::string body = encode_response(response);
    // Checked before anything is timed; returning here also leaves the results file untouched.
    if (!decode_response(body) || !kc::json::parse(body)) {
      std::fprintf(stderr, "%s does not read back\n", name);
      return 1;
    }
    const nlohmann::json reference = nlohmann::json::parse(body);

    // Timed afresh beside both decode and parse, so each ratio compares turns taken in the same
    // stretch of time.
    const auto reference_parse = [&] { sink = sink + nlohmann::json::parse(body).size(); };
    const auto [decode, reference_parse_for_decode] = paired_us(
        seconds,
        [&] {
          auto decoded = decode_response(body);
          if (!decoded) std::abort();
          sink = sink + decoded->index();
        },
        reference_parse);
    const auto [parse, reference_parse_for_parse] = paired_us(
        seconds,
        [&] {
          auto parsed = kc::json::parse(body);
          if (!parsed) std::abort();
          sink = sink + parsed->as_object().size();
        },
        reference_parse);
    const auto [encode, reference_dump] = paired_us(
        seconds,
        [&] {
          // A new string each time, so its allocation is counted, as it is for the string that
          // `dump` returns.
          std::string out;
          encode_response(out, response);
          sink = sink + out.size();
        },
        [&] { sink = sink + reference.dump().size(); });

    // Both rates use the size of `body`, the dump's too. The last column divides their time by
    // ours: 6 us against 3 us reads 2.00x.
    const auto line = [&](const char* operation, double ours, double theirs) {
      table.row("| %s | %zu | %s | %.2f | %.1f | %.2f | %.1f | %.2fx |", name, body.size(), operation, ours,
                mib_per_s(body.size(), ours), theirs, mib_per_s(body.size(), theirs), kc::bench::ratio(theirs, ours));
    };
    line("decode to records / parse", decode, reference_parse_for_decode);
    line("parse to a value / parse", parse, reference_parse_for_parse);
    line("encode records / dump", encode, reference_dump);
    // Compared as text, since `name` is a plain pointer; the literal must stay equal to the one in
    // the loop's list.
    if (std::string_view(name) == "net reply") net_encode_ratio = kc::bench::ratio(reference_dump, encode);
  }
  table.row("");
  table.row("| goal | baseline | measured | goal | met |");
  table.row("|---|---|---|---|---|");
  // The verdict uses the unrounded ratio, so 0.996 prints as 1.00x and still says no. A missed
  // goal does not change the exit code.
  table.row("| encoding of the net reply | nlohmann-json's dump | %.2fx as fast | >= 1x | %s |", net_encode_ratio,
            net_encode_ratio >= 1.0 ? "yes" : "no");
  table.row("");
  // The file is the second argument, so the seconds must be given to name it.
  if (argc > 2) table.append_to(argv[2]);
  return 0;
}
