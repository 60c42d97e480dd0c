#include "kc/ipc/protocol.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kc::ipc {
namespace {

// A case: the body, and either the debug form of what it reads as, or the
// refusal's description (the text without its position).
struct Case {
  std::string body;
  std::string outcome;
};

template <typename Decode>
void check(const std::vector<Case>& cases, Decode decode) {
  for (const auto& c : cases) {
    auto r = decode(c.body);
    const std::string got = r ? debug_text(*r) : "refused: " + r.error().description;
    EXPECT_EQ(got, c.outcome) << c.body;
  }
}

const std::string kRequestWords =
    "one of `hello`, `snapshot`, `list_modules`, `apply`, `revert`, `revert_all`, `service_status`, `net_sample`";
const std::string kReplyWords = "one of `hello`, `snapshot`, `modules`, `service`, `net`, `done`, `error`";

TEST(RequestCodec, WritesTheCompactEnvelope) {
  EXPECT_EQ(encode_request(Request::Hello{2}), R"({"type":"hello","data":{"protocol_version":2}})");
  EXPECT_EQ(encode_request(Request::Hello{2}).size(), 46u);
  EXPECT_EQ(encode_request(Request::Snapshot{}), R"({"type":"snapshot"})");
  EXPECT_EQ(encode_request(Request::ListModules{}), R"({"type":"list_modules"})");
  EXPECT_EQ(encode_request(Request::Apply{"game-mode"}), R"({"type":"apply","data":{"module":"game-mode"}})");
  EXPECT_EQ(encode_request(Request::Revert{"pointer-precision"}),
            R"({"type":"revert","data":{"module":"pointer-precision"}})");
  EXPECT_EQ(encode_request(Request::RevertAll{}), R"({"type":"revert_all"})");
  EXPECT_EQ(encode_request(Request::ServiceStatus{}), R"({"type":"service_status"})");
  EXPECT_EQ(encode_request(Request::NetSample{}), R"({"type":"net_sample"})");
  EXPECT_EQ(encode_request(Request::Apply{"a\"b\n"}), R"({"type":"apply","data":{"module":"a\"b\n"}})");
}

