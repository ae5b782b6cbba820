# Helpers that keep each folder's CMakeLists short: a folder's library is every
# .cpp in it that is not a test; its tests are the *_test.cpp files (label
# "unit") and the *_itest.cpp files (label "integration"), one executable each
# kind per folder so the link count stays small on a 2-core machine. A library
# grouped in sub-folders by concern (RECURSE) takes the sources of every
# sub-folder and is included by folder ("text/qvstring.h"). A program's
# "<name>_main.cpp" stays out of its library, and so do the files whose path
# matches EXCLUDE (a regular expression).

# Headers nearly every file includes, parsed once per target instead of once
# per file (about half of a test file's compile time is gtest and the
# standard library). Set QV_PRECOMPILE_HEADERS=OFF to check that every file
# still includes what it uses. The fuzz build (clang) sets it OFF: clang's
# precompiled headers carry the checkout's paths, so the compiler cache could
# not share their users between checkouts.
set(QV_COMMON_HEADERS
  <algorithm> <atomic> <chrono> <cstdint> <cstring> <functional> <map>
  <memory> <mutex> <optional> <set> <string> <string_view> <thread>
  <unordered_map> <utility> <vector>)

function(qv_precompile_headers target)
  if(QV_PRECOMPILE_HEADERS)
    target_precompile_headers(${target} PRIVATE ${QV_COMMON_HEADERS} ${ARGN})
  endif()
endfunction()

