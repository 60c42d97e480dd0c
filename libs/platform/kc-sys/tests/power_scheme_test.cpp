/*
 * Checks the forms a power plan's id can take (a GUID, a 128-bit number and hexadecimal text) and
 * then the calls that reach the Windows power functions. The conversion tests need nothing from
 * the system. The tests of the system calls accept machines that differ: a function that changes
 * plans is called only where the system library does not export it, and the active plan may be
 * either a known one or an error.
 */
#include "kc/sys/power_scheme.hpp"

#include <gtest/gtest.h>

namespace {

using kc::sys::from_guid;
using kc::sys::parse_scheme_text;
using kc::sys::scheme_guid;
using kc::sys::scheme_text;
using kc::sys::SchemeGuid;
using kc::sys::to_guid;

TEST(SchemeGuidTest, GuidNumberAndTextAgree) {
  // The text follows the GUID's fields in written order, not their bytes in memory: 0x8c5e7fda
  // gives the first eight digits, 0xe8bf and 0x4a96 the next eight, and the eight single bytes the
  // rest. The last of those bytes is the lowest of the number, as the case that ends in 1 shows.
  const struct {
    GUID guid;
    const char* text;
  } cases[] = {
      {{0x8c5e7fda, 0xe8bf, 0x4a96, {0x9a, 0x85, 0xa6, 0xe2, 0x3a, 0x8c, 0x63, 0x5c}},
       "8c5e7fdae8bf4a969a85a6e23a8c635c"},
      {{0x7b1c52a0, 0x3f6e, 0x4d8b, {0x9c, 0x21, 0x4b, 0x45, 0x53, 0x54, 0x41, 0x4c}},
       "7b1c52a03f6e4d8b9c214b455354414c"},
      {{0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0x01}}, "00000000000000000000000000000001"},
      {{0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}}, "00000000000000000000000000000000"},
      {{0xffffffff, 0xffff, 0xffff, {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}},
       "ffffffffffffffffffffffffffffffff"},
  };
  for (const auto& c : cases) {
    const SchemeGuid number = from_guid(c.guid);
    EXPECT_EQ(scheme_text(number), c.text);
    EXPECT_TRUE(::IsEqualGUID(to_guid(number), c.guid)) << c.text;
    EXPECT_TRUE(parse_scheme_text(c.text) == number) << c.text;
  }
  // The dashed form belongs to scheme_guid alone; parse_scheme_text refuses the same string, as a
  // case of the next test shows.
  EXPECT_TRUE(scheme_guid("8c5e7fda-e8bf-4a96-9a85-a6e23a8c635c") == from_guid(cases[0].guid));
  EXPECT_EQ(scheme_text(kc::sys::kHighPerformanceScheme), "8c5e7fdae8bf4a969a85a6e23a8c635c");
  EXPECT_EQ(scheme_text(kc::sys::kBalancedScheme), "381b4222f69441f09685ff5bb260df2e");
}

TEST(SchemeGuidTest, ParsesSchemeText) {
  const std::string zeros40(40, '0');
  // One leading plus sign and hexadecimal digits in either case are accepted, and short input is
  // filled with zeros on the left. The limit is on the value, not the length: forty zeros and "ff"
  // make 42 digits and pass, while a 1 with 32 zeros has only 33 digits but equals 2 to the 128th,
  // one more than fits.
  const struct {
    std::string text;
    std::optional<std::string> expected;  // as scheme text
  } cases[] = {
      {"8C5E7FDAE8BF4A969A85A6E23A8C635C", "8c5e7fdae8bf4a969a85a6e23a8c635c"},
      {"abc", "00000000000000000000000000000abc"},
      {"+1", "00000000000000000000000000000001"},
      {"0", "00000000000000000000000000000000"},
      {zeros40 + "ff", "000000000000000000000000000000ff"},
      {std::string(32, 'f'), std::string(32, 'f')},
      {"1" + std::string(32, '0'), std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"-1", std::nullopt},
      {"++1", std::nullopt},
      {"8c5e7fda-e8bf-4a96-9a85-a6e23a8c635c", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"0x1", std::nullopt},
      {"g", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_scheme_text(c.text);
    // Whether there is a result is settled first and fatally, so that the expected text is read
    // below only when there is one.
    ASSERT_EQ(parsed.has_value(), c.expected.has_value()) << '"' << c.text << '"';
    if (parsed) {
      EXPECT_EQ(scheme_text(*parsed), *c.expected) << c.text;
    }
  }
}

// A scheme no system has.
constexpr SchemeGuid kAbsent = scheme_guid("6b63a1d2-0000-4e57-8f00-6b632d746573");

// Looks a function up without calling it, in the copy of the library from the system folder. A
// library that cannot be loaded counts as not having the function.
bool exported(const char* name) {
  HMODULE dll = ::LoadLibraryExW(L"powrprof.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  const bool found = dll != nullptr && ::GetProcAddress(dll, name) != nullptr;
  if (dll != nullptr) ::FreeLibrary(dll);
  return found;
}

// Wine lacks several of these. A missing one must come back as "not
// implemented" naming it, never end the process. Where a function exists it is
// not called here: it would change the system's plans.
TEST(WindowsPowerSchemesTest, MissingFunctionsAreNotImplemented) {
  auto& schemes = kc::sys::windows_power_schemes();
  EXPECT_FALSE(schemes.scheme_exists(kAbsent));

  using Call = std::expected<void, kc::sys::SysError> (*)(kc::sys::PowerSchemes&);
  // The lambdas capture nothing, so they all convert to one plain function pointer type, and calls
  // with different arguments fit in the same table.
  const struct {
    const char* function;
    Call call;
  } cases[] = {
      {"PowerDuplicateScheme", [](auto& s) { return s.duplicate_scheme(kAbsent, kAbsent + 1); }},
      {"PowerWriteFriendlyName", [](auto& s) { return s.write_friendly_name(kAbsent, "kc-test"); }},
      {"PowerWriteACValueIndex", [](auto& s) { return s.write_ac_value_index(kAbsent, kAbsent, kAbsent, 0); }},
      {"PowerSetActiveScheme", [](auto& s) { return s.set_active_scheme(kAbsent); }},
      {"PowerDeleteScheme", [](auto& s) { return s.delete_scheme(kAbsent); }},
  };
  int missing = 0;
  for (const auto& c : cases) {
    if (exported(c.function)) continue;
    ++missing;
    const auto result = c.call(schemes);
    ASSERT_FALSE(result.has_value()) << c.function;
    EXPECT_EQ(result.error().operation(), c.function);
    // This is ERROR_CALL_NOT_IMPLEMENTED, 120 or 0x78, wrapped as an HRESULT.
    EXPECT_EQ(static_cast<std::uint32_t>(result.error().code()), 0x80070078u) << c.function;
  }
  // With every function present the loop has checked nothing, so the test reports itself as
  // skipped instead of passed.
  if (missing == 0) GTEST_SKIP() << "every power-scheme function exists here";
}

TEST(WindowsPowerSchemesTest, ActiveSchemeIsAPlanOrAnError) {
  auto active = kc::sys::active_power_scheme();
  // Both outcomes are valid, since a system may have no active plan to report. An id that does
  // come back must also be one that the lookup knows.
  if (active) {
    EXPECT_TRUE(kc::sys::windows_power_schemes().scheme_exists(*active)) << scheme_text(*active);
  } else {
    EXPECT_EQ(active.error().operation(), "PowerGetActiveScheme");
  }
}

}  // namespace