TEST(RequestCodec, ReadsAndRefusesBodies) {
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  check(
      {
          {R"({"type":"snapshot"})", "Snapshot"},
          {R"({"type":"snapshot","data":null})", "Snapshot"},
          {R"({"data":null,"type":"snapshot"})", "Snapshot"},
          {R"({"type":"snapshot","data":{}})", "refused: invalid type: map, expected unit variant Request::Snapshot"},
          {R"({"type":"list_modules","data":[]})",
           "refused: invalid type: sequence, expected unit variant Request::ListModules"},
          {R"({"data":{"protocol_version":2},"type":"hello"})", "Hello { protocol_version: 2 }"},
          {R"({"type":"hello","data":{"protocol_version":2}})", "Hello { protocol_version: 2 }"},
          {R"({"type":"hello"})", "refused: missing field `data`"},
          {R"({"type":"apply"})", "refused: missing field `data`"},
          {R"({"data":{}})", "refused: missing field `type`"},
          {R"({})", "refused: missing field `type`"},
          {R"({"note":1})", "refused: missing field `type`"},
          {R"(["snapshot",null])", "Snapshot"},
          {R"(["snapshot"])", "refused: invalid length 1, expected adjacently tagged enum Request"},
          {R"([])", "refused: invalid length 0, expected adjacently tagged enum Request"},
          {R"(["hello",{"protocol_version":2}])", "Hello { protocol_version: 2 }"},
          {R"(["hello",{"protocol_version":2},1])", "refused: trailing characters"},
          {R"(["snapshot",null,])", "refused: trailing comma"},
          {R"({"type":"hello","data":[2]})", "refused: invalid type: sequence, expected struct variant Request::Hello"},
          {R"(["hello",[2]])", "refused: invalid type: sequence, expected struct variant Request::Hello"},
          {R"({"type":"hello","data":null})", "refused: invalid type: null, expected struct variant Request::Hello"},
          {R"({"type":"apply","data":"x"})",
           "refused: invalid type: string \"x\", expected struct variant Request::Apply"},
          {R"({"type":{"revert_all":null}})", "RevertAll"},
          {R"({"type":{"revert_all":1}})", "refused: invalid type: integer `1`, expected unit"},
          {R"({"type":{}})", "refused: expected value"},
          {R"({"type":{"revert_all":null,"x":null}})", "refused: expected value"},
          {R"({"type":5})", "refused: expected value"},
          {R"([{"revert_all":null},null])", "refused: invalid type: map, expected variant identifier"},
          {R"([5,null])", "refused: invalid type: integer `5`, expected variant identifier"},
          {R"({"type":"Snapshot"})", "refused: unknown variant `Snapshot`, expected " + kRequestWords},
          {R"(["Snapshot",null])", "refused: unknown variant `Snapshot`, expected " + kRequestWords},
          {R"({"type":"apply","data":{"module":"pointer-precision","extra":[1,2]},"note":true})",
           "Apply { module: \"pointer-precision\" }"},
          {R"({"type":"revert","data":{"module":""}})", "Revert { module: \"\" }"},
          {R"({"type":"apply","data":{"module":")" + std::string(64, 'm') + R"("}})",
           "Apply { module: \"" + std::string(64, 'm') + "\" }"},
          {R"({"type":"apply","data":{"module":")" + std::string(65, 'm') + R"("}})",
           "refused: invalid length 65, expected a module id of at most 64 bytes"},
          {R"({"data":{"module":")" + std::string(100'000, 'm') + R"("},"type":"revert"})",
           "refused: invalid length 100000, expected a module id of at most 64 bytes"},
          {R"(["revert",{"module":")" + std::string(65, 'm') + R"("}])",
           "refused: invalid length 65, expected a module id of at most 64 bytes"},
          {R"({"type":"apply","data":{"module":5}})", "refused: invalid type: integer `5`, expected a string"},
          {R"({"type":"apply","data":{}})", "refused: missing field `module`"},
          {R"({"type":"apply","data":{"module":"a","module":"a"}})", "refused: duplicate field `module`"},
          {R"({"type":"hello","data":{"protocol_version":4294967295}})", "Hello { protocol_version: 4294967295 }"},
          {R"({"type":"hello","data":{"protocol_version":4294967296}})",
           "refused: invalid value: integer `4294967296`, expected u32"},
          {R"({"type":"hello","data":{"protocol_version":-1}})", "refused: invalid value: integer `-1`, expected u32"},
          {R"({"type":"hello","data":{"protocol_version":2.0}})",
           "refused: invalid type: floating point `2.0`, expected u32"},
          {R"({"type":"hello","data":{"protocol_version":-0}})",
           "refused: invalid type: floating point `-0.0`, expected u32"},
          {R"({"type":"hello","data":{"protocol_version":"2"}})", "refused: invalid type: string \"2\", expected u32"},
          {R"({"type":"hello","type":"hello","data":{"protocol_version":2}})", "refused: duplicate field `type`"},
          {R"({"type":"hello","data":{"protocol_version":2},"data":null})", "refused: duplicate field `data`"},
          {R"({"data":null,"data":null,"type":"snapshot"})", "refused: duplicate field `data`"},
          {" \t\r\n{\"type\":\"snapshot\"} \t\r\n", "Snapshot"},
          {"{\"type\":\"snapshot\"}x", "refused: trailing characters"},
          {"", "refused: EOF while parsing a value"},
          {"   ", "refused: EOF while parsing a value"},
          {"\"snapshot\"", "refused: invalid type: string \"snapshot\", expected adjacently tagged enum Request"},
          {"null", "refused: invalid type: null, expected adjacently tagged enum Request"},
          {"x", "refused: expected value"},
          {R"({"note":)" + deep + R"(,"type":"snapshot"})", "Snapshot"},
          {R"({"type":"apply","data":{"note":)" + deep + R"(,"module":"m"}})", "Apply { module: \"m\" }"},
          {R"({"data":{"note":)" + deep + R"(,"module":"m"},"type":"apply"})", "refused: recursion limit exceeded"},
      },
      [](const std::string& body) { return decode_request(body); });
}

