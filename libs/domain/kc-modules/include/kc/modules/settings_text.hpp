// The pure rules of the windowed-games module: the DirectX user settings
// string (";"-separated "key=value" segments, most of them belonging to other
// Windows graphics settings) and the Windows build number.
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kc::modules {

inline constexpr std::string_view kSwapEffectUpgradeKey = "SwapEffectUpgradeEnable";
inline constexpr std::uint32_t kMinimumWindowedGamesBuild = 22000;

// Removes characters with the Unicode White_Space property from both ends.
std::string_view trim_white_space(std::string_view text);

// A plain unsigned 32-bit decimal after trimming: an optional "+", then digits only.
std::optional<std::uint32_t> parse_build_number(std::string_view text);

// Whether the first segment with our key enables the swap-effect upgrade.
bool swap_effect_upgrade_enabled(std::string_view settings);

// The settings with our segment switched on: blank segments dropped, every
// segment with our key replaced by ours (ours appended when there was none),
// each segment followed by ";".
std::string enable_swap_effect_upgrade(std::string_view settings);

// One step of that rewrite: our segment for a segment with our key, the
// segment itself otherwise, nothing for a blank one.
std::optional<std::string_view> next_settings_segment(std::string_view segment, bool& found);

// A text value as the registry stores it (UTF-16LE), split where a reader of
// the text stops: `head`, the units before the first zero unit, in UTF-8 that
// writes an unpaired surrogate as a three-byte form of its own, so that it
// comes back as it was (the rules above see it as any other character); and
// `tail`, the bytes from that zero unit on, which nobody reads as the setting
// and which are kept as they are.
struct StoredText {
  std::string head;
  std::vector<std::uint8_t> tail;
};
// Nothing for data of an odd length, which is no UTF-16.
std::optional<StoredText> split_stored_text(std::span<const std::uint8_t> data);
// The data again, every unit as it was.
std::vector<std::uint8_t> join_stored_text(std::string_view head, std::span<const std::uint8_t> tail);

// The text that reverting writes, or nothing when the value is to be deleted.
// `recorded` is the value before the optimization (nothing: it did not exist),
// `current` the value now. When the current text is exactly what applying made
// of the recorded one, the recorded text comes back unchanged. Otherwise other
// settings have moved on since, and only our own segments are put back as
// recorded (dropped when the record had none), every other segment keeping its
// current value; nothing is left only when the record was null and no other
// segment remains.
std::optional<std::string> restore_settings(const std::optional<std::string>& recorded,
                                            const std::optional<std::string>& current);

}  // namespace kc::modules
