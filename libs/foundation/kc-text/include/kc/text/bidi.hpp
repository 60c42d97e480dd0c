// Directional isolates: how a run of text keeps its own order inside text of
// another reading direction.
//
// A value the program formats (a number with its unit, "-52 dBm", an
// address) reads left to right also inside Arabic text: it is drawn as a
// left-to-right isolate (U+2066 ... U+2069), so the minus sign, the unit and
// the digits stay where they were written and the text around it does not
// move. Text from outside the program (an account's display name, a network
// or adapter name) is drawn as a first-strong isolate, whose direction its
// own first strong letter decides, after its own bidi controls are dropped:
// a pop or an override of its own could close the isolate early and reorder
// the interface's text after it.
//
// Wine: its text rendering breaks nested isolates, so a run is isolated once;
// the Arabic catalogue isolates its own figures and is handed bare numbers.
//
// Pure functions on UTF-8; any thread.
#pragma once

#include <string>
#include <string_view>

namespace kc::text {

inline constexpr std::string_view kLeftToRightIsolate = "\u2066";
inline constexpr std::string_view kFirstStrongIsolate = "\u2068";
inline constexpr std::string_view kPopDirectionalIsolate = "\u2069";

// True for the characters that steer the bidirectional algorithm: the marks
// U+200E, U+200F and U+061C, the embeddings and overrides U+202A..U+202E and
// the isolates U+2066..U+2069.
[[nodiscard]] bool is_bidi_control(char32_t code_point) noexcept;

// `text` without its bidi controls; ill-formed bytes are kept as they are.
[[nodiscard]] std::string without_bidi_controls(std::string_view text);

// A value formatted by the program, as one left-to-right isolated run.
[[nodiscard]] std::string isolate_ltr(std::string_view formatted);

// Text from outside the program, as one first-strong isolated run with its
// own bidi controls dropped and its control characters (line feeds, tabs,
// C1 controls, the line and paragraph separators) made spaces, so that it
// stays on the one line it is given.
[[nodiscard]] std::string isolate_external(std::string_view text);

// `text` with its control characters (line feeds, tabs, C1 controls, the
// line and paragraph separators) made spaces, as isolate_external shows them,
// for text from outside the program that is passed on before it is shown.
[[nodiscard]] std::string on_one_line(std::string_view text);

// The pops that close the isolates still open at the end of `prefix` (a text
// cut short), so that what follows the cut, such as "…", is outside them and
// takes the reading direction of the paragraph.
[[nodiscard]] std::string closing_isolates(std::string_view prefix);

}  // namespace kc::text