TEST(RequestCodec, RefusalsCarryTheirPosition) {
  auto r = decode_request("{\"type\":\"snapshot\"}x");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), "trailing characters at line 1 column 20");
  auto empty = decode_request("");
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().text(), "EOF while parsing a value at line 1 column 0");
}

TEST(RequestCodec, EveryRequestReadsBackAsItself) {
  const std::vector<Request> all = {Request::Hello{7},        Request::Snapshot{},  Request::ListModules{},
                                    Request::Apply{"x"},      Request::Revert{"é"}, Request::RevertAll{},
                                    Request::ServiceStatus{}, Request::NetSample{}};
  for (const auto& request : all) {
    auto back = decode_request(encode_request(request));
    ASSERT_TRUE(back.has_value()) << encode_request(request);
    EXPECT_EQ(*back, request);
  }
}

TEST(ResponseCodec, WritesEveryReplyAsTheWireFormSays) {
  const std::string hello = R"({"type":"hello","data":{"protocol_version":2,"agent_version":"0.2.0"}})";
  EXPECT_EQ(encode_response(Response::Hello{2, "0.2.0"}), hello);
  EXPECT_EQ(hello.size(), 70u);
  EXPECT_EQ(encode_response(Response::Done{}), R"({"type":"done"})");
  EXPECT_EQ(encode_response(Response::Modules{}), R"({"type":"modules","data":[]})");
  EXPECT_EQ(encode_response(Response::Service{{true, std::nullopt}}),
            R"({"type":"service","data":{"installed":true,"version":null}})");
  EXPECT_EQ(encode_response(Response::Snapshot{{12.5f, 1, 2, 3}}),
            R"({"type":"snapshot","data":{"cpu_percent":12.5,"memory_used":1,"memory_total":2,"agent_memory":3}})");
  const std::vector<std::pair<ProtocolError, std::string>> errors = {
      {ProtocolError::VersionMismatch{2, 3}, R"({"kind":"version_mismatch","agent":2,"client":3})"},
      {ProtocolError::UnknownModule{"game-mode"}, R"({"kind":"unknown_module","module":"game-mode"})"},
      {ProtocolError::ServiceRequired{}, R"({"kind":"service_required"})"},
      {ProtocolError::PermissionDeclined{}, R"({"kind":"permission_declined"})"},
      {ProtocolError::Failed{"game-mode", "x"}, R"({"kind":"failed","module":"game-mode","detail":"x"})"},
      {ProtocolError::Failed{std::nullopt, "not supported by the system service"},
       R"({"kind":"failed","module":null,"detail":"not supported by the system service"})"},
  };
  for (const auto& [error, data] : errors) {
    EXPECT_EQ(encode_response(Response::Error{error}), R"({"type":"error","data":)" + data + "}");
  }
}

