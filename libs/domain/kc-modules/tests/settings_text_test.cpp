#include <gtest/gtest.h>

#include "kc/modules/settings_text.hpp"

namespace {

using namespace kc::modules;

TEST(SettingsTextTest, TrimRemovesUnicodeWhiteSpaceOnly) {
  struct Case {
    std::string_view text, trimmed;
  };
  const Case cases[] = {
      {"", ""},
      {" \t\r\n\v\fa b\t ", "a b"},
      {"\u00A0x\u3000", "x"},  // no-break space, ideographic space
      {"\u2000\u200A\u2028\u2029\u202F\u205Fx\u0085\u1680", "x"},
      {"\u200Bx\u200B", "\u200Bx\u200B"},  // zero width space is not white space
      {"\uFEFFx", "\uFEFFx"},              // nor is the byte-order mark
      {"\u00E9 ", "\u00E9"},
      {"   ", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(trim_white_space(c.text), c.trimmed) << c.text;
}

TEST(SettingsTextTest, BuildNumberParse) {
  struct Case {
    std::string_view text;
    std::optional<std::uint32_t> number;
  };
  const Case cases[] = {
      {"22631", 22631u},
      {" 22000 ", 22000u},
      {"+22000", 22000u},
      {"\t19045\r\n", 19045u},
      {"4294967295", 4294967295u},
      {"19045", 19045u},
      {"22000.1", {}},
      {"4294967296", {}},
      {"", {}},
      {"   ", {}},
      {"+", {}},
      {"-1", {}},
      {"++1", {}},
      {"22 000", {}},
      {"0x5", {}},
      {"\u0661\u0662", {}},  // Arabic-Indic digits are not digits here
  };
  for (const auto& c : cases) EXPECT_EQ(parse_build_number(c.text), c.number) << c.text;
}

TEST(SettingsTextTest, OptimalTest) {
  struct Case {
    std::string_view text;
    bool optimal;
  };
  const Case cases[] = {
      {"SwapEffectUpgradeEnable=1", true},
      {" SwapEffectUpgradeEnable = 1 ;", true},
      {"X=1;SwapEffectUpgradeEnable=1;", true},
      {"SwapEffectUpgradeEnable=01", false},
      {"SwapEffectUpgradeEnable", false},
      {"SwapEffectUpgradeEnable=0;SwapEffectUpgradeEnable=1", false},  // the first one decides
      {"SwapEffectUpgradeEnable=1;SwapEffectUpgradeEnable=0", true},
      {"swapeffectupgradeenable=1", false},
      {"SwapEffectUpgradeEnable=1=1", false},
      {"", false},
      {"X=1;Y", false},
  };
  for (const auto& c : cases) EXPECT_EQ(swap_effect_upgrade_enabled(c.text), c.optimal) << c.text;
}

TEST(SettingsTextTest, RewriteEnablesOnlyOurSegment) {
  struct Case {
    std::string_view before, after;
  };
  const Case cases[] = {
      {"", "SwapEffectUpgradeEnable=1;"},
      {"SwapEffectUpgradeEnable=0;", "SwapEffectUpgradeEnable=1;"},
      {"X=1;SwapEffectUpgradeEnable = 0 ;Y=2", "X=1;SwapEffectUpgradeEnable=1;Y=2;"},
      {"X=1;; ;Y", "X=1;Y;SwapEffectUpgradeEnable=1;"},
      {" X=1 ", " X=1 ;SwapEffectUpgradeEnable=1;"},
      {"swapeffectupgradeenable=1", "swapeffectupgradeenable=1;SwapEffectUpgradeEnable=1;"},
      {"SwapEffectUpgradeEnable=0;SwapEffectUpgradeEnable=2", "SwapEffectUpgradeEnable=1;SwapEffectUpgradeEnable=1;"},
      {"SwapEffectUpgradeEnable=1;", "SwapEffectUpgradeEnable=1;"},
      {"\u3000;AutoHDREnable=1", "AutoHDREnable=1;SwapEffectUpgradeEnable=1;"},
  };
  for (const auto& c : cases) {
    const std::string after = enable_swap_effect_upgrade(c.before);
    EXPECT_EQ(after, c.after) << c.before;
    EXPECT_TRUE(swap_effect_upgrade_enabled(after)) << c.before;
    EXPECT_EQ(enable_swap_effect_upgrade(after), after) << "a second apply changes nothing: " << c.before;
  }
}

TEST(SettingsTextTest, RestoreGivesBackTheRecordWhenNothingElseChanged) {
  const std::optional<std::string> records[] = {std::nullopt, "", "X=1;SwapEffectUpgradeEnable=0", " X=1 ;; ",
                                                "SwapEffectUpgradeEnable=1;"};
  for (const auto& record : records) {
    const std::string applied = enable_swap_effect_upgrade(record.value_or(""));
    EXPECT_EQ(restore_settings(record, applied), record) << record.value_or("(none)");
  }
}

TEST(SettingsTextTest, RestoreKeepsOtherSettingsChangedSinceApply) {
  struct Case {
    std::optional<std::string> recorded, current, restored;
  };
  const Case cases[] = {
      // Auto HDR switched on in Windows Settings after the optimization.
      {std::nullopt, "SwapEffectUpgradeEnable=1;AutoHDREnable=1;", "AutoHDREnable=1;"},
      {"SwapEffectUpgradeEnable=0;VRROptimizeEnable=0;", "SwapEffectUpgradeEnable=1;VRROptimizeEnable=1;",
       "SwapEffectUpgradeEnable=0;VRROptimizeEnable=1;"},
      // Our segment goes back where it stands now, every recorded copy of it.
      {"A=1;SwapEffectUpgradeEnable=0; SwapEffectUpgradeEnable =2", "B=2;SwapEffectUpgradeEnable=1;A=1;",
       "B=2;SwapEffectUpgradeEnable=0; SwapEffectUpgradeEnable =2;A=1;"},
      // Every current copy of our key is replaced by the recorded ones.
      {"SwapEffectUpgradeEnable=0", "SwapEffectUpgradeEnable=1;X=1;SwapEffectUpgradeEnable=1;",
       "SwapEffectUpgradeEnable=0;X=1;"},
      // Our segment removed meanwhile: the recorded one comes back last.
      {"SwapEffectUpgradeEnable=0;X=1", "X=2;", "X=2;SwapEffectUpgradeEnable=0;"},
      // Nothing else left: deleted only when there was no value before.
      {std::nullopt, "SwapEffectUpgradeEnable=1", std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt},
      {"X=1", std::nullopt, ""},
      {"SwapEffectUpgradeEnable=0", std::nullopt, "SwapEffectUpgradeEnable=0;"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(restore_settings(c.recorded, c.current), c.restored)
        << c.recorded.value_or("(none)") << " / " << c.current.value_or("(none)");
  }
}

// The text is split where its readers stop, and every unit comes back: a
// pair as one character, an unpaired surrogate in three bytes of its own.
TEST(SettingsTextTest, AStoredTextSplitsAtItsFirstZeroUnitAndJoinsBackUnitForUnit) {
  struct Case {
    std::vector<std::uint8_t> data;
    std::string head;
    std::vector<std::uint8_t> tail;
  };
  const Case cases[] = {
      {{'A', 0, ';', 0, 0, 0}, "A;", {0, 0}},
      {{'A', 0, 0, 0, 'B', 0, 0x3D, 0xD8, 0, 0}, "A", {0, 0, 'B', 0, 0x3D, 0xD8, 0, 0}},
      {{0x3D, 0xD8, 0x2E, 0xDE}, "\xF0\x9F\x98\xAE", {}},          // a pair: U+1F62E
      {{0x3D, 0xD8, 'x', 0}, "\xED\xA0\xBDx", {}},                 // a high surrogate alone
      {{0x00, 0xDC, 0x3D, 0xD8}, "\xED\xB0\x80\xED\xA0\xBD", {}},  // low before high: two alone
      {{0xE9, 0, 0x27, 0x06}, "\xC3\xA9\xD8\xA7", {}},
      {{}, "", {}},
  };
  for (const auto& c : cases) {
    const auto text = split_stored_text(c.data);
    ASSERT_TRUE(text.has_value()) << c.head;
    EXPECT_EQ(text->head, c.head);
    EXPECT_EQ(text->tail, c.tail) << c.head;
    EXPECT_EQ(join_stored_text(text->head, text->tail), c.data) << c.head;
  }
  EXPECT_FALSE(split_stored_text(std::vector<std::uint8_t>{'A', 0, 'B'}).has_value());
  // A rewrite keeps what it does not own.
  const auto text = split_stored_text(std::vector<std::uint8_t>{'X', 0, 0x00, 0xDC, 0, 0, 'T', 0});
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(join_stored_text(enable_swap_effect_upgrade(text->head), text->tail),
            join_stored_text("X\xED\xB0\x80;SwapEffectUpgradeEnable=1;", std::vector<std::uint8_t>{0, 0, 'T', 0}));
}

}  // namespace
