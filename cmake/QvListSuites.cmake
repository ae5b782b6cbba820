# Run after a test program is linked: lists its suites and writes one ctest
# test per suite into OUT, which ctest reads through the folder's test
# include file (see qv_add_suite_tests in QvTargets.cmake).
#   EXE       the test program        WORKDIR  the tests' working folder
#   OUT       the file to write       PREFIX   put before each test's name
#   FILTER    which tests ("*" for every test)
#   LABEL     the tests' labels, separated by commas
#   ENVIRONMENT  NAME=VALUE for each test
#   LOCK      a resource lock held by the suites LOCKED names (";"-list)
cmake_minimum_required(VERSION 3.25)

execute_process(COMMAND "${EXE}" --gtest_list_tests "--gtest_filter=${FILTER}"
                WORKING_DIRECTORY "${WORKDIR}"
                OUTPUT_VARIABLE listing ERROR_VARIABLE errors
                RESULT_VARIABLE result TIMEOUT 60)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${EXE} could not list its tests (${result}):\n${listing}${errors}")
endif()

# "Suite." lines name a suite (typed suites add "  # TypeParam = ..."); the
# indented lines under it are its tests.
string(REPLACE ";" "," listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suites "")
set(suite "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ #][^ ]*)\\.( |$)")
    set(suite "${CMAKE_MATCH_1}")
    list(APPEND suites "${suite}")
    set(tests_${suite} "")
  elseif(suite AND line MATCHES "^  ([^ ]+)")
    list(APPEND tests_${suite} "${suite}.${CMAKE_MATCH_1}")
  endif()
endforeach()

string(REPLACE "," ";" LABEL "${LABEL}")
set(script "")
foreach(suite IN LISTS suites)
  if(FILTER STREQUAL "*")
    set(run "${suite}.*")
  else()
    list(JOIN tests_${suite} ":" run)
  endif()
  set(name "${PREFIX}${suite}")
  string(APPEND script
    "add_test([==[${name}]==] [==[${EXE}]==] [==[--gtest_filter=${run}]==])\n"
    "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY [==[${WORKDIR}]==]"
    " LABELS [==[${LABEL}]==]")
  if(ENVIRONMENT)
    string(APPEND script " ENVIRONMENT [==[${ENVIRONMENT}]==]")
  endif()
  if(LOCK AND suite IN_LIST LOCKED)
    string(APPEND script " RESOURCE_LOCK [==[${LOCK}]==]")
  endif()
  string(APPEND script ")\n")
endforeach()
file(WRITE "${OUT}" "${script}")
