// Fuzz target for the protocol's request and response decoders: the only code
// that reads what a peer sends, the LocalSystem service's pipe included.
//
// Every input must come back as a message or an error, never a crash, a leak
// or a sanitizer report; and what decodes must re-encode to text that decodes
// to an equal message and encodes to the same bytes again. The one exception
// is the format's own: a number beyond the 32-bit float range reads as an
// infinity, which is written as null.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "kc/ipc/protocol.hpp"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

bool finite(const kc::ipc::Request&) { return true; }

bool finite(const kc::ipc::Response& response) {
  auto ok = [](const std::optional<float>& v) { return !v || std::isfinite(*v); };
  if (const auto* snapshot = std::get_if<kc::ipc::Response::Snapshot>(&response)) {
    return std::isfinite(snapshot->snapshot.cpu_percent);
  }
  if (const auto* net = std::get_if<kc::ipc::Response::Net>(&response)) {
    for (const auto& t : net->sample.targets) {
      if (!ok(t.last_ms) || !ok(t.p50_ms) || !ok(t.p95_ms) || !ok(t.jitter_ms) || !std::isfinite(t.loss_percent)) {
        return false;
      }
      for (const auto& h : t.history) {
        if (!ok(h)) return false;
      }
    }
  }
  return true;
}

template <typename Decode, typename Encode>
void round_trip(std::string_view text, Decode decode, Encode encode) {
  auto decoded = decode(text);
  if (!decoded) {
    require(!decoded.error().description.empty());
    return;
  }
  if (!finite(*decoded)) return;
  const std::string once = encode(*decoded);
  auto again = decode(once);
  require(again.has_value());
  require(*again == *decoded);
  require(encode(*again) == once);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kc::ipc;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  round_trip(
      text, [](std::string_view body) { return decode_request(body); },
      [](const Request& request) { return encode_request(request); });
  round_trip(
      text, [](std::string_view body) { return decode_response(body); },
      [](const Response& response) { return encode_response(response); });
  return 0;
}
