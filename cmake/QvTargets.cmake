# Helpers that keep each folder's CMakeLists short: a folder's library is every
# .cpp in it that is not a test; its tests are the *_test.cpp files (label
# "unit") and the *_itest.cpp files (label "integration"), one executable each
# kind per folder so the link count stays small on a 2-core machine. A library
# grouped in sub-folders by concern (RECURSE) takes the sources of every
# sub-folder and is included by folder ("text/qvstring.h"). A program's
# "<name>_main.cpp" stays out of its library.

# Headers nearly every file includes, parsed once per target instead of once
# per file (about half of a test file's compile time is gtest and the
# standard library). Set QV_PRECOMPILE_HEADERS=OFF to check that every file
# still includes what it uses.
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
  cmake_parse_arguments(ARG "RECURSE" "" "" ${ARGN})
  if(ARG_RECURSE)
    file(GLOB_RECURSE _all CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  else()
    file(GLOB _all CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  list(FILTER _all EXCLUDE REGEX "_(test|itest|main)\\.cpp$")
  add_library(${name} STATIC ${_all})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  qv_precompile_headers(${name})
endfunction()

# qv_add_tests(<prefix> [RECURSE] LIBS <libs...> [LOCKED <lock> <gtest filter>])
# LOCKED: the tests the filter names ("Suite.*:Other.*") take a host resource
# that no two tests may hold at once (the sign-in answer server's ports);
# ctest runs them under the lock of that name, never side by side.
function(qv_add_tests prefix)
  if(NOT QV_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "RECURSE" "" "LIBS;LOCKED" ${ARGN})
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
    if(ARG_LOCKED)
      list(GET ARG_LOCKED 0 _lock)
      list(GET ARG_LOCKED 1 _filter)
      gtest_discover_tests(${_exe}
        TEST_FILTER "-${_filter}"
        PROPERTIES LABELS ${_label}
        DISCOVERY_TIMEOUT 60)
      gtest_discover_tests(${_exe}
        TEST_FILTER "${_filter}"
        PROPERTIES LABELS ${_label} RESOURCE_LOCK ${_lock}
        DISCOVERY_TIMEOUT 60)
    else()
      gtest_discover_tests(${_exe}
        PROPERTIES LABELS ${_label}
        DISCOVERY_TIMEOUT 60)
    endif()
  endforeach()
endfunction()

# qv_add_gui_tests(<prefix> [RECURSE] LIBS <libs...> [GOLDENS <folder>])
# The window tests of a folder (*_guitest.cpp, label "gui") in one program
# that renders offscreen (testing/gui). Every test runs on the 96 DPI
# screen; the tests of suites whose name holds "Golden" run again on the
# 144 and 192 DPI screens, each in a process of its own (a process has one
# screen set-up). GOLDENS is the folder of the golden pictures
# (QV_GOLDENS_DIR in the tests). The Qt headers are precompiled once per
# program when it has three files or more.
function(qv_add_gui_tests prefix)
  if(NOT QV_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "RECURSE" "GOLDENS" "LIBS" ${ARGN})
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
  foreach(_dpi IN ITEMS 96 144 192)
    if(_dpi STREQUAL "96")
      set(_filter "*")
    else()
      set(_filter "*Golden*")
    endif()
    gtest_discover_tests(${_exe}
      TEST_PREFIX "dpi${_dpi}."
      TEST_FILTER "${_filter}"
      PROPERTIES LABELS gui ENVIRONMENT "QV_GUI_SCREEN=${_dpi}"
      DISCOVERY_TIMEOUT 60)
  endforeach()
endfunction()
