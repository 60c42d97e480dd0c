# Writes a C++ source holding the bytes of the icon files unchanged.
# Run as: cmake -DICON_DIR=<folder> -DNAMES=<name,name,...> -DOUTPUT=<file.cpp> -P embed_icons.cmake

string(REPLACE "," ";" names "${NAMES}")
set(arrays "")
set(entries "")
set(index 0)
foreach(name IN LISTS names)
  file(READ ${ICON_DIR}/${name}.svg hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){40})" "\\1\n    " bytes "${bytes}")
  string(APPEND arrays "constexpr unsigned char kIcon${index}[] = {\n    ${bytes} 0x00};\n")
  string(APPEND entries
         "    {\"icons/${name}.svg\", {reinterpret_cast<const char*>(kIcon${index}), std::size_t{${size}}}},\n")
  math(EXPR index "${index} + 1")
endforeach()

set(content "// Generated from the icon files at build time; edit the list in CMakeLists.txt, not this.
#include <cstddef>
#include <span>
#include <string_view>

#include \"embedded_icons.hpp\"

namespace kc::ui_icons {
namespace {

${arrays}
const EmbeddedIcon kIcons[] = {
${entries}};

}  // namespace

std::span<const EmbeddedIcon> embedded_icons() noexcept { return kIcons; }

}  // namespace kc::ui_icons
")

# Written only when it changed (as configure_file does), so that an unchanged
# icon set rebuilds nothing.
file(CONFIGURE OUTPUT ${OUTPUT} CONTENT "${content}" @ONLY)
