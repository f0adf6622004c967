# Read by ctest before it runs the tests (a TEST_INCLUDE_FILES script): lists the test program's
# tests and adds one ctest entry per batch of at most TOVIMAR_BATCH tests of one suite. Each entry
# starts the program once: under the sanitizers a start costs most of a second, which over every
# test one at a time was a large share of the whole run.
#
# Expects TOVIMAR_TEST_PROGRAM, TOVIMAR_TEST_DIR, TOVIMAR_BATCH, TOVIMAR_TIMEOUT and
# TOVIMAR_FIXTURE to be set by the file that includes this one.

execute_process(COMMAND "${TOVIMAR_TEST_PROGRAM}" --gtest_list_tests
  WORKING_DIRECTORY "${TOVIMAR_TEST_DIR}"
  OUTPUT_VARIABLE listing RESULT_VARIABLE status TIMEOUT 120)
if(NOT status EQUAL 0)
  # An entry that fails and says why, rather than a run that silently has no tests.
  add_test(tovimar_tests_listing "${CMAKE_COMMAND}" -E echo "listing the tests failed: ${status}")
  set_tests_properties(tovimar_tests_listing PROPERTIES WILL_FAIL TRUE)
  return()
endif()

set(suite "")
set(batch "")
set(count 0)
set(first 1)
set(split OFF)

# A suite that fills more than one batch names each by the places of its tests: Suite[1-8].
macro(tovimar_flush_batch)
  if(count GREATER 0)
    string(REPLACE ";" ":" filter "${batch}")
    set(name "${suite}")
    if(split)
      math(EXPR last "${first} + ${count} - 1")
      set(name "${suite}[${first}-${last}]")
    endif()
    add_test("${name}" "${TOVIMAR_TEST_PROGRAM}" "--gtest_filter=${filter}")
    set_tests_properties("${name}" PROPERTIES
      WORKING_DIRECTORY "${TOVIMAR_TEST_DIR}"
      FIXTURES_REQUIRED "${TOVIMAR_FIXTURE}"
      TIMEOUT "${TOVIMAR_TIMEOUT}")
    math(EXPR first "${first} + ${count}")
  endif()
  set(batch "")
  set(count 0)
endmacro()

string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
    tovimar_flush_batch()
    set(suite "${CMAKE_MATCH_1}")
    set(first 1)
    set(split OFF)
  elseif(line MATCHES "^  ([^ ]+)")
    set(test "${CMAKE_MATCH_1}")
    if(NOT suite MATCHES "^(.*/)?DISABLED_" AND NOT test MATCHES "^DISABLED_")
      if(count EQUAL TOVIMAR_BATCH)
        set(split ON)
        tovimar_flush_batch()
      endif()
      list(APPEND batch "${suite}.${test}")
      math(EXPR count "${count} + 1")
    endif()
  endif()
endforeach()
tovimar_flush_batch()
