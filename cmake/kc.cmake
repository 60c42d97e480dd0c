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
  # Once every folder has been read: precompiled headers and the test
  # programs' debug data (see kc_finish_targets).
  cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL kc_finish_targets)
endmacro()

# Build cost, not behaviour: what follows changes how the tree compiles, never
# what a program or test does.
# Off by default: with the sources compiled in batches (below), each batch
# reads these headers once anyway, and a cold build spent as much processor
# time with them as without, the nine headers' own compiles included.
option(KC_PRECOMPILED_HEADERS "Precompile <windows.h>, fmt and GoogleTest for the Windows build" OFF)
option(KC_TEST_DEBUG_DATA "Keep debug data in test programs (for a debugger under Wine)" OFF)
# One compiler run per batch of a target's sources: the headers, and the
# templates they instantiate, are compiled once per batch instead of once per
# file. A compile error still names the file and line it is in. The price is
# that names at file scope (in an anonymous namespace or static) must be unique
# within their target; -DKC_UNITY_BUILD=OFF compiles file by file.
option(KC_UNITY_BUILD "Compile each target's sources in batches" ON)
set(KC_UNITY_BATCH_SIZE 8 CACHE STRING "Sources per batch of the unity build")

# Every build-system target defined in a folder and the folders below it.
function(kc_targets_in dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    kc_targets_in(${sub} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# The targets whose usage requirements reach a target's compile: its direct
# links and, through them, their public ones (link-only and generator
# expressions left out).
function(kc_compile_closure target out)
  get_target_property(queue ${target} LINK_LIBRARIES)
  set(seen)
  while(queue)
    list(POP_FRONT queue item)
    if(item MATCHES "\\$<" OR NOT TARGET ${item})
      continue()
    endif()
    get_target_property(real ${item} ALIASED_TARGET)
    if(real)
      set(item ${real})
    endif()
    if(item IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${item})
    get_target_property(next ${item} INTERFACE_LINK_LIBRARIES)
    if(next)
      list(APPEND queue ${next})
    endif()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

# A target that only tests use: it links GoogleTest, or all its own sources are
# in tests/, testing/ or fixtures/ folders (stand-in programs, helpers).
function(kc_is_test_only target closure out)
  if("gtest" IN_LIST closure OR "gmock" IN_LIST closure)
    set(${out} TRUE PARENT_SCOPE)
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  get_target_property(dir ${target} SOURCE_DIR)
  set(result FALSE)
  foreach(source IN LISTS sources)
    if(source MATCHES "\\$<")
      continue()
    endif()
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${dir} NORMALIZE OUTPUT_VARIABLE source)
    # Generated sources (an icon resource, say) say nothing either way.
    cmake_path(IS_PREFIX CMAKE_BINARY_DIR ${source} generated)
    if(generated)
      continue()
    endif()
    file(RELATIVE_PATH relative ${CMAKE_SOURCE_DIR} ${source})
    if(NOT relative MATCHES "(^|/)(tests|testing|fixtures)/")
      set(${out} FALSE PARENT_SCOPE)
      return()
    endif()
    set(result TRUE)
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# One precompiled header per kind of target, compiled once by a carrier target
# and reused by every target of that kind: <windows.h> for the folders that
# build only for Windows, fmt for targets that use it, GoogleTest for tests.
# A precompiled header is only valid with the flags and macros it was made
# with; -Winvalid-pch under -Werror reports any target where that fails.
function(kc_precompiled_header_for target kind windows fmt gtest gmock test)
  set(carrier kc-pch-${kind})
  if(NOT TARGET ${carrier})
    set(source ${CMAKE_BINARY_DIR}/pch/${kind}.cpp)
    file(CONFIGURE OUTPUT ${source} CONTENT "// precompiled headers only\n")
    add_library(${carrier} STATIC EXCLUDE_FROM_ALL ${source})
    set(headers)
    if(windows)
      list(APPEND headers <windows.h>)
    endif()
    if(fmt)
      list(APPEND headers <fmt/format.h>)
      target_link_libraries(${carrier} PRIVATE kc::fmt)
    endif()
    if(gmock)
      list(APPEND headers <gtest/gtest.h> <gmock/gmock.h>)
      target_link_libraries(${carrier} PRIVATE GTest::gmock)
    elseif(gtest)
      list(APPEND headers <gtest/gtest.h>)
      target_link_libraries(${carrier} PRIVATE GTest::gtest)
    endif()
    if(test)
      kc_less_debug_data(${carrier})
    endif()
    target_precompile_headers(${carrier} PRIVATE ${headers})
  endif()
  target_precompile_headers(${target} REUSE_FROM ${carrier})
endfunction()

# GCC 12 draws false array-bounds and string-overread warnings from inside
# MinGW's headers: through a precompiled header, for an std::wstring made from
# L"" (as the tests' fake message tables return, or a program started without
# arguments) in <wchar.h>, a system header it is silent on otherwise; and
# without one, for NtCurrentTeb's read of the thread block in <winnt.h>. The
# host build keeps these warnings.
function(kc_mingw_header_warnings target)
  target_compile_options(${target} PRIVATE -Wno-array-bounds -Wno-stringop-overread -Wno-stringop-overflow)
endfunction()

# Test code is compiled without debug data; a test program's own libraries
# keep theirs (the shipped programs need it), but the linked test program
# drops it: Wine reads a program's whole image at every start, and each test
# case is a start of its own.
function(kc_less_debug_data target)
  if(KC_TEST_DEBUG_DATA OR NOT WIN32)
    return()
  endif()
  target_compile_options(${target} PRIVATE -g0)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE" AND WIN32)
    target_link_options(${target} PRIVATE -Wl,--strip-debug)
  endif()
endfunction()

# A target's C++ sources compiled in batches: each batch is a source of the
# build folder that includes its files by their path in the tree, searched from
# the tree's top (-iquote). CMake's own unity build would include them by
# absolute path, which puts the clone's folder into every batch, and so into
# the compiler cache's key: no other clone could hit it. Sources with compile
# settings of their own, and generated ones, are compiled as they are.
function(kc_unity_batches target)
  get_target_property(sources ${target} SOURCES)
  get_target_property(dir ${target} SOURCE_DIR)
  get_target_property(binary_dir ${target} BINARY_DIR)
  set(batched)
  set(kept)
  foreach(source IN LISTS sources)
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${dir} NORMALIZE OUTPUT_VARIABLE path)
    cmake_path(IS_PREFIX CMAKE_BINARY_DIR ${path} generated)
    set(own_settings FALSE)
    foreach(property COMPILE_DEFINITIONS COMPILE_OPTIONS COMPILE_FLAGS INCLUDE_DIRECTORIES)
      get_source_file_property(value ${path} TARGET_DIRECTORY ${target} ${property})
      if(value)
        set(own_settings TRUE)
      endif()
    endforeach()
    if(source MATCHES "\\$<" OR NOT path MATCHES "\\.(cpp|cc)$" OR generated OR own_settings)
      list(APPEND kept ${source})
    else()
      list(APPEND batched ${path})
    endif()
  endforeach()
  list(LENGTH batched count)
  if(count LESS 2)
    return()
  endif()
  set(batches)
  set(index 0)
  while(batched)
    set(content "// Generated: one compiler run for these sources of ${target}.\n")
    foreach(n RANGE 1 ${KC_UNITY_BATCH_SIZE})
      if(NOT batched)
        break()
      endif()
      list(POP_FRONT batched path)
      file(RELATIVE_PATH relative ${CMAKE_SOURCE_DIR} ${path})
      string(APPEND content "#include \"${relative}\"\n")
    endforeach()
    set(batch ${binary_dir}/unity/${target}-${index}.cpp)
    file(CONFIGURE OUTPUT ${batch} CONTENT "${content}" @ONLY)
    list(APPEND batches ${batch})
    math(EXPR index "${index} + 1")
  endwhile()
  set_property(TARGET ${target} PROPERTY SOURCES ${kept} ${batches})
  target_compile_options(${target} PRIVATE "SHELL:-iquote ${CMAKE_SOURCE_DIR}")