TEST(ResponseCodec, ReadsAndRefusesBodies) {
  const std::string failed = "Error(Failed { module: None, detail: \"not supported by the system service\" })";
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  check(
      {
          {R"({"type":"done"})", "Done"},
          {R"({"type":"done","data":null})", "Done"},
          {R"({"data":null,"type":"done"})", "Done"},
          {R"({"type":"done","data":{}})", "refused: invalid type: map, expected unit variant Response::Done"},
          {R"({"data":{},"type":"done"})", "refused: invalid type: map, expected unit variant Response::Done"},
          {"{\"type\":\"done\"}x", "refused: trailing characters"},
          {R"({"type":"hello"})", "refused: missing field `data`"},
          {R"({"type":"error","data":{"kind":"failed","detail":"not supported by the system service"}})", failed},
          {R"({"type":"error","data":{"kind":"failed","module":null,"detail":"not supported by the system service"}})",
           failed},
          {R"({"type":"error","data":{"detail":"not supported by the system service","kind":"failed"}})", failed},
          {R"({"data":{"detail":"not supported by the system service","kind":"failed"},"type":"error"})", failed},
          {R"({"type":"error","data":{"kind":"failed","module":"m","detail":"d"}})",
           "Error(Failed { module: Some(\"m\"), detail: \"d\" })"},
          {R"({"type":"error","data":{"kind":"service_required","extra":[1,2]}})", "Error(ServiceRequired)"},
          {R"({"type":"error","data":{"kind":"permission_declined"}})", "Error(PermissionDeclined)"},
          {R"({"type":"error","data":["unknown_module","game-mode"]})",
           "Error(UnknownModule { module: \"game-mode\" })"},
          {R"({"data":["unknown_module","game-mode"],"type":"error"})",
           "Error(UnknownModule { module: \"game-mode\" })"},
          {R"({"type":"error","data":["unknown_module"]})",
           "refused: invalid length 0, expected struct variant ProtocolError::UnknownModule with 1 element"},
          {R"({"type":"error","data":["unknown_module","a","b"]})",
           "refused: invalid length 2, expected 1 element in sequence"},
          {R"({"type":"error","data":["service_required",1]})",
           "refused: invalid length 1, expected 0 elements in sequence"},
          {R"({"type":"error","data":["version_mismatch",2]})",
           "refused: invalid length 1, expected struct variant ProtocolError::VersionMismatch with 2 elements"},
          {R"({"type":"error","data":["version_mismatch",2,3]})", "Error(VersionMismatch { agent: 2, client: 3 })"},
          {R"({"type":"error","data":["version_mismatch",2,3,4]})",
           "refused: invalid length 3, expected 2 elements in sequence"},
          {R"({"type":"error","data":["failed",null,"d"]})", "Error(Failed { module: None, detail: \"d\" })"},
          {R"({"type":"error","data":["failed","d"]})",
           "refused: invalid length 1, expected struct variant ProtocolError::Failed with 2 elements"},
          {R"({"type":"error","data":[]})", "refused: missing field `kind`"},
          {R"({"type":"error","data":{"kind":"Failed","detail":"x"}})",
           "refused: unknown variant `Failed`, expected one of `version_mismatch`, `unknown_module`, "
           "`service_required`, `permission_declined`, `failed`"},
          {R"({"type":"error","data":{"kind":"version_mismatch","agent":2}})", "refused: missing field `client`"},
          {R"({"type":"error","data":{"kind":"version_mismatch"}})", "refused: missing field `agent`"},
          {R"({"type":"error","data":{"kind":"version_mismatch","agent":2,"client":4294967296}})",
           "refused: invalid value: integer `4294967296`, expected u32"},
          {R"({"type":"error","data":{"kind":"version_mismatch","agent":2,"agent":2,"client":1}})",
           "refused: duplicate field `agent`"},
          {R"({"type":"error","data":{"kind":"version_mismatch","agent":1.5,"client":1}})",
           "refused: invalid type: floating point `1.5`, expected u32"},
          {R"({"type":"error","data":{"kind":"unknown_module"}})", "refused: missing field `module`"},
          {R"({"type":"error","data":{"kind":"failed","module":"a","module":"a","detail":"d"}})",
           "refused: duplicate field `module`"},
          {R"({"type":"error","data":{"kind":"failed"}})", "refused: missing field `detail`"},
          {R"({"type":"error","data":{"kind":"failed","detail":5}})",
           "refused: invalid type: integer `5`, expected a string"},
          {R"({"type":"error","data":{}})", "refused: missing field `kind`"},
          {R"({"type":"error","data":{"kind":"failed","kind":"failed","detail":"x"}})",
           "refused: duplicate field `kind`"},
          {R"({"type":"error","data":{"kind":3}})", "refused: invalid type: integer `3`, expected variant identifier"},
          {R"({"type":"error","data":"failed"})",
           "refused: invalid type: string \"failed\", expected internally tagged enum ProtocolError"},
          {R"({"type":"hello","data":{"agent_version":"0.2.0","protocol_version":2,"build":7}})",
           "Hello { protocol_version: 2, agent_version: \"0.2.0\" }"},
          {R"({"data":{"agent_version":"0.2.0","protocol_version":2},"type":"hello"})",
           "Hello { protocol_version: 2, agent_version: \"0.2.0\" }"},
          {R"({"type":"hello","data":[2,"0.2.0"]})",
           "refused: invalid type: sequence, expected struct variant Response::Hello"},
          {R"({"data":[2,"0.2.0"],"type":"hello"})",
           "refused: invalid type: sequence, expected struct variant Response::Hello"},
          {R"({"type":"hello","data":{"agent_version":"0.2.0"}})", "refused: missing field `protocol_version`"},
          {R"({"type":"hello","data":{"protocol_version":2}})", "refused: missing field `agent_version`"},
          {R"({"type":"hello","data":{"protocol_version":2,"protocol_version":2,"agent_version":""}})",
           "refused: duplicate field `protocol_version`"},
          {R"({"type":"list_modules"})", "refused: unknown variant `list_modules`, expected " + kReplyWords},
          {R"({"type":"modules","data":[]})", "Modules([])"},
          {R"({"type":"modules","data":{}})", "refused: invalid type: map, expected a sequence"},
          {R"({"type":"service","data":{"installed":true}})",
           "Service(ServiceStatus { installed: true, version: None })"},
          {R"(["service",[true,"0.2.0"]])", "Service(ServiceStatus { installed: true, version: Some(\"0.2.0\") })"},
          {R"({"type":"error","data":{"kind":"service_required","note":)" + deep + "}}",
           "refused: recursion limit exceeded"},
      },
      [](const std::string& body) { return decode_response(body); });
}