function(qv_add_library name)
  cmake_parse_arguments(ARG "RECURSE" "EXCLUDE" "" ${ARGN})
  if(ARG_RECURSE)
    file(GLOB_RECURSE _all CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  else()
    file(GLOB _all CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  list(FILTER _all EXCLUDE REGEX "_(test|itest|main)\\.cpp$")
  if(ARG_EXCLUDE)
    list(FILTER _all EXCLUDE REGEX "${ARG_EXCLUDE}")
  endif()
  add_library(${name} STATIC ${_all})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  qv_precompile_headers(${name})
endfunction()

# The test programs run under ThreadSanitizer (the tsan presets), built by
# this one target: cmake --build --preset tsan builds it.
if(QV_BUILD_TESTS AND NOT TARGET qv_thread_checked_tests)
  add_custom_target(qv_thread_checked_tests)
endif()

# qv_add_suite_tests(<program> [NAME <tag>] [PREFIX <text>] [FILTER <gtest filter>]
#                    [LABEL <label>] [ENVIRONMENT <NAME=VALUE>] [LOCK <lock> <suites...>])
# ctest runs a test program once per suite: one process for all of a
# suite's tests, which share nothing but the process (each test still makes
# its own fixture). A process per test spent more on start-ups, above all
# under the sanitizers, than most tests run. The suites are listed from the
# program after each link (cmake/QvListSuites.cmake); `ctest -R <Suite>`
# runs one suite, and a test program run by hand takes --gtest_filter. The
# suites named after LOCK hold a host resource that no two tests may hold at
# once, so ctest never runs them side by side. LABEL may name several labels
# separated by commas; a program not built yet shows as a failing test
# "<program>_NOT_BUILT" that carries the label "tsan" when its suites do.
function(qv_add_suite_tests exe)
  cmake_parse_arguments(ARG "" "NAME;PREFIX;FILTER;LABEL;ENVIRONMENT" "LOCK" ${ARGN})
  if(NOT ARG_FILTER)
    set(ARG_FILTER "*")
  endif()
  set(_lock "")
  set(_locked "")
  if(ARG_LOCK)
    list(POP_FRONT ARG_LOCK _lock)
    # Suites may also be given as a gtest filter ("Suite.*:Other.*").
    string(REPLACE ":" ";" _locked "${ARG_LOCK}")
    list(TRANSFORM _locked REPLACE "\\.\\*$" "")
  endif()
  set(_base "${CMAKE_CURRENT_BINARY_DIR}/${exe}${ARG_NAME}")
  add_custom_command(TARGET ${exe} POST_BUILD
    COMMAND ${CMAKE_COMMAND}
      "-DEXE=$<TARGET_FILE:${exe}>" "-DOUT=${_base}_suites.cmake"
      "-DWORKDIR=${CMAKE_CURRENT_BINARY_DIR}" "-DPREFIX=${ARG_PREFIX}"
      "-DFILTER=${ARG_FILTER}" "-DLABEL=${ARG_LABEL}"
      "-DENVIRONMENT=${ARG_ENVIRONMENT}" "-DLOCK=${_lock}" "-DLOCKED=${_locked}"
      -P ${PROJECT_SOURCE_DIR}/cmake/QvListSuites.cmake
    BYPRODUCTS ${_base}_suites.cmake
    VERBATIM)
  set(_missing_labels "")
  if(ARG_LABEL MATCHES "(^|,)tsan(,|$)")
    set(_missing_labels "  set_tests_properties(${exe}${ARG_NAME}_NOT_BUILT PROPERTIES LABELS tsan)\n")
  endif()
  file(WRITE ${_base}_include.cmake
    "if(EXISTS \"${_base}_suites.cmake\")\n"
    "  include(\"${_base}_suites.cmake\")\n"
    "else()\n"
    "  add_test(${exe}${ARG_NAME}_NOT_BUILT ${exe}${ARG_NAME}_NOT_BUILT)\n"
    "${_missing_labels}"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${_base}_include.cmake)
endfunction()

# qv_add_tests(<prefix> [RECURSE] LIBS <libs...> [LOCKED <lock> <suites...>]
#              [THREAD_CHECKED <test|itest>...])
# LOCKED: the suites named take a host resource that no two tests may hold
# at once (the sign-in answer server's ports); ctest runs them under the lock
# of that name, never side by side. THREAD_CHECKED: the kinds of test
# program (unit "test", integration "itest") whose suites also carry the
# label "tsan" and are built by qv_thread_checked_tests: code whose threads
# share fields, checked under ThreadSanitizer.
function(qv_add_tests prefix)
  if(NOT QV_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "RECURSE" "" "LIBS;LOCKED;THREAD_CHECKED" ${ARGN})
  foreach(kind IN ITEMS test itest)
    if(ARG_RECURSE)
      file(GLOB_RECURSE _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_${kind}.cpp)
    else()
      file(GLOB _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_${kind}.cpp)
    endif()
    if(NOT _srcs)
      continue()
    endif()
    if(kind STREQUAL "test")
      set(_label unit)
      set(_exe ${prefix}_tests)
    else()
      set(_label integration)
      set(_exe ${prefix}_itests)
    endif()
    add_executable(${_exe} ${_srcs})
    target_link_libraries(${_exe} PRIVATE ${ARG_LIBS} qvtesting GTest::gtest GTest::gtest_main Threads::Threads)
    qv_precompile_headers(${_exe} <gtest/gtest.h> <gmock/gmock.h>)
    if(QV_SANITIZE)
      # The code under test is instrumented (its libraries and programs); the
      # test files themselves are not, which takes a good part off a sanitizer build.
      target_compile_options(${_exe} PRIVATE -fno-sanitize=address,undefined)
    endif()
    # A suite may be in both programs of a folder: the integration tests'
    # names start with "integration.".
    if(kind STREQUAL "test")
      set(_prefix "")
    else()
      set(_prefix "integration.")
    endif()
    if(kind IN_LIST ARG_THREAD_CHECKED)
      set(_label "${_label},tsan")
      add_dependencies(qv_thread_checked_tests ${_exe})
    endif()
    if(ARG_LOCKED)
      qv_add_suite_tests(${_exe} PREFIX "${_prefix}" LABEL ${_label} LOCK ${ARG_LOCKED})
    else()
      qv_add_suite_tests(${_exe} PREFIX "${_prefix}" LABEL ${_label})
    endif()
  endforeach()
endfunction()

# qv_add_gui_tests(<prefix> [RECURSE] LIBS <libs...> [GOLDENS <folder>]
#                  [LOCKED <lock> <suites...>])
# The window tests of a folder (*_guitest.cpp, label "gui") in one program
# that renders offscreen (testing/gui). Every test runs on the 96 DPI
# screen; the tests of suites whose name holds "Golden" run again on the
# 144 and 192 DPI screens, and those whose name holds "OddDpi" on the 120
# and 112 DPI screens (scales whose design units fall between device
# pixels), each in a process of its own (a process has one screen set-up). GOLDENS is the folder of the golden pictures
# (QV_GOLDENS_DIR in the tests). The Qt headers are precompiled once per
# program when it has three files or more. LOCKED as for qv_add_tests.
function(qv_add_gui_tests prefix)
  if(NOT QV_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "RECURSE" "GOLDENS" "LIBS;LOCKED" ${ARGN})
  if(ARG_RECURSE)
    file(GLOB_RECURSE _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_guitest.cpp)
  else()
    file(GLOB _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_guitest.cpp)
  endif()
  if(NOT _srcs)
    return()
  endif()
  set(_exe ${prefix}_guitests)
  add_executable(${_exe} ${_srcs})
  target_link_libraries(${_exe} PRIVATE ${ARG_LIBS} qvtesting GTest::gtest GTest::gtest_main Threads::Threads)
  # A precompiled Qt header pays only when several files share it.
  list(LENGTH _srcs _count)
  if(_count GREATER 2)
    qv_precompile_headers(${_exe} <gtest/gtest.h> ${QV_QT_HEADERS} <QTest>)
  endif()
  if(ARG_GOLDENS)
    target_compile_definitions(${_exe} PRIVATE QV_GOLDENS_DIR="${ARG_GOLDENS}")
  endif()
  if(QV_SANITIZE)
    target_compile_options(${_exe} PRIVATE -fno-sanitize=address,undefined)
  endif()
  foreach(_dpi IN ITEMS 96 144 192 120 112)
    if(_dpi STREQUAL "96")
      set(_filter "*")
    elseif(_dpi STREQUAL "120" OR _dpi STREQUAL "112")
      set(_filter "*OddDpi*")
    else()
      set(_filter "*Golden*")
    endif()
    set(_lock "")
    if(ARG_LOCKED)
      set(_lock LOCK ${ARG_LOCKED})
    endif()
    qv_add_suite_tests(${_exe} NAME "_dpi${_dpi}" PREFIX "dpi${_dpi}." FILTER "${_filter}"
      LABEL gui ENVIRONMENT "QV_GUI_SCREEN=${_dpi}" ${_lock})
  endforeach()
endfunction()
