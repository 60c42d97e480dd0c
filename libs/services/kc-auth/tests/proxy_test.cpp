#include "kc/auth/proxy.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

using kc::auth::no_proxy_matches;
using kc::auth::proxy_address;
using kc::auth::proxy_from_environment;

kc::auth::EnvironmentLookup environment(std::map<std::string, std::string> values) {
  return [values = std::move(values)](std::string_view name) -> std::optional<std::string> {
    const auto it = values.find(std::string(name));
    if (it == values.end()) return std::nullopt;
    return it->second;
  };
}

TEST(ProxyAddressTest, ReducesHttpProxiesToHostAndPort) {
  const struct {
    const char* value;
    const char* address;  // null: not a proxy address
  } cases[] = {
      {"proxy.example:3128", "proxy.example:3128"},
      {"http://proxy.example:3128", "proxy.example:3128"},
      {"HTTP://Proxy.Example:3128/", "proxy.example:3128"},
      {"http://proxy.example", "proxy.example:80"},
      {"proxy.example", "proxy.example:80"},
      {"  http://10.0.0.1:8080  ", "10.0.0.1:8080"},
      {"http://user:secret@proxy.example:3128", "proxy.example:3128"},
      {"http://proxy.example:3128/some/path?x#y", "proxy.example:3128"},
      {"https://proxy.example:3128", nullptr},
      {"socks5://proxy.example:1080", nullptr},
      {"socks5h://proxy.example:1080", nullptr},
      {"", nullptr},
      {"   ", nullptr},
      {"http://", nullptr},
      {"http://:3128", nullptr},
      {"proxy.example:0", nullptr},
      {"proxy.example:99999", nullptr},
      {"proxy.example:port", nullptr},
      {"proxy;http=evil:1", nullptr},
      {"proxy example:1", nullptr},
      {"[::1]:3128", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const auto address = proxy_address(c.value);
    if (c.address == nullptr) {
      EXPECT_EQ(address, std::nullopt);
    } else {
      EXPECT_EQ(address, std::optional<std::string>(c.address));
    }
  }
}

TEST(ProxyChoiceTest, TakesTheFirstValidVariableInOrder) {
  const struct {
    const char* name;
    std::map<std::string, std::string> env;
    const char* proxy;  // null: direct
  } cases[] = {
      {"nothing set", {}, nullptr},
      {"all_proxy before https_proxy", {{"HTTPS_PROXY", "https-proxy:1"}, {"ALL_PROXY", "all-proxy:2"}}, "all-proxy:2"},
      {"an invalid all_proxy is skipped",
       {{"ALL_PROXY", "socks5://all-proxy:2"}, {"HTTPS_PROXY", "https-proxy:1"}},
       "https-proxy:1"},
      {"upper case before lower case", {{"all_proxy", "lower:1"}, {"ALL_PROXY", "upper:2"}}, "upper:2"},
      {"lower case all_proxy before HTTPS_PROXY", {{"all_proxy", "lower:1"}, {"HTTPS_PROXY", "https:2"}}, "lower:1"},
      {"https before http", {{"HTTP_PROXY", "http:1"}, {"https_proxy", "https:2"}}, "https:2"},
      {"http_proxy last", {{"http_proxy", "plain:1"}}, "plain:1"},
      {"empty values are skipped", {{"ALL_PROXY", ""}, {"HTTP_PROXY", "plain:1"}}, "plain:1"},
      {"nothing valid", {{"ALL_PROXY", "socks5://a:1"}, {"HTTPS_PROXY", "https://b:2"}}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto choice = proxy_from_environment(environment(c.env));
    if (c.proxy == nullptr) {
      EXPECT_EQ(choice.proxy, std::nullopt);
    } else {
      EXPECT_EQ(choice.proxy, std::optional<std::string>(c.proxy));
    }
  }
}

TEST(ProxyChoiceTest, NoProxyListFromEitherCase) {
  EXPECT_EQ(proxy_from_environment(environment({{"NO_PROXY", " a.example , ,B.Example,"}})).no_proxy,
            (std::vector<std::string>{"a.example", "b.example"}));
  EXPECT_EQ(proxy_from_environment(environment({{"no_proxy", "low.example"}})).no_proxy,
            (std::vector<std::string>{"low.example"}));
  // NO_PROXY wins even when empty.
  EXPECT_TRUE(proxy_from_environment(environment({{"NO_PROXY", ""}, {"no_proxy", "low.example"}})).no_proxy.empty());

  const auto choice = proxy_from_environment(environment({{"HTTPS_PROXY", "p:1"}, {"NO_PROXY", "127.0.0.1"}}));
  EXPECT_EQ(choice.proxy_for("127.0.0.1"), std::nullopt);
  EXPECT_EQ(choice.proxy_for("api.example"), std::optional<std::string>("p:1"));
}

TEST(NoProxyTest, MatchesHostsDomainsAndNetworks) {
  const struct {
    std::vector<std::string> entries;
    const char* host;
    bool bypass;
  } cases[] = {
      {{}, "example.com", false},
      {{"*"}, "anything.example", true},
      {{"example.com"}, "example.com", true},
      {{"example.com"}, "api.example.com", true},
      {{"example.com"}, "EXAMPLE.com", true},
      {{"example.com"}, "badexample.com", false},
      {{"example.com"}, "example.com.evil", false},
      {{".example.com"}, "example.com", true},
      {{".example.com"}, "a.b.example.com", true},
      {{"*.example.com"}, "api.example.com", true},
      {{"*.example.com"}, "example.org", false},
      {{"other.example", "example.com"}, "example.com", true},
      {{"127.0.0.1"}, "127.0.0.1", true},
      {{"127.0.0.1"}, "127.0.0.2", false},
      {{"127.0.0.0/8"}, "127.9.9.9", true},
      {{"10.0.0.0/8"}, "11.0.0.1", false},
      {{"0.0.0.0/0"}, "8.8.8.8", true},
      {{"10.0.0.0/33"}, "10.0.0.1", false},
      {{"1.0.0.1"}, "example.com", false},
      {{"example.com"}, "10.0.0.1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(no_proxy_matches(c.entries, c.host), c.bypass);
  }
}

}  // namespace