TEST(ResponseCodec, RefusalsCarryTheirPosition) {
  auto r = decode_response("{\"type\":\"done\"}x");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), "trailing characters at line 1 column 16");
  // A held payload's refusal is placed where the word ended.
  auto held = decode_response(R"({"data":{},"type":"done"})");
  ASSERT_FALSE(held.has_value());
  EXPECT_TRUE(held.error().has_position());
}

TEST(ResponseCodec, DebugFormsNameTheCaseAndItsFields) {
  EXPECT_EQ(debug_text(ProtocolError::VersionMismatch{2, 1}), "VersionMismatch { agent: 2, client: 1 }");
  EXPECT_EQ(debug_text(ProtocolError::UnknownModule{"a\nb"}), "UnknownModule { module: \"a\\nb\" }");
  EXPECT_EQ(debug_text(ProtocolError::ServiceRequired{}), "ServiceRequired");
  EXPECT_EQ(debug_text(ProtocolError::Failed{std::nullopt, "x"}), "Failed { module: None, detail: \"x\" }");
  EXPECT_EQ(debug_text(Response::Snapshot{{0.0f, 1, 2, 3}}),
            "Snapshot(SystemSnapshot { cpu_percent: 0.0, memory_used: 1, memory_total: 2, agent_memory: 3 })");
  EXPECT_EQ(debug_text(Response::Modules{
                {ModuleInfo{"game-mode",
                            "t",
                            "d",
                            {module_api::Scope::User, module_api::Tier::Recommended, module_api::Evidence::A,
                             module_api::Effect::Immediate, module_api::Category::System},
                            module_api::ModuleState::AlreadyOptimal}}}),
            "Modules([ModuleInfo { id: \"game-mode\", title_key: \"t\", description_key: \"d\", descriptor: "
            "Descriptor { scope: User, tier: Recommended, evidence: A, effect: Immediate, category: System }, "
            "state: AlreadyOptimal }])");
  EXPECT_EQ(debug_text(Request::Apply{"x"}), "Apply { module: \"x\" }");
}

}  // namespace
}  // namespace kc::ipc
