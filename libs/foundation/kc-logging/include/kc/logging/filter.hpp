// Event filter from comma-separated directives ("info", "warn,kestal_core::handler=error",
// "kc_ipc=debug"): each directive is a level, a target, or target=level. An
// event takes the level of the directive with the longest target that is a
// prefix of its own target; level-only directives have the empty target.
// Immutable once built; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kc/logging/log.hpp"

namespace kc::logging {

class Filter {
public:
  // Nothing when any directive does not parse.
  static std::optional<Filter> parse(std::string_view directives);
  // The filter of KESTAL_LOG: "info" when unset, not text, or not parsable.
  static Filter from_environment();
  static Filter info();

  [[nodiscard]] bool enabled(Level level, std::string_view target) const;

private:
  struct Directive {
    std::string target;
    int max_level;  // 0 = off
  };
  std::vector<Directive> directives_;  // longest target first
};

}  // namespace kc::logging
