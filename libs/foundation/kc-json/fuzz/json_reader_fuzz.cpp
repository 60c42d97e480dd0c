// Fuzz target for the JSON reader, the skipper and the record reader.
//
// Every input must come back as a value or an error, never a crash, a leak or
// a sanitizer report; and what is read must survive writing and reading again.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "kc/json/reader.hpp"
#include "kc/json/record.hpp"
#include "kc/json/writer.hpp"

namespace fuzz {

enum class Kind : std::uint8_t { Ethernet, WiFi, Other };
enum class Band : std::uint8_t { Ghz2_4, Ghz5 };

struct Link {
  std::uint8_t signal = 0;
  std::optional<std::int32_t> rssi;
  std::optional<Band> band;
  bool operator==(const Link&) const = default;
};

struct Sample {
  Kind kind = Kind::Other;
  std::string adapter;
  std::optional<std::uint64_t> speed;
  std::optional<Link> link;
  float loss = 0;
  std::vector<std::optional<float>> history;
  std::vector<std::string> dns;
  std::uint32_t samples = 0;
  bool operator==(const Sample&) const = default;
};

}  // namespace fuzz

template <>
struct kc::json::Words<fuzz::Kind> {
  static constexpr std::array<std::string_view, 3> words{"ethernet", "wi_fi", "other"};
};
template <>
struct kc::json::Words<fuzz::Band> {
  static constexpr std::array<std::string_view, 2> words{"2.4", "5"};
};
template <>
struct kc::json::Record<fuzz::Link> {
  static constexpr std::string_view name = "Link";
  static constexpr auto fields = std::tuple{field("signal", &fuzz::Link::signal), field("rssi", &fuzz::Link::rssi),
                                            field("band", &fuzz::Link::band)};
};
template <>
struct kc::json::Record<fuzz::Sample> {
  static constexpr std::string_view name = "Sample";
  static constexpr auto fields =
      std::tuple{field("kind", &fuzz::Sample::kind),   field("adapter", &fuzz::Sample::adapter),
                 field("speed", &fuzz::Sample::speed), field("link", &fuzz::Sample::link),
                 field("loss", &fuzz::Sample::loss),   field("history", &fuzz::Sample::history),
                 field("dns", &fuzz::Sample::dns),     field("samples", &fuzz::Sample::samples)};
};

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

bool finite(const fuzz::Sample& s) {
  if (!std::isfinite(s.loss)) return false;
  for (const auto& h : s.history) {
    if (h && !std::isfinite(*h)) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  using namespace kc::json;

  if (auto value = parse(text)) {
    auto again = parse(write(*value));
    require(again.has_value() && *again == *value);
    auto pretty = parse(write_pretty(*value));
    require(pretty.has_value() && *pretty == *value);
  } else {
    require(!value.error().description.empty() && value.error().has_position());
  }

  {
    Reader reader(text);
    if (reader.skip_value()) (void)reader.finish();
  }

  auto direct = decode<fuzz::Sample>(text);
  if (direct && finite(*direct)) {
    auto again = decode<fuzz::Sample>(encode(*direct));
    require(again.has_value() && *again == *direct);
  }

  Reader reader(text);
  if (auto held = reader.read_value(Repeats::Keep)) {
    fuzz::Sample s;
    if (decode(*held, s)) {
      // What a held payload accepts, text accepts too, apart from the word's
      // empty-object form; both give the same record.
      if (direct) require(*direct == s);
    }
  }
  return 0;
}