endfunction()

function(kc_finish_targets)
  kc_targets_in(${CMAKE_SOURCE_DIR} targets)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(STATIC_LIBRARY|EXECUTABLE)$" OR target MATCHES "^kc-pch-")
      continue()
    endif()
    get_target_property(dir ${target} SOURCE_DIR)
    if(NOT dir MATCHES "^${CMAKE_SOURCE_DIR}/")
      # GoogleTest's own libraries: test code, compiled as it comes.
      kc_less_debug_data(${target})
      continue()
    endif()
    kc_compile_closure(${target} closure)
    kc_is_test_only(${target} "${closure}" test)
    if(KC_UNITY_BUILD)
      kc_unity_batches(${target})
    endif()
    if(test)
      message(DEBUG "${target}: test code")
      kc_less_debug_data(${target})
    endif()
    if(NOT WIN32)
      continue()
    endif()
    get_directory_property(windows DIRECTORY ${dir} DEFINITION kc_windows_only_folder)
    set(fmt FALSE)
    if("kc-third-party-fmt" IN_LIST closure)
      set(fmt TRUE)
    endif()
    set(gtest FALSE)
    if("gtest" IN_LIST closure)
      set(gtest TRUE)
    endif()
    set(gmock FALSE)
    if("gmock" IN_LIST closure)
      set(gmock TRUE)
    endif()
    set(kind)
    foreach(part windows fmt gtest gmock test)
      if(${part})
        list(APPEND kind ${part})
      endif()
    endforeach()
    if(NOT kind OR kind STREQUAL "test")
      continue()
    endif()
    kc_mingw_header_warnings(${target})
    if(NOT KC_PRECOMPILED_HEADERS)
      continue()
    endif()
    list(JOIN kind "-" kind)
    message(DEBUG "${target}: precompiled header kc-pch-${kind}")
    kc_precompiled_header_for(${target} ${kind} "${windows}" ${fmt} ${gtest} ${gmock} ${test})
  endforeach()
endfunction()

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
  # Sections start on page boundaries in the file as in memory, so the loader
  # can map them and only the pages a run touches are resident: with the
  # linker's 512-byte default, Wine reads every section into private memory,
  # the whole code and every bundled font counted in the working set.
  target_link_options(${target} PRIVATE -Wl,--file-alignment=0x1000)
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
  set(kc_windows_only_folder TRUE)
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
# REAL_INPUT: the executable has suites named *RealInput that move the real
# pointer or type on the shared display; each of their tests runs alone, since
# a window another test opens meanwhile would take that input.
function(kc_test library)
  cmake_parse_arguments(arg "DISPLAY;OWN_MAIN;REAL_INPUT" "" "SOURCES;DEPS" ${ARGN})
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
  if(NOT arg_REAL_INPUT)
    gtest_discover_tests(${exe}
      NO_PRETTY_VALUES
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 120
      PROPERTIES TIMEOUT 120 LABELS ${labels})
    return()
  endif()
  gtest_discover_tests(${exe}
    NO_PRETTY_VALUES
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 120
    TEST_FILTER "-*RealInput.*"
    PROPERTIES TIMEOUT 120 LABELS ${labels})
  gtest_discover_tests(${exe}
    NO_PRETTY_VALUES
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 120
    TEST_FILTER "*RealInput.*"
    PROPERTIES TIMEOUT 120 LABELS ${labels} RUN_SERIAL TRUE)
endfunction()
