/*
 * Writes registry values below a test key in the current user's hive and reads them back in
 * several ways: as a number, as text, whole with type and bytes, and through an object that is
 * asked again after changes. Reads have two layers of result. The outer one says whether the read
 * worked, the inner one whether the value was there, so a missing key or value is an answer and
 * not an error. Error codes are compared as HRESULTs.
 */
#include "kc/sys/registry.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "kc/sys/kept_registry_string.hpp"

#include "kc/sys/testing/test_key.hpp"

namespace {

using kc::sys::delete_registry_value;
using kc::sys::dword_bytes;
using kc::sys::Hive;
using kc::sys::KeptRegistryString;
using kc::sys::read_registry_dword;
using kc::sys::read_registry_string;
using kc::sys::read_registry_value;
using kc::sys::RegistryValue;
using kc::sys::set_registry_value;
using kc::sys::utf16le_bytes_nul;
using kc::sys::testing::TestKey;

class RegistryTest : public ::testing::Test {
protected:
  // A failed write is recorded as a fatal failure, but the macro returns only from this helper;
  // the test that called it goes on to its next line.
  void put(std::string_view name, std::uint32_t type, const std::vector<std::uint8_t>& data) {
    ASSERT_TRUE(set_registry_value(Hive::CurrentUser, key_.path(), name, type, data).has_value());
  }
  TestKey key_;
};

TEST_F(RegistryTest, MissingKeyAndMissingValueReadAsNothing) {
  // With this value in place each case lacks just one thing: the first the key, the second the
  // value.
  put("present", REG_DWORD, dword_bytes(1));
  const struct {
    std::string key;
    std::string name;
  } cases[] = {{key_.sub("absent"), "present"}, {key_.path(), "absent"}};
  for (const auto& c : cases) {
    auto dword = read_registry_dword(Hive::CurrentUser, c.key, c.name);
    ASSERT_TRUE(dword.has_value()) << kc::sys::format_sys_error(dword.error());
    EXPECT_FALSE(dword->has_value());
    auto text = read_registry_string(Hive::CurrentUser, c.key, c.name);
    ASSERT_TRUE(text.has_value()) << kc::sys::format_sys_error(text.error());
    EXPECT_FALSE(text->has_value());
  }
}

TEST_F(RegistryTest, ReadsDwordWrittenUnderNewNestedKey) {
  const std::string nested = key_.sub("a\\b\\c");
  // None of the three levels exists yet, so the write has to create them all. The number has its
  // top bit set, which shows that it comes back unsigned.
  ASSERT_TRUE(set_registry_value(Hive::CurrentUser, nested, "n", REG_DWORD, dword_bytes(0xDEADBEEF)).has_value());
  auto value = read_registry_dword(Hive::CurrentUser, nested, "n");
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(value->value(), 0xDEADBEEFu);
}

TEST_F(RegistryTest, WrongTypeIsUnsupportedTypeError) {
  put("text", REG_SZ, utf16le_bytes_nul("1"));
  auto dword = read_registry_dword(Hive::CurrentUser, key_.path(), "text");
  ASSERT_FALSE(dword.has_value());
  EXPECT_EQ(dword.error().operation(), "RegGetValueW");
  // This is ERROR_UNSUPPORTED_TYPE, 1630 or 0x65E, as an HRESULT. A string "1" is not converted to
  // a number, nor is a number turned into text below.
  EXPECT_EQ(static_cast<std::uint32_t>(dword.error().code()), 0x8007065Eu);

  put("number", REG_DWORD, dword_bytes(1));
  auto text = read_registry_string(Hive::CurrentUser, key_.path(), "number");
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(static_cast<std::uint32_t>(text.error().code()), 0x8007065Eu);
}

TEST_F(RegistryTest, StringValues) {
  // Reading as text stops at the first zero unit, so the 16 bytes of the second case give only
  // "abc", and data without a terminator is taken to its end. The empty name in the last case
  // stands for the key's default value.
  const struct {
    const char* name;
    std::vector<std::uint8_t> data;
    std::string expected;
  } cases[] = {
      {"empty", utf16le_bytes_nul(""), ""},
      {"embedded-nul", {'a', 0, 'b', 0, 'c', 0, 0, 0, 'd', 0, 'e', 0, 'f', 0, 0, 0}, "abc"},
      {"no-terminator", {'x', 0, 'y', 0}, "xy"},
      {"unicode", utf16le_bytes_nul("KESTAL \xD8\xB9\xD8\xB1\xD8\xA8\xD9\x8A \xF0\x9F\x8E\xAE"),
       "KESTAL \xD8\xB9\xD8\xB1\xD8\xA8\xD9\x8A \xF0\x9F\x8E\xAE"},
      {"", utf16le_bytes_nul("default"), "default"},
  };
  for (const auto& c : cases) {
    put(c.name, REG_SZ, c.data);
    auto text = read_registry_string(Hive::CurrentUser, key_.path(), c.name);
    ASSERT_TRUE(text.has_value()) << c.name;
    ASSERT_TRUE(text->has_value()) << c.name;
    EXPECT_EQ(**text, c.expected) << c.name;
  }
}

// Whatever the plain reading leaves out comes back: zero units, an unpaired
// surrogate, an odd byte, the type. (Text data without a terminator is not
// staged: when the unit after the data is zero, Windows and Wine store it too.)
TEST_F(RegistryTest, AValueReadWholeKeepsEveryByteAndItsType) {
  const RegistryValue cases[] = {
      {REG_SZ, {'a', 0, 0, 0, 'b', 0, 0x00, 0xD8, 0, 0}},
      {REG_EXPAND_SZ, {'%', 0, 'X', 0, '%', 0, 0, 0}},
      {REG_SZ, {'z', 0, 'q'}},
      {REG_BINARY, {}},
      {REG_DWORD, dword_bytes(7)},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string name = "v" + std::to_string(n++);
    put(name, c.type, c.data);
    // The last argument is the most bytes the caller will take, and 64 is ample for each of these
    // cases.
    const auto read = read_registry_value(Hive::CurrentUser, key_.path(), name, 64);
    ASSERT_TRUE(read.has_value()) << name;
    EXPECT_EQ(read->value_or(RegistryValue{}), c) << name;
  }
  const auto missing = read_registry_value(Hive::CurrentUser, key_.path(), "absent", 64);
  ASSERT_TRUE(missing.has_value());
  EXPECT_FALSE(missing->has_value());
  const auto no_key = read_registry_value(Hive::CurrentUser, key_.sub("missing"), "absent", 64);
  ASSERT_TRUE(no_key.has_value());
  EXPECT_FALSE(no_key->has_value());
  // The value v0 holds ten bytes, one more than allowed here. It must be refused with
  // ERROR_MORE_DATA, 234 or 0xEA, and not returned cut short.
  const auto too_long = read_registry_value(Hive::CurrentUser, key_.path(), "v0", 9);
  ASSERT_FALSE(too_long.has_value());
  EXPECT_EQ(static_cast<std::uint32_t>(too_long.error().code()), 0x800700EAu);
}

TEST_F(RegistryTest, DeleteIsIdempotentAndToleratesMissingKey) {
  put("gone", REG_DWORD, dword_bytes(7));
  EXPECT_TRUE(delete_registry_value(Hive::CurrentUser, key_.path(), "gone").has_value());
  // The value is already gone here, and in the next line the key is missing too. Both count as
  // success because the wanted state is reached, so callers need not look before they delete.
  EXPECT_TRUE(delete_registry_value(Hive::CurrentUser, key_.path(), "gone").has_value());
  EXPECT_TRUE(delete_registry_value(Hive::CurrentUser, key_.sub("missing"), "gone").has_value());
  auto value = read_registry_dword(Hive::CurrentUser, key_.path(), "gone");
  ASSERT_TRUE(value.has_value());
  EXPECT_FALSE(value->has_value());
}

// What a kept value reads, as text: "(none)" for a missing value, "error" for a failed read.
std::string text_of(KeptRegistryString& kept) {
  const auto text = kept.read();
  if (!text) return "error";
  return text->value_or("(none)");
}

TEST_F(RegistryTest, AKeptStringSeesEveryChangeAtTheNextRead) {
  put("other", REG_DWORD, dword_bytes(1));  // the key exists, the value not yet
  KeptRegistryString kept(Hive::CurrentUser, key_.path(), "build");
  EXPECT_EQ(text_of(kept), "(none)");
  // The repeated question has to give the same answer when nothing has changed, for a missing
  // value just as for the present ones below.
  EXPECT_EQ(text_of(kept), "(none)");
  const struct {
    std::uint32_t type;
    std::vector<std::uint8_t> data;
    const char* seen;
  } cases[] = {
      {REG_SZ, utf16le_bytes_nul("22631"), "22631"},
      {REG_SZ, utf16le_bytes_nul("19045"), "19045"},
      {REG_DWORD, dword_bytes(22631), "error"},
      {REG_SZ, utf16le_bytes_nul(""), ""},
  };
  for (const auto& c : cases) {
    put("build", c.type, c.data);
    EXPECT_EQ(text_of(kept), c.seen);
    // The thread is joined at once, so the reads never overlap. The point is that the answer does
    // not depend on which thread asks, and that the first thread still gets it afterwards.
    std::thread([&] { EXPECT_EQ(text_of(kept), c.seen) << "on another thread"; }).join();
    EXPECT_EQ(text_of(kept), c.seen) << "asked again";
  }
  // Another value of the key changing leaves the answer as it is.
  put("other", REG_DWORD, dword_bytes(2));
  EXPECT_EQ(text_of(kept), "");
  ASSERT_TRUE(delete_registry_value(Hive::CurrentUser, key_.path(), "build").has_value());
  EXPECT_EQ(text_of(kept), "(none)");
}

TEST_F(RegistryTest, AKeptStringOfAKeyMadeLaterIsReadEachTime) {
  // Unlike in the test before, nothing has been written below the key when the object is made and
  // first read. Having found nothing must not stop it from seeing the value later, nor the change
  // after that.
  KeptRegistryString kept(Hive::CurrentUser, key_.path(), "build");
  EXPECT_EQ(text_of(kept), "(none)");
  put("build", REG_SZ, utf16le_bytes_nul("22000"));
  EXPECT_EQ(text_of(kept), "22000");
  put("build", REG_SZ, utf16le_bytes_nul("22631"));
  EXPECT_EQ(text_of(kept), "22631");
}

TEST(Utf16Bytes, EncodesWithTerminator) {
  EXPECT_EQ(utf16le_bytes_nul("ab"), (std::vector<std::uint8_t>{0x61, 0, 0x62, 0, 0, 0}));
  // Empty text still takes two bytes, the terminator alone.
  EXPECT_EQ(utf16le_bytes_nul(""), (std::vector<std::uint8_t>{0, 0}));
  // U+1F600 lies above 0xFFFF and needs two units. Less 0x10000 it is 0xF600, whose upper ten bits
  // 0x3D give D83D and lower ten bits 0x200 give DE00, each stored with its low byte first.
  EXPECT_EQ(utf16le_bytes_nul("\xF0\x9F\x98\x80"), (std::vector<std::uint8_t>{0x3D, 0xD8, 0x00, 0xDE, 0, 0}));
}

}  // namespace
