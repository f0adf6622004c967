# Read by ctest before it runs the tests (a TEST_INCLUDE_FILES script): lists the test program's
# tests and adds one ctest entry per batch of at most TOVIMAR_BATCH tests. Each entry starts the
# program once: under the sanitizers a start costs most of a second, which over every suite on
# its own was still a large share of the whole run. Small suites share an entry, named by all of
# them (`LogTest+OptionsTest`); a larger suite is split into entries of its own (`WmvDecode[1-16]`).
#
# Small suites whose names do not match TOVIMAR_LONG_ENTRIES take milliseconds a test: they share
# entries of up to TOVIMAR_SHARED_BATCH tests, since there the start is nearly all of the cost.
#
# Expects TOVIMAR_TEST_PROGRAM, TOVIMAR_TEST_DIR, TOVIMAR_BATCH, TOVIMAR_TIMEOUT and
# TOVIMAR_FIXTURE to be set by the file that includes this one; TOVIMAR_SLOW_SUITES (a pattern),
# TOVIMAR_SLOW_BATCH, TOVIMAR_ALONE_SUITES (a pattern: a test an entry), TOVIMAR_LONG_ENTRIES (a
# pattern), TOVIMAR_LONG_BATCH (their tests an entry) and TOVIMAR_SHARED_BATCH may be.

execute_process(COMMAND "${TOVIMAR_TEST_PROGRAM}" --gtest_list_tests
  WORKING_DIRECTORY "${TOVIMAR_TEST_DIR}"
  OUTPUT_VARIABLE listing RESULT_VARIABLE status TIMEOUT 120)
if(NOT status EQUAL 0)
  # An entry that fails and says why, rather than a run that silently has no tests.
  add_test(tovimar_tests_listing "${CMAKE_COMMAND}" -E echo "listing the tests failed: ${status}")
  set_tests_properties(tovimar_tests_listing PROPERTIES WILL_FAIL TRUE)
  return()
endif()

macro(tovimar_add_entry name tests)
  string(REPLACE ";" ":" filter "${tests}")
  add_test("${name}" "${TOVIMAR_TEST_PROGRAM}" "--gtest_filter=${filter}")
  set_tests_properties("${name}" PROPERTIES
    WORKING_DIRECTORY "${TOVIMAR_TEST_DIR}"
    FIXTURES_REQUIRED "${TOVIMAR_FIXTURE}"
    TIMEOUT "${TOVIMAR_TIMEOUT}")
  # A fresh build folder has no measured times, and ctest then starts entries in the order they
  # were added: the entries that play whole files go first, so that on two cores the run does not
  # end on one of them alone.
  if(DEFINED TOVIMAR_LONG_ENTRIES AND "${name}" MATCHES "${TOVIMAR_LONG_ENTRIES}")
    set_tests_properties("${name}" PROPERTIES COST 100)
  endif()
endmacro()

# The entries being filled with whole suites: one for the suites that play files, one for the rest.
foreach(kind long quick)
  set(shared_names_${kind} "")
  set(shared_tests_${kind} "")
  set(shared_count_${kind} 0)
endforeach()
if(NOT DEFINED TOVIMAR_SHARED_BATCH)
  set(TOVIMAR_SHARED_BATCH ${TOVIMAR_BATCH})
endif()

macro(tovimar_flush_shared kind)
  if(shared_count_${kind} GREATER 0)
    string(REPLACE ";" "+" name "${shared_names_${kind}}")
    tovimar_add_entry("${name}" "${shared_tests_${kind}}")
  endif()
  set(shared_names_${kind} "")
  set(shared_tests_${kind} "")
  set(shared_count_${kind} 0)
endmacro()

# The suite just read: into the shared entry when it fits there, else into entries of its own.
macro(tovimar_end_suite)
  list(LENGTH suite_tests count)
  # Suites whose every test plays whole files, against servers or many times over, take entries
  # of a few tests and share none, so that no entry nears the timeout on a loaded machine.
  set(batch ${TOVIMAR_BATCH})
  set(long FALSE)
  if(DEFINED TOVIMAR_LONG_ENTRIES AND suite MATCHES "${TOVIMAR_LONG_ENTRIES}")
    set(long TRUE)
    if(DEFINED TOVIMAR_LONG_BATCH)
      set(batch ${TOVIMAR_LONG_BATCH})
    endif()
  endif()
  set(slow FALSE)
  if(DEFINED TOVIMAR_SLOW_SUITES AND suite MATCHES "${TOVIMAR_SLOW_SUITES}")
    set(batch ${TOVIMAR_SLOW_BATCH})
    set(slow TRUE)
  endif()
  # Each test of these plays for minutes under the sanitizers: an entry of its own.
  if(DEFINED TOVIMAR_ALONE_SUITES AND suite MATCHES "${TOVIMAR_ALONE_SUITES}")
    set(batch 1)
    set(slow TRUE)
  endif()
  if(count GREATER batch OR (slow AND count GREATER 0))
    set(first 0)
    while(first LESS count)
      math(EXPR last "${first} + ${batch} - 1")
      if(last GREATER_EQUAL count)
        math(EXPR last "${count} - 1")
      endif()
      list(SUBLIST suite_tests ${first} ${batch} part)
      math(EXPR from "${first} + 1")
      math(EXPR to "${last} + 1")
      tovimar_add_entry("${suite}[${from}-${to}]" "${part}")
      math(EXPR first "${last} + 1")
    endwhile()
  elseif(count GREATER 0)
    set(kind quick)
    set(limit ${TOVIMAR_SHARED_BATCH})
    if(long)
      set(kind long)
      set(limit ${batch})
    endif()
    math(EXPR total "${shared_count_${kind}} + ${count}")
    if(total GREATER limit)
      tovimar_flush_shared(${kind})
      set(total ${count})
    endif()
    list(APPEND shared_names_${kind} "${suite}")
    list(APPEND shared_tests_${kind} ${suite_tests})
    set(shared_count_${kind} ${total})
  endif()
  set(suite_tests "")
endmacro()

set(suite "")
set(suite_tests "")
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
    set(next_suite "${CMAKE_MATCH_1}")  # the suite's end matches patterns of its own
    tovimar_end_suite()
    set(suite "${next_suite}")
  elseif(line MATCHES "^  ([^ ]+)")
    set(test "${CMAKE_MATCH_1}")
    if(NOT suite MATCHES "^(.*/)?DISABLED_" AND NOT test MATCHES "^DISABLED_")
      list(APPEND suite_tests "${suite}.${test}")
    endif()
  endif()
endforeach()
tovimar_end_suite()
tovimar_flush_shared(long)
tovimar_flush_shared(quick)
