// Looking into element trees that the shell builds, with the view layer's helpers.
#pragma once

#include "kc/ui/testing/tree.hpp"

namespace kc::ui_app::testing {

using ui::testing::click;
using ui::testing::find_id;
using ui::testing::has_text;
using ui::testing::texts;

}  // namespace kc::ui_app::testing
