// The vocabulary every optimization module shares: its fixed facts
// (`Descriptor`, five one-byte enumerations) and the state a host reports for
// it (`ModuleState`).
//
// Members are numbered from 0 in declaration order; the numbers are the
// in-memory values. Each member also has a fixed word, the form it takes on the
// pipe: `wire_word` gives it, `from_wire_word` reads it back (case-sensitive),
// and `WireWords<E>::words` lists all words of an enumeration in member order
// (for "one of ..." refusals). Plain constexpr values; any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace kc::module_api {

// Who changes the setting: the agent (per-user) or the system service (machine-wide).
enum class Scope : std::uint8_t { User = 0, System = 1 };
// Only recommended modules are switched on by the one-step performance mode.
enum class Tier : std::uint8_t { Recommended = 0, Advanced = 1, Expert = 2 };
// How well the benefit is established.
enum class Evidence : std::uint8_t { A = 0, B = 1, C = 2 };
// When the change takes effect.
enum class Effect : std::uint8_t { Immediate = 0, RestartGame = 1, RestartWindows = 2, ReconnectNetwork = 3 };
// The area of Windows the module changes.
enum class Category : std::uint8_t { Power = 0, Graphics = 1, Input = 2, System = 3, Network = 4 };

struct Descriptor {
  Scope scope;
  Tier tier;
  Evidence evidence;
  Effect effect;
  Category category;

  friend constexpr bool operator==(const Descriptor&, const Descriptor&) = default;
};

// The engine's probe yields only Inactive, AlreadyOptimal and Unsupported; the
// hosts derive Active (a stored record) and NeedsPermission (machine-wide, no
// answer from the service).
enum class ModuleState : std::uint8_t {
  Active = 0,
  Inactive = 1,
  AlreadyOptimal = 2,
  Unsupported = 3,
  NeedsPermission = 4,
};

template <typename E>
struct WireWords;

template <>
struct WireWords<Scope> {
  static constexpr std::array<std::string_view, 2> words{"user", "system"};
};
template <>
struct WireWords<Tier> {
  static constexpr std::array<std::string_view, 3> words{"recommended", "advanced", "expert"};
};
template <>
struct WireWords<Evidence> {
  static constexpr std::array<std::string_view, 3> words{"A", "B", "C"};
};
template <>
struct WireWords<Effect> {
  static constexpr std::array<std::string_view, 4> words{"immediate", "restart_game", "restart_windows",
                                                         "reconnect_network"};
};
template <>
struct WireWords<Category> {
  static constexpr std::array<std::string_view, 5> words{"power", "graphics", "input", "system", "network"};
};
template <>
struct WireWords<ModuleState> {
  static constexpr std::array<std::string_view, 5> words{"active", "inactive", "already_optimal", "unsupported",
                                                         "needs_permission"};
};

template <typename E>
constexpr std::string_view wire_word(E value) noexcept {
  return WireWords<E>::words[static_cast<std::size_t>(value)];
}

template <typename E>
constexpr std::optional<E> from_wire_word(std::string_view word) noexcept {
  const auto& words = WireWords<E>::words;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (words[i] == word) return static_cast<E>(i);
  }
  return std::nullopt;
}

}  // namespace kc::module_api
