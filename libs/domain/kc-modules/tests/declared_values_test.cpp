/*
 * Checks how records of registry values are decoded, captured and restored. The decoding tests
 * work on JSON values alone and pin down the accepted forms and the exact error texts. The other
 * tests share a fixture with two declared values under a test key: they write real values for the
 * current user, capture or build a record, restore from it and read back what stands in the
 * registry. Restoring is expected to touch just the entries that match a declared value.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kc/logging/init.hpp"
#include "kc/modules/declared_values.hpp"
#include "kc/sys/registry.hpp"
#include "kc/sys/testing/test_key.hpp"

namespace {

using namespace kc::modules;
using kc::json::Array;
using kc::json::Object;
using kc::json::Value;
using kc::module_api::ModuleError;
using kc::sys::Hive;

// Takes JSON values rather than strings, so that a case can put a number, null or a map where text
// belongs.
Value entry(Value hive, Value key, Value name, Value original) {
  return Object{
      {"hive", std::move(hive)}, {"key", std::move(key)}, {"name", std::move(name)}, {"original", std::move(original)}};
}
Value record(Array entries) { return Object{{"values", std::move(entries)}}; }
Value dword(Value n) { return Object{{"dword", std::move(n)}}; }

TEST(DecodeOriginalsTest, ErrorTexts) {
  struct Case {
    Value record;
    std::string error;
  };
  const Value ok_original = dword(1u);
  // Each text is compared whole, so a change of wording fails here. The cases go from the outside
  // in: the record itself, then its list, then the members of an entry, and last the original with
  // its number.
  const Case cases[] = {
      {Object{{"value", 1}}, "missing field `values`"},
      {Value(), "invalid type: unit value, expected struct Originals"},
      {Array{}, "invalid type: sequence, expected struct Originals"},
      {Value("x"), "invalid type: string \"x\", expected struct Originals"},
      {Object{{"values", Object{}}}, "invalid type: map, expected a sequence"},
      {Object{{"values", 1}}, "invalid type: integer `1`, expected a sequence"},
      {Object{{"values", Array{}}, {"values", Array{}}}, "duplicate field `values`"},
      {record({Value(true)}), "invalid type: boolean `true`, expected struct Entry"},
      {record({Object{{"key", "k"}, {"name", "n"}}}), "missing field `hive`"},
      {record({Object{{"hive", "current_user"}, {"name", "n"}}}), "missing field `key`"},
      {record({Object{{"hive", "current_user"}, {"key", "k"}}}), "missing field `name`"},
      {record({entry("users", "k", "n", nullptr)}),
       "unknown variant `users`, expected `current_user` or `local_machine`"},
      {record({entry(Object{{"machine", nullptr}}, "k", "n", nullptr)}),
       "unknown variant `machine`, expected `current_user` or `local_machine`"},
      {record({entry(Object{{"current_user", nullptr}, {"local_machine", nullptr}}, "k", "n", nullptr)}),
       "invalid value: map, expected map with a single key"},
      {record({entry(1, "k", "n", nullptr)}), "invalid type: integer `1`, expected string or map"},
      {record({entry("local_machine", 5, "n", nullptr)}), "invalid type: integer `5`, expected a string"},
      {record({entry("local_machine", "k", Value(), nullptr)}), "invalid type: unit value, expected a string"},
      {record({entry("local_machine", "k", "n", dword(std::uint64_t{4294967296}))}),
       "invalid value: integer `4294967296`, expected u32"},
      {record({entry("local_machine", "k", "n", dword(-1))}), "invalid value: integer `-1`, expected u32"},
      {record({entry("local_machine", "k", "n", dword(1.5))}), "invalid type: floating point `1.5`, expected u32"},
      {record({entry("local_machine", "k", "n", dword(1.0))}), "invalid type: floating point `1.0`, expected u32"},
      {record({entry("local_machine", "k", "n", dword("1"))}), "invalid type: string \"1\", expected u32"},
      {record({entry("local_machine", "k", "n", Object{{"qword", 1}})}), "unknown variant `qword`, expected `dword`"},
      {record({entry("local_machine", "k", "n", Object{{"dword", 1}, {"dword", 2}})}),
       "invalid value: map, expected map with a single key"},
      {record({entry("local_machine", "k", "n", "dword")}), "invalid type: unit variant, expected newtype variant"},
      {record({entry("local_machine", "k", "n", "sz")}), "unknown variant `sz`, expected `dword`"},
      {record({entry("local_machine", "k", "n", 7)}), "invalid type: integer `7`, expected string or map"},
      {record({entry("local_machine", "k", "n", Array{})}), "invalid type: sequence, expected string or map"},
      // The first bad entry is the one reported, even after a good one.
      {record({entry("local_machine", "k", "n", ok_original), entry("nowhere", "k", "n", nullptr)}),
       "unknown variant `nowhere`, expected `current_user` or `local_machine`"},
  };
  for (const auto& c : cases) {
    const auto decoded = decode_originals(c.record);
    ASSERT_FALSE(decoded.has_value()) << c.error;
    EXPECT_EQ(decoded.error().text(), c.error);
  }
}

TEST(DecodeOriginalsTest, AcceptedForms) {
  // Unknown members are ignored at both levels, a hive may be written as a map with one null
  // member, and a missing original counts the same as null, as the first entry shows. 4294967295
  // is the largest number a u32 holds; the error cases refuse 4294967296, one more.
  const Value given = Object{
      {"comment", "ignored"},
      {"values",
       Array{
           Object{{"hive", Object{{"local_machine", nullptr}}}, {"key", "K"}, {"name", "N"}, {"extra", 1}},
           entry("current_user", "k\\sub", "", dword(4294967295u)),
           entry("local_machine", "k", "n", nullptr),
       }},
  };
  const auto decoded = decode_originals(given);
  ASSERT_TRUE(decoded.has_value()) << decoded.error().text();
  const std::vector<Entry> expected{
      {Hive::LocalMachine, "K", "N", std::nullopt},
      {Hive::CurrentUser, "k\\sub", "", 4294967295u},
      {Hive::LocalMachine, "k", "n", std::nullopt},
  };
  EXPECT_EQ(*decoded, expected);
  EXPECT_EQ(decode_originals(record({})).value(), std::vector<Entry>{});
}

// Declared values under the test's own key.
class DeclaredValuesTest : public ::testing::Test {
protected:
  // Must stay the first member: members are built in the order they are declared, the two keys
  // below are derived from this one, and the declared values from those keys.
  kc::sys::testing::TestKey test_key;
  const std::string key = test_key.sub("Policy");
  const std::string other_key = test_key.sub("Other");
  const DeclaredValue declared[2] = {{Hive::CurrentUser, key, "Mode", 0}, {Hive::CurrentUser, other_key, "Off", 1}};

  void set(const std::string& k, std::string_view name, std::uint32_t value) {
    ASSERT_TRUE(kc::sys::set_registry_value(Hive::CurrentUser, k, name, REG_DWORD, kc::sys::dword_bytes(value)));
  }
  // Gives nothing when the value is absent. A read that fails makes value() throw, which fails the
  // test instead of passing for an absent value.
  std::optional<std::uint32_t> get(const std::string& k, std::string_view name) {
    return kc::sys::read_registry_dword(Hive::CurrentUser, k, name).value();
  }
};

TEST_F(DeclaredValuesTest, CaptureRecordsNumbersAndAbsentValuesInOrder) {
  set(other_key, "Off", 7);
  // Mode was not written, so its original must come out as null and not as zero: a restore has to
  // tell a value that was absent from one that was 0. Both values are recorded, in the order of
  // their declaration.
  const auto captured = capture_declared_values(declared);
  ASSERT_TRUE(captured.has_value());
  const Value expected = record({
      entry("current_user", Value(key), "Mode", nullptr),
      entry("current_user", Value(other_key), "Off", dword(7u)),
  });
  EXPECT_EQ(*captured, expected);
  // Member order is part of the record.
  const auto& first = captured->find("values")->as_array().front().as_object();
  ASSERT_EQ(first.size(), 4u);
  EXPECT_EQ(first[0].first, "hive");
  EXPECT_EQ(first[3].first, "original");
}

TEST_F(DeclaredValuesTest, CaptureFailsOnAValueOfAnotherType) {
  // The text "1" looks like a number but has the wrong registry type. Capture must fail rather
  // than record the value as absent, because a later restore would then delete a text that was not
  // saved.
  ASSERT_TRUE(
      kc::sys::set_registry_value(Hive::CurrentUser, other_key, "Off", REG_SZ, kc::sys::utf16le_bytes_nul("1")));
  const auto captured = capture_declared_values(declared);
  ASSERT_FALSE(captured.has_value());
  ASSERT_EQ(captured.error().kind(), ModuleError::Kind::Sys);
  EXPECT_EQ(captured.error().sys_error().operation(), "RegGetValueW");
  EXPECT_EQ(static_cast<std::uint32_t>(captured.error().sys_error().code()), 0x8007065Eu);
}

TEST_F(DeclaredValuesTest, RestorePutsBackNumbersAndDeletesAbsentValues) {
  set(other_key, "Off", 3);
  // Taken while Mode is absent and Off is 3. The two writes that follow play the part of an apply,
  // so the restore has one value to delete and one to put back.
  const auto captured = capture_declared_values(declared);
  ASSERT_TRUE(captured.has_value());
  set(key, "Mode", 0);
  set(other_key, "Off", 1);

  ASSERT_TRUE(restore_declared_values(*captured, declared).has_value());
  EXPECT_EQ(get(key, "Mode"), std::nullopt);
  EXPECT_EQ(get(other_key, "Off"), 3u);
  // The key that apply created stays.
  EXPECT_TRUE(kc::sys::set_registry_value(Hive::CurrentUser, key, "probe", REG_DWORD, kc::sys::dword_bytes(1)));
}

TEST_F(DeclaredValuesTest, RestoreMatchesKeyAndNameWithoutRegardToAsciiCase) {
  std::string upper = key;
  // toupper is defined only for EOF and the values of unsigned char, so a char that may be
  // negative has to be cast first.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  ASSERT_TRUE(restore_declared_values(record({entry("current_user", Value(upper), "MODE", dword(9u))}), declared));
  EXPECT_EQ(get(key, "Mode"), 9u);
}

TEST_F(DeclaredValuesTest, RestoreSkipsUndeclaredValuesWithAWarning) {
  const kc::logging::CapturedEvents events;
  // Each of the first three entries misses a declared value by one part alone: the hive, the name,
  // then the key. The last one matches, which shows that skipped entries neither stop the restore
  // nor make it fail.
  const Value given = record({
      entry("local_machine", Value(key), "Mode", dword(5u)),  // right key, wrong hive
      entry("current_user", Value(key), "Other", dword(5u)),
      entry("current_user", Value(key + "x"), "Mode", dword(5u)),
      entry("current_user", Value(other_key), "Off", dword(6u)),
  });
  ASSERT_TRUE(restore_declared_values(given, declared).has_value());
  EXPECT_EQ(get(key, "Mode"), std::nullopt);
  EXPECT_EQ(get(key, "Other"), std::nullopt);
  EXPECT_EQ(get(key + "x", "Mode"), std::nullopt);
  EXPECT_EQ(get(other_key, "Off"), 6u);

  const auto warnings = events.with_message("ignoring undeclared value in snapshot");
  ASSERT_EQ(warnings.size(), 3u);
  EXPECT_EQ(warnings[0].level, kc::logging::Level::Warn);
  EXPECT_EQ(warnings[0].target, "kc_modules::values");
  // Warnings come in the order of the record, so the second belongs to the entry with the foreign
  // name and the third to the one with the foreign key. The pointer is checked before it is read.
  ASSERT_NE(warnings[1].field("name"), nullptr);
  EXPECT_EQ(*warnings[1].field("name"), "Other");
  ASSERT_NE(warnings[2].field("key"), nullptr);
  EXPECT_EQ(*warnings[2].field("key"), key + "x");
}

TEST_F(DeclaredValuesTest, RestoreOfARecordThatDoesNotDecodeWritesNothing) {
  set(key, "Mode", 4);
  // The first entry is sound and on its own would delete Mode; the second holds -1, which does not
  // fit a u32. Mode still being 4 afterwards shows that the whole record is decoded before
  // anything is written.
  const Value given = record(
      {entry("current_user", Value(key), "Mode", nullptr), entry("current_user", Value(other_key), "Off", dword(-1))});
  const auto restored = restore_declared_values(given, declared);
  ASSERT_FALSE(restored.has_value());
  ASSERT_EQ(restored.error().kind(), ModuleError::Kind::Snapshot);
  EXPECT_EQ(kc::module_api::format_module_error(restored.error()),
            "snapshot does not belong to this module: invalid value: integer `-1`, expected u32");
  EXPECT_EQ(get(key, "Mode"), 4u);

  EXPECT_EQ(kc::module_api::format_module_error(restore_declared_values(Object{{"value", 1}}, declared).error()),
            "snapshot does not belong to this module: missing field `values`");
}

TEST_F(DeclaredValuesTest, RestoreGoesOnAfterAFailedWriteAndReportsTheFirst) {
  // A key name longer than the registry allows makes the write fail.
  const std::string too_long = key + "\\" + std::string(300, 'k');
  // The bad value stands first and the sound one second, both in the declaration and in the
  // record, so Off becoming 2 proves that the restore went on past the failure.
  const DeclaredValue with_bad[2] = {{Hive::CurrentUser, too_long, "Mode", 0}, declared[1]};
  const Value given = record({entry("current_user", Value(too_long), "Mode", dword(1u)),
                              entry("current_user", Value(other_key), "Off", dword(2u))});
  const auto restored = restore_declared_values(given, with_bad);
  // The first entry's error has to survive the success of the second, or the caller would take the
  // restore as complete.
  ASSERT_FALSE(restored.has_value());
  ASSERT_EQ(restored.error().kind(), ModuleError::Kind::Sys);
  EXPECT_EQ(restored.error().sys_error().operation(), "RegSetKeyValueW");
  EXPECT_EQ(get(other_key, "Off"), 2u);
}

}  // namespace
