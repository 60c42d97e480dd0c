#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "kc/ipc/net_sample_codec.hpp"
#include "kc/ipc/protocol.hpp"
#include "kc/ipc/records.hpp"

namespace kc::ipc {
namespace {

using module_api::Category;
using module_api::Effect;
using module_api::Evidence;
using module_api::ModuleState;
using module_api::Scope;
using module_api::Tier;

// A record read from text and from a held value (as when "data" came before
// "type"). The outcome is the record written back, or the refusal without its
// position; `held` is the outcome of the held path where it differs.
struct RecordCase {
  std::string text;
  std::string outcome;
  std::string held = {};
};

template <typename T>
std::string outcome_of(const std::expected<void, json::Error>& r, const T& value) {
  return r ? json::encode(value) : "refused: " + r.error().description;
}

template <typename T>
void check(const std::vector<RecordCase>& cases) {
  for (const auto& c : cases) {
    auto direct = json::decode<T>(c.text);
    EXPECT_EQ(direct ? json::encode(*direct) : "refused: " + direct.error().description, c.outcome) << c.text;
    json::Reader reader(c.text);
    auto held = reader.read_value(json::Repeats::Keep);
    if (!held) continue;  // a syntax fault, the same on both paths
    T value{};
    auto r = json::decode(*held, value);
    EXPECT_EQ(outcome_of(r, value), c.held.empty() ? c.outcome : c.held) << "held: " << c.text;
  }
}

const std::string kGameModeRow =
    R"({"id":"game-mode","title_key":"modules.game_mode.title","description_key":"modules.game_mode.description",)"
    R"("descriptor":{"scope":"user","tier":"recommended","evidence":"A","effect":"immediate","category":"system"},)"
    R"("state":"inactive"})";

ModuleInfo game_mode_row() {
  return {"game-mode",
          "modules.game_mode.title",
          "modules.game_mode.description",
          {Scope::User, Tier::Recommended, Evidence::A, Effect::Immediate, Category::System},
          ModuleState::Inactive};
}

TEST(ModuleRecords, WriteTheGoldenRow) {
  EXPECT_EQ(json::encode(game_mode_row()), kGameModeRow);
  EXPECT_EQ(kGameModeRow.size(), 232u);
  EXPECT_EQ(encode_response(Response::Modules{{game_mode_row()}}),
            R"({"type":"modules","data":[)" + kGameModeRow + "]}");
}

TEST(ModuleRecords, ReadAndRefuse) {
  check<ModuleInfo>({
      {kGameModeRow, kGameModeRow},
      {" {\n \"state\" : \"inactive\", \"note\": {\"a\": [1, {\"b\": null}]},\n \"descriptor\": "
       "{\"category\":\"system\","
       "\"effect\":\"immediate\",\"evidence\":\"A\",\"tier\":\"recommended\",\"scope\":\"user\"},\n"
       " \"description_key\": \"modules.game_mode.description\", \"title_key\": \"modules.game_mode.title\","
       " \"id\": \"game-mode\" } ",
       kGameModeRow},
      {R"(["game-mode","modules.game_mode.title","modules.game_mode.description",)"
       R"(["user","recommended","A","immediate","system"],"inactive"])",
       kGameModeRow},
      {R"(["game-mode","modules.game_mode.title","modules.game_mode.description",)"
       R"(["user","recommended","A","immediate","system"]])",
       "refused: invalid length 4, expected struct ModuleInfo with 5 elements"},
      {R"({"id":"x","title_key":"t","description_key":"d","descriptor":{"scope":"user","tier":"recommended",)"
       R"("evidence":"a","effect":"immediate","category":"system"},"state":"inactive"})",
       "refused: unknown variant `a`, expected one of `A`, `B`, `C`"},
      {R"({"id":"x","title_key":"t","description_key":"d","descriptor":{"scope":"users","tier":"recommended",)"
       R"("evidence":"A","effect":"immediate","category":"system"},"state":"inactive"})",
       "refused: unknown variant `users`, expected `user` or `system`"},
      {R"({"id":"x","title_key":"t","description_key":"d","descriptor":["user","recommended","A","immediate",)"
       R"("system"],"state":"Active"})",
       "refused: unknown variant `Active`, expected one of `active`, `inactive`, `already_optimal`, `unsupported`, "
       "`needs_permission`"},
      {R"({"id":"x","title_key":"t","description_key":"d","descriptor":["user","recommended","A","immediate",)"
       R"("system"],"state":{"active":null}})",
       R"({"id":"x","title_key":"t","description_key":"d","descriptor":{"scope":"user","tier":"recommended",)"
       R"("evidence":"A","effect":"immediate","category":"system"},"state":"active"})"},
      {R"({"id":"x","title_key":"t","description_key":"d","descriptor":["user","recommended","A","immediate",)"
       R"("system"],"state":{"active":1}})",
       "refused: invalid type: integer `1`, expected unit"},
      {R"({"id":"x","title_key":"t","description_key":"d","descriptor":["user","recommended","A","immediate",)"
       R"("system"],"state":{"active":null,"x":null}})",
       "refused: expected value", "refused: invalid value: map, expected map with a single key"},
      {R"({"ID":"x","title_key":"t","description_key":"d","descriptor":["user","recommended","A","immediate",)"
       R"("system"],"state":"active"})",
       "refused: missing field `id`"},
      {"5", "refused: invalid type: integer `5`, expected struct ModuleInfo"},
  });
  check<module_api::Descriptor>({
      {R"({"scope":"user","scope":"user","tier":"recommended","evidence":"A","effect":"immediate",)"
       R"("category":"system"})",
       "refused: duplicate field `scope`"},
      {R"(["system","expert","C","reconnect_network","network"])",
       R"({"scope":"system","tier":"expert","evidence":"C","effect":"reconnect_network","category":"network"})"},
  });
}

TEST(StatusRecords, ReadAndRefuse) {
  check<SystemSnapshot>({
      {R"({"cpu_percent":12,"memory_used":1,"memory_total":2,"agent_memory":3})",
       R"({"cpu_percent":12.0,"memory_used":1,"memory_total":2,"agent_memory":3})"},
      {R"({"cpu_percent":33.333332,"memory_used":18446744073709551615,"memory_total":0,"agent_memory":0})",
       R"({"cpu_percent":33.333332,"memory_used":18446744073709551615,"memory_total":0,"agent_memory":0})"},
      {R"({"cpu_percent":null,"memory_used":1,"memory_total":2,"agent_memory":3})",
       "refused: invalid type: null, expected f32"},
      {R"({"cpu_percent":1,"memory_used":-1,"memory_total":2,"agent_memory":3})",
       "refused: invalid value: integer `-1`, expected u64"},
      {R"({"cpu_percent":1,"memory_used":1.5,"memory_total":2,"agent_memory":3})",
       "refused: invalid type: floating point `1.5`, expected u64"},
      {R"({"cpu_percent":1,"memory_used":18446744073709551616,"memory_total":2,"agent_memory":3})",
       "refused: invalid type: floating point `18446744073709552000.0`, expected u64"},
      {R"([1,2,3])", "refused: invalid length 3, expected struct SystemSnapshot with 4 elements"},
  });
  check<ServiceStatus>({
      {R"({"installed":true})", R"({"installed":true,"version":null})"},
      {R"({"installed":true,"version":null})", R"({"installed":true,"version":null})"},
      {R"({"version":"0.2.0"})", "refused: missing field `installed`"},
      {R"([true])", "refused: invalid length 1, expected struct ServiceStatus with 2 elements"},
      {R"([true,null])", R"({"installed":true,"version":null})"},
      {R"([true,null,1])", "refused: trailing characters",
       "refused: invalid length 3, expected 2 elements in sequence"},
      {R"({"installed":1})", "refused: invalid type: integer `1`, expected a boolean"},
  });
}

TEST(StatusRecords, NanIsWrittenAsNullAndRefused) {
  SystemSnapshot s{std::numeric_limits<float>::quiet_NaN(), 1, 2, 3};
  const std::string text = json::encode(s);
  EXPECT_EQ(text, R"({"cpu_percent":null,"memory_used":1,"memory_total":2,"agent_memory":3})");
  EXPECT_FALSE(json::decode<SystemSnapshot>(text).has_value());
  EXPECT_EQ(json::encode(ServiceStatus{false, std::nullopt}), R"({"installed":false,"version":null})");
}

const std::string kStats =
    R"({"role":"internet","address":"1.1.1.1","last_ms":null,"p50_ms":null,"p95_ms":null,"jitter_ms":null,)"
    R"("loss_percent":0.0,"samples":0,"history":[]})";

TEST(NetRecords, FirstSampleOfAnAgentsLife) {
  NetSample sample;
  sample.targets.push_back(TargetStats{TargetRole::Internet, "1.1.1.1", {}, {}, {}, {}, 0.0f, 0, {}});
  const std::string body = encode_response(Response::Net{sample});
  EXPECT_EQ(body, R"({"type":"net","data":{"connection":null,"targets":[)" + kStats +
                      R"(],"throughput":null,"findings":[]}})");
  auto back = decode_response(body);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, Response(Response::Net{sample}));
}

TEST(NetRecords, AbsentAndNonFiniteValuesAreNull) {
  const float inf = std::numeric_limits<float>::infinity();
  TargetStats t{
      TargetRole::Router,       "192.168.1.1", std::numeric_limits<float>::quiet_NaN(), inf, -inf, 1.5f, 2.5f, 3,
      {1.0f, std::nullopt, inf}};
  EXPECT_EQ(json::encode(t),
            R"({"role":"router","address":"192.168.1.1","last_ms":null,"p50_ms":null,"p95_ms":null,"jitter_ms":1.5,)"
            R"("loss_percent":2.5,"samples":3,"history":[1.0,null,null]})");
  Connection wired{ConnectionKind::Ethernet, "NIC", {}, {}, "10.0.0.2", false, "10.0.0.1", {}, {}, {}, false, false};
  EXPECT_EQ(json::encode(wired),
            R"({"kind":"ethernet","adapter":"NIC","link_mbps":null,"wifi":null,"ipv4":"10.0.0.2","has_ipv6":false,)"
            R"("gateway":"10.0.0.1","dns":[],"driver_date":null,"driver_provider":null,"usb":false,"vpn":false})");
  WifiInfo wifi{70, {}, {}, {}, {}, 866, 433, true};
  EXPECT_EQ(json::encode(wifi),
            R"({"signal_percent":70,"rssi_dbm":null,"generation":null,"band":null,"channel":null,"rx_mbps":866,)"
            R"("tx_mbps":433,"supports_5ghz":true})");
  EXPECT_EQ(json::encode(WifiInfo{1, -60, 6, Band::Ghz2_4, 11, 1, 2, false}),
            R"({"signal_percent":1,"rssi_dbm":-60,"generation":6,"band":"2.4","channel":11,"rx_mbps":1,"tx_mbps":2,)"
            R"("supports_5ghz":false})");
  EXPECT_EQ(json::encode(Finding{FindingKind::Band24, Severity::Warning}), R"({"kind":"band24","severity":"warning"})");
  EXPECT_EQ(json::encode(Throughput{1, 2}), R"({"down_bps":1,"up_bps":2})");
}

TEST(NetRecords, TargetStatsReadAndRefuse) {
  const std::string tail = R"("loss_percent":0.0,"samples":0,"history":[]})";
  check<TargetStats>({
      {kStats, kStats},
      {R"({"role":"internet","address":"1.1.1.1",)" + tail, kStats},
      {R"({"role":"internet","address":"1.1.1.1","loss_percent":0,"samples":0})", "refused: missing field `history`"},
      {R"({"role":"internet","address":"1.1.1.1","loss_percent":0,"samples":0,"history":null})",
       "refused: invalid type: null, expected a sequence"},
      {R"({"address":"1.1.1.1","loss_percent":0,"history":[]})", "refused: missing field `role`"},
      {R"({"role":"isp","address":"a","loss_percent":5,"samples":4294967295,"history":[1,null,2.5]})",
       R"({"role":"isp","address":"a","last_ms":null,"p50_ms":null,"p95_ms":null,"jitter_ms":null,)"
       R"("loss_percent":5.0,"samples":4294967295,"history":[1.0,null,2.5]})"},
      {R"({"role":"isp","address":"a","loss_percent":null,"samples":0,"history":[]})",
       "refused: invalid type: null, expected f32"},
      {R"({"role":"isp","address":"a","loss_percent":0,"samples":4294967296,"history":[]})",
       "refused: invalid value: integer `4294967296`, expected u32"},
      {R"({"role":"isp","address":"a","loss_percent":0,"samples":-1,"history":[]})",
       "refused: invalid value: integer `-1`, expected u32"},
      {R"({"role":"isp","address":"a","loss_percent":0,"samples":3.0,"history":[]})",
       "refused: invalid type: floating point `3.0`, expected u32"},
      {R"({"role":"Router","address":"a","loss_percent":0,"samples":0,"history":[]})",
       "refused: unknown variant `Router`, expected one of `router`, `isp`, `internet`"},
      {R"({"role":{"isp":null},"address":"a","loss_percent":0,"samples":0,"history":[],"x":{"y":[{}]}})",
       R"({"role":"isp","address":"a","last_ms":null,"p50_ms":null,"p95_ms":null,"jitter_ms":null,)"
       R"("loss_percent":0.0,"samples":0,"history":[]})"},
      {R"({"role":{"isp":1},"address":"a","loss_percent":0,"samples":0,"history":[]})",
       "refused: invalid type: integer `1`, expected unit"},
      {R"({"role":"isp","address":"a","last_ms":null,"last_ms":null,"loss_percent":0,"samples":0,"history":[]})",
       "refused: duplicate field `last_ms`"},
      {R"(["internet","1.1.1.1",null,null,null,null,0,0])",
       "refused: invalid length 8, expected struct TargetStats with 9 elements"},
      {R"(["internet","1.1.1.1",null,null,null,null,0,0,[],1])", "refused: trailing characters",
       "refused: invalid length 10, expected 9 elements in sequence"},
      {R"(["internet","1.1.1.1",null,null,null,null,0,0,[]])", kStats},
      {R"({"role":"isp","address":"a","loss_percent":1e39,"samples":0,"history":[]})",
       R"({"role":"isp","address":"a","last_ms":null,"p50_ms":null,"p95_ms":null,"jitter_ms":null,)"
       R"("loss_percent":null,"samples":0,"history":[]})"},
  });
  check<Finding>({
      {R"({"severity":"problem","kind":"old_driver"})", R"({"kind":"old_driver","severity":"problem"})"},
      {R"(["band24","info"])", R"({"kind":"band24","severity":"info"})"},
      {R"(["band_24","info"])",
       "refused: unknown variant `band_24`, expected one of `weak_signal`, `band24`, `home_link_unstable`, "
       "`loss_home`, `loss_isp`, `loss_internet`, `vpn_active`, `usb_adapter`, `old_driver`"},
      {R"({"kind":"band24"})", "refused: missing field `severity`"},
  });
  check<Throughput>({
      {R"({"down_bps":18446744073709551615,"up_bps":0})", R"({"down_bps":18446744073709551615,"up_bps":0})"},
      {R"({"down_bps":1e9,"up_bps":0})", "refused: invalid type: floating point `1000000000.0`, expected u64"},
  });
}

TEST(NetRecords, ConnectionReadAndRefuse) {
  const std::string wired =
      R"({"kind":"ethernet","adapter":"NIC","link_mbps":null,"wifi":null,"ipv4":null,"has_ipv6":true,)"
      R"("gateway":null,"dns":["::1"],"driver_date":null,"driver_provider":null,"usb":false,"vpn":false})";
  const std::string wifi = R"({"signal_percent":255,"rssi_dbm":0,"generation":null,"band":"5","channel":null,)"
                           R"("rx_mbps":1,"tx_mbps":2,"supports_5ghz":true})";
  const auto base = [](std::string kind) {
    return R"({"kind":)" + kind + R"(,"adapter":"NIC","has_ipv6":true,"dns":["::1"],"usb":false,"vpn":false})";
  };
  check<Connection>({
      {wired, wired},
      {base("\"ethernet\""), wired},
      {base(R"({"wi_fi":null})"),
       R"({"kind":"wi_fi","adapter":"NIC","link_mbps":null,"wifi":null,"ipv4":null,"has_ipv6":true,)"
       R"("gateway":null,"dns":["::1"],"driver_date":null,"driver_provider":null,"usb":false,"vpn":false})"},
      {base("\"Ethernet\""), "refused: unknown variant `Ethernet`, expected one of `ethernet`, `wi_fi`, `other`"},
      {base("null"), "refused: expected value", "refused: invalid type: null, expected string or map"},
      {R"({"kind":"other","adapter":"","has_ipv6":true,"dns":[],"vpn":false})", "refused: missing field `usb`"},
      {R"({"adapter":"","has_ipv6":true,"dns":[],"usb":true})", "refused: missing field `kind`"},
      {R"({"kind":"other","adapter":"","has_ipv6":true,"dns":null,"usb":true,"vpn":true})",
       "refused: invalid type: null, expected a sequence"},
      {R"(["ethernet","NIC",null,null,null,true,null,["::1"],null,null,false,false])", wired},
      {R"(["ethernet","NIC",null,null,null,true,null,["::1"],null,null,false,false,1])", "refused: trailing characters",
       "refused: invalid length 13, expected 12 elements in sequence"},
      {R"({"kind":"other","adapter":"","link_mbps":18446744073709551616,"has_ipv6":true,"dns":[],"usb":true,)"
       R"("vpn":true})",
       "refused: invalid type: floating point `18446744073709552000.0`, expected u64"},
  });
  const auto w = [](std::string field) {
    return R"({"signal_percent":50,"rx_mbps":1,"tx_mbps":2,"supports_5ghz":true,)" + field + "}";
  };
  check<WifiInfo>({
      {wifi, wifi},
      {R"([255,0,null,"5",null,1,2,true])", wifi},
      {R"([255,0,null,"5",null,1,2])", "refused: invalid length 7, expected struct WifiInfo with 8 elements"},
      {R"([255,0,null,"5",null,1,2,true,1])", "refused: trailing characters",
       "refused: invalid length 9, expected 8 elements in sequence"},
      {w(R"("band":5)"), "refused: expected value", "refused: invalid type: integer `5`, expected string or map"},
      {w(R"("band":"5.0")"), "refused: unknown variant `5.0`, expected one of `2.4`, `5`, `6`"},
      {w(R"("band":{"6":1})"), "refused: invalid type: integer `1`, expected unit"},
      {R"({"signal_percent":256,"rx_mbps":1,"tx_mbps":2,"supports_5ghz":true})",
       "refused: invalid value: integer `256`, expected u8"},
      {R"({"signal_percent":-1,"rx_mbps":1,"tx_mbps":2,"supports_5ghz":true})",
       "refused: invalid value: integer `-1`, expected u8"},
      {R"({"signal_percent":50.0,"rx_mbps":1,"tx_mbps":2,"supports_5ghz":true})",
       "refused: invalid type: floating point `50.0`, expected u8"},
      {w(R"("rssi_dbm":-2147483648)"),
       R"({"signal_percent":50,"rssi_dbm":-2147483648,"generation":null,"band":null,"channel":null,"rx_mbps":1,)"
       R"("tx_mbps":2,"supports_5ghz":true})"},
      {w(R"("rssi_dbm":2147483648)"), "refused: invalid value: integer `2147483648`, expected i32"},
      {w(R"("rx_mbps":1)"), "refused: duplicate field `rx_mbps`"},
  });
  check<NetSample>({
      {R"({"connection":null})", "refused: missing field `targets`"},
      {R"({"targets":[],"findings":[]})", R"({"connection":null,"targets":[],"throughput":null,"findings":[]})"},
      {R"({"targets":null,"findings":[]})", "refused: invalid type: null, expected a sequence"},
      {R"({"targets":[],"findings":[],"throughput":null})",
       R"({"connection":null,"targets":[],"throughput":null,"findings":[]})"},
  });
}

// Random records, each optional value present or absent by chance, with
// finite floats (the only ones a record can carry through a round trip).
class Random {
public:
  explicit Random(unsigned seed) : engine_(seed) {}
  bool coin() { return std::uniform_int_distribution<int>(0, 1)(engine_) == 1; }
  template <typename I>
  I integer() {
    return std::uniform_int_distribution<I>(std::numeric_limits<I>::min(), std::numeric_limits<I>::max())(engine_);
  }
  std::uint8_t byte() { return static_cast<std::uint8_t>(integer<unsigned>()); }
  float real() {
    const float pick[] = {
        0.0f, -0.0f, 1.5f, 33.333332f, 1e-30f, 3.4e38f, std::uniform_real_distribution<float>(-1e6f, 1e6f)(engine_)};
    return pick[std::uniform_int_distribution<int>(0, 6)(engine_)];
  }
  std::string text() {
    static const std::string pieces[] = {"", "a", "\"", "\\", "\n", "\x01", "\xc3\xa9", "/", "\x7f", "game-mode"};
    std::string out;
    for (int n = std::uniform_int_distribution<int>(0, 4)(engine_); n > 0; --n) out += pieces[integer<unsigned>() % 10];
    return out;
  }
  template <typename E>
  E word(std::size_t count) {
    return static_cast<E>(integer<unsigned>() % count);
  }
  template <typename T, typename F>
  std::optional<T> maybe(F make) {
    if (coin()) return make();
    return std::nullopt;
  }
  template <typename T, typename F>
  std::vector<T> some(F make) {
    std::vector<T> out;
    for (int n = std::uniform_int_distribution<int>(0, 3)(engine_); n > 0; --n) out.push_back(make());
    return out;
  }

private:
  std::mt19937 engine_;
};

NetSample random_sample(Random& r) {
  NetSample s;
  s.connection = r.maybe<Connection>([&] {
    return Connection{r.word<ConnectionKind>(3),
                      r.text(),
                      r.maybe<std::uint64_t>([&] { return r.integer<std::uint64_t>(); }),
                      r.maybe<WifiInfo>([&] {
                        return WifiInfo{r.byte(),
                                        r.maybe<std::int32_t>([&] { return r.integer<std::int32_t>(); }),
                                        r.maybe<std::uint8_t>([&] { return r.byte(); }),
                                        r.maybe<Band>([&] { return r.word<Band>(3); }),
                                        r.maybe<std::uint32_t>([&] { return r.integer<std::uint32_t>(); }),
                                        r.integer<std::uint32_t>(),
                                        r.integer<std::uint32_t>(),
                                        r.coin()};
                      }),
                      r.maybe<std::string>([&] { return r.text(); }),
                      r.coin(),
                      r.maybe<std::string>([&] { return r.text(); }),
                      r.some<std::string>([&] { return r.text(); }),
                      r.maybe<std::string>([&] { return r.text(); }),
                      r.maybe<std::string>([&] { return r.text(); }),
                      r.coin(),
                      r.coin()};
  });
  s.targets = r.some<TargetStats>([&] {
    auto time = [&] { return r.maybe<float>([&] { return r.real(); }); };
    return TargetStats{r.word<TargetRole>(3),
                       r.text(),
                       time(),
                       time(),
                       time(),
                       time(),
                       r.real(),
                       r.integer<std::uint32_t>(),
                       r.some<std::optional<float>>(time)};
  });
  s.throughput = r.maybe<Throughput>([&] {
    return Throughput{r.integer<std::uint64_t>(), r.integer<std::uint64_t>()};
  });
  s.findings = r.some<Finding>([&] { return Finding{r.word<FindingKind>(9), r.word<Severity>(3)}; });
  return s;
}

ProtocolError random_error(Random& r) {
  switch (r.integer<unsigned>() % 5) {
    case 0: return ProtocolError::VersionMismatch{r.integer<std::uint32_t>(), r.integer<std::uint32_t>()};
    case 1: return ProtocolError::UnknownModule{r.text()};
    case 2: return ProtocolError::ServiceRequired{};
    case 3: return ProtocolError::PermissionDeclined{};
    default: return ProtocolError::Failed{r.maybe<std::string>([&] { return r.text(); }), r.text()};
  }
}

Response random_response(Random& r) {
  switch (r.integer<unsigned>() % 7) {
    case 0: return Response::Hello{r.integer<std::uint32_t>(), r.text()};
    case 1:
      return Response::Snapshot{
          {r.real(), r.integer<std::uint64_t>(), r.integer<std::uint64_t>(), r.integer<std::uint64_t>()}};
    case 2:
      return Response::Modules{r.some<ModuleInfo>([&] {
        return ModuleInfo{
            r.text(),
            r.text(),
            r.text(),
            {r.word<Scope>(2), r.word<Tier>(3), r.word<Evidence>(3), r.word<Effect>(4), r.word<Category>(5)},
            r.word<ModuleState>(5)};
      })};
    case 3: return Response::Service{{r.coin(), r.maybe<std::string>([&] { return r.text(); })}};
    case 4: return Response::Net{random_sample(r)};
    case 5: return Response::Done{};
    default: return Response::Error{random_error(r)};
  }
}

// Floats compare by bits, so that -0.0 must come back as -0.0.
TEST(RoundTrip, RandomRepliesReadBackAsThemselves) {
  Random r(20261216);
  for (int k = 0; k < 2000; ++k) {
    const Response response = random_response(r);
    const std::string body = encode_response(response);
    auto back = decode_response(body);
    ASSERT_TRUE(back.has_value()) << body << "\n" << back.error().text();
    EXPECT_EQ(*back, response) << body;
    EXPECT_EQ(encode_response(*back), body);
    // The same payload held first ("data" before "type") reads the same.
    const std::string head = std::string(R"({"type":)");
    const auto comma = body.find(",\"data\":");
    if (comma == std::string::npos) continue;
    const std::string swapped =
        "{" + body.substr(comma + 1, body.size() - comma - 2) + "," + body.substr(1, comma - 1) + "}";
    auto held = decode_response(swapped);
    ASSERT_TRUE(held.has_value()) << swapped << "\n" << held.error().text();
    EXPECT_EQ(encode_response(*held), body);
  }
}

TEST(RoundTrip, RandomRequestsReadBackAsThemselves) {
  Random r(7);
  for (int k = 0; k < 500; ++k) {
    Request request = Request::Snapshot{};
    switch (r.integer<unsigned>() % 3) {
      case 0: request = Request::Hello{r.integer<std::uint32_t>()}; break;
      case 1: request = Request::Apply{r.text()}; break;
      default: request = Request::Revert{r.text()}; break;
    }
    auto back = decode_request(encode_request(request));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, request);
  }
}

}  // namespace
}  // namespace kc::ipc
