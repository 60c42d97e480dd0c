# Shared build rules: one static library per folder, one GoogleTest executable
# beside it, and the header-only dependencies exposed through folders of their own.

macro(kc_setup_toolchain)
  if(WIN32)
    add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00 WINVER=0x0A00)
    # Each .exe must run on a clean Windows with no runtime DLLs beside it.
    add_link_options(-static -static-libgcc -static-libstdc++)
  endif()
  # Clang 16 reports concepts support one revision short of what libstdc++ 12
  # asks before it offers std::expected, although it handles that header.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 19)
    add_compile_options(-U__cpp_concepts -D__cpp_concepts=202002L)
  endif()
  add_compile_options(-Wall -Wextra)
  # Source locations in panic events and debug data are relative to the tree.
  # The compiler cache hands the compiler paths relative to the build folder
  # (so that clones in other folders share it): those are mapped the same way.
  add_compile_options(-ffile-prefix-map=${CMAKE_SOURCE_DIR}/=)
  file(RELATIVE_PATH kc_source_from_build ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR})
  string(REGEX REPLACE "/$" "" kc_source_from_build "${kc_source_from_build}")
  if(kc_source_from_build)
    add_compile_options(-ffile-prefix-map=${kc_source_from_build}/=)
  endif()
  if(KC_WERROR)
    add_compile_options(-Werror)
  endif()
  if(KC_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
  endif()
endmacro()

# The committed golden images of a library's rendering tests
# (tests/goldens/*.png) go beside its test executable, which runs in the
# library's build folder.
function(kc_golden_images)
  file(GLOB goldens ${CMAKE_CURRENT_SOURCE_DIR}/tests/goldens/*.png)
  foreach(golden IN LISTS goldens)
    get_filename_component(name ${golden} NAME)
    configure_file(${golden} ${CMAKE_CURRENT_BINARY_DIR}/goldens/${name} COPYONLY)
  endforeach()
endfunction()

# A program that ships: its debug data moves to <program>.debug beside it,
# linked by name so a debugger still finds it, and the program itself carries
# none. Wine maps the whole image, so ~60 MB of debug sections would also be
# counted in the agent's working set.
function(kc_shipped_program target)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE:${target}> $<TARGET_FILE:${target}>.debug
    COMMAND ${CMAKE_OBJCOPY} --strip-debug --add-gnu-debuglink=$<TARGET_FILE:${target}>.debug $<TARGET_FILE:${target}>
    VERBATIM)
endfunction()

# Debian installs these headers under /usr/include, which must never be on the
# cross compiler's path: each library gets a folder holding only its own headers.
function(kc_header_only_dependency target header_dir)
  set(root ${CMAKE_BINARY_DIR}/third_party/${target})
  get_filename_component(name ${header_dir} NAME)
  if(NOT EXISTS ${header_dir})
    message(FATAL_ERROR "missing ${header_dir}: run ./dev setup")
  endif()
  file(MAKE_DIRECTORY ${root})
  if(NOT EXISTS ${root}/${name})
    file(CREATE_LINK ${header_dir} ${root}/${name} SYMBOLIC)
  endif()
  add_library(kc-third-party-${target} INTERFACE)
  add_library(kc::${target} ALIAS kc-third-party-${target})
  target_include_directories(kc-third-party-${target} SYSTEM INTERFACE ${root})
endfunction()

macro(kc_setup_third_party)
  kc_header_only_dependency(fmt /usr/include/fmt)
  # Its non-template part compiled once (see cmake/fmt.cpp), not header-only.
  add_library(kc-third-party-fmt-functions STATIC ${CMAKE_SOURCE_DIR}/cmake/fmt.cpp)
  target_include_directories(kc-third-party-fmt-functions SYSTEM PRIVATE ${CMAKE_BINARY_DIR}/third_party/fmt)
  target_link_libraries(kc-third-party-fmt INTERFACE kc-third-party-fmt-functions)
  kc_header_only_dependency(tomlplusplus /usr/include/toml++)

  # GoogleTest is built for the target from Debian's sources.
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
endmacro()

# A library that talks to Windows is left out of host builds; a macro, so that
# return() leaves the calling CMakeLists.
macro(kc_windows_only)
  if(NOT WIN32)
    return()
  endif()
endmacro()

# kc_library(<name> SOURCES ... [DEPS ...] [PRIVATE_DEPS ...] [SYSTEM_LIBS ...])
function(kc_library name)
  cmake_parse_arguments(arg "" "" "SOURCES;DEPS;PRIVATE_DEPS;SYSTEM_LIBS" ${ARGN})
  add_library(${name} STATIC ${arg_SOURCES})
  string(REGEX REPLACE "^kc-" "" short ${name})
  add_library(kc::${short} ALIAS ${name})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${arg_DEPS} PRIVATE ${arg_PRIVATE_DEPS})
  if(WIN32 AND arg_SYSTEM_LIBS)
    target_link_libraries(${name} PUBLIC ${arg_SYSTEM_LIBS})
  endif()
endfunction()

# kc_test(<library> SOURCES ... [DEPS ...] [DISPLAY] [OWN_MAIN])
# One GoogleTest executable per library; each test is its own CTest entry,
# discovered when ctest runs (inside the test namespace, never at build time).
function(kc_test library)
  cmake_parse_arguments(arg "DISPLAY;OWN_MAIN" "" "SOURCES;DEPS" ${ARGN})
  set(exe ${library}-tests)
  add_executable(${exe} ${arg_SOURCES})
  target_link_libraries(${exe} PRIVATE ${library} ${arg_DEPS} GTest::gmock)
  if(NOT arg_OWN_MAIN)
    target_link_libraries(${exe} PRIVATE GTest::gtest_main)
  endif()
  # One label each: test discovery flattens property lists.
  set(labels unit)
  if(arg_DISPLAY)
    set(labels display)
  endif()
  # Parameterised tests are named by index: a case's printed value may hold
  # bytes that differ from one run of the executable to the next.
  gtest_discover_tests(${exe}
    NO_PRETTY_VALUES
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 120
    PROPERTIES TIMEOUT 120 LABELS ${labels})
endfunction()
