# mq_component(<name> [DEPS <targets...>])
#
# Builds the static library mq_<name> from every *.cc in the calling folder that is not a
# test (*_test.cc), fuzz target (*_fuzz.cc) or benchmark (*_bench.cc); one GoogleTest
# executable mq_<name>_test from the *_test.cc files; and, with MQ_FUZZ, one libFuzzer
# executable per *_fuzz.cc. Globbing keeps the per-folder lists from drifting.
function(mq_component name)
  cmake_parse_arguments(ARG "" "" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB all_cc CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cc)
  set(lib_cc)
  set(test_cc)
  set(fuzz_cc)
  foreach(f IN LISTS all_cc)
    if(f MATCHES "_test\\.cc$")
      list(APPEND test_cc ${f})
    elseif(f MATCHES "_fuzz\\.cc$")
      list(APPEND fuzz_cc ${f})
    elseif(f MATCHES "_bench\\.cc$")
    else()
      list(APPEND lib_cc ${f})
    endif()
  endforeach()

  add_library(mq_${name} STATIC ${lib_cc})
  target_include_directories(mq_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR})
  target_link_libraries(mq_${name} PUBLIC ${ARG_DEPS} Threads::Threads)

  if(MQ_BUILD_TESTS AND test_cc)
    add_executable(mq_${name}_test ${test_cc})
    target_link_libraries(mq_${name}_test PRIVATE mq_${name} ${ARG_TEST_DEPS} GTest::gmock_main)
    gtest_discover_tests(mq_${name}_test DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60)
  endif()

  if(MQ_FUZZ)
    foreach(f IN LISTS fuzz_cc)
      get_filename_component(fname ${f} NAME_WE)
      add_executable(${fname} ${f})
      # Only the component itself: test support (the TLS servers of testing/) would be compiled
      # with fuzzer instrumentation for nothing.
      target_link_libraries(${fname} PRIVATE mq_${name})
      target_link_options(${fname} PRIVATE -fsanitize=fuzzer)
      set_property(GLOBAL APPEND PROPERTY MQ_FUZZ_TARGETS ${fname})
    endforeach()
  endif()
endfunction()
