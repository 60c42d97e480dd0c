# Writes a C++ source holding the bytes of the two catalogue files unchanged.
# Run as: cmake -DENGLISH=<en.toml> -DARABIC=<ar.toml> -DOUTPUT=<file.cpp> -P embed_catalogs.cmake

function(byte_array variable file)
  file(READ ${file} hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  # Forty bytes a line keeps the generated file readable in a debugger.
  string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){40})" "\\1\n    " bytes "${bytes}")
  set(${variable} "${bytes}" PARENT_SCOPE)
  set(${variable}_size ${size} PARENT_SCOPE)
endfunction()

byte_array(english ${ENGLISH})
byte_array(arabic ${ARABIC})

set(content "// Generated from the catalogue files at build time; edit those, not this.
#include <cstddef>
#include <string_view>

#include \"kc/i18n/catalog.hpp\"

namespace kc::i18n {
namespace {

constexpr unsigned char kEnglish[] = {
    ${english} 0x00};
constexpr unsigned char kArabic[] = {
    ${arabic} 0x00};

}  // namespace

std::string_view english_catalog_text() noexcept {
  return {reinterpret_cast<const char*>(kEnglish), std::size_t{${english_size}}};
}

std::string_view arabic_catalog_text() noexcept {
  return {reinterpret_cast<const char*>(kArabic), std::size_t{${arabic_size}}};
}

}  // namespace kc::i18n
")

# Rewrite only on change, so that a touched but unchanged catalogue rebuilds nothing.
if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} previous)
  if(previous STREQUAL content)
    return()
  endif()
endif()
file(WRITE ${OUTPUT} "${content}")
