# Runs one shard of a GoogleTest binary: the whole suites whose place in the binary's list, taken
# round, falls on this shard. A suite stays in one process, so a suite that draws its pictures once
# for all its tests (SetUpTestSuite) draws them once, where GoogleTest's own sharding, which deals
# out single tests, would draw them again in every shard that holds one of its tests.
#   cmake -DBINARY=... -DSHARD=k -DSHARDS=n -P gtest_suite_shard.cmake
execute_process(COMMAND ${BINARY} --gtest_list_tests OUTPUT_VARIABLE listing RESULT_VARIABLE listed)
if(NOT listed EQUAL 0)
  message(FATAL_ERROR "${BINARY} --gtest_list_tests failed: ${listed}")
endif()
string(REPLACE "\n" ";" lines "${listing}")
set(filter "")
set(index 0)
foreach(line IN LISTS lines)
  # A suite's line starts in the first column and ends with its dot (a comment may follow).
  if(line MATCHES "^([^ #][^ ]*)\\.")
    math(EXPR turn "${index} % ${SHARDS}")
    if(turn EQUAL SHARD)
      string(APPEND filter "${CMAKE_MATCH_1}.*:")
    endif()
    math(EXPR index "${index} + 1")
  endif()
endforeach()
if(filter STREQUAL "")
  message(STATUS "shard ${SHARD} of ${SHARDS}: no suite")
  return()
endif()
execute_process(COMMAND ${BINARY} --gtest_filter=${filter} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "shard ${SHARD} of ${SHARDS} of ${BINARY}: exit ${status}")
endif()
