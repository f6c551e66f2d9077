# qelta_test(name lib sources...): a GoogleTest program of the given
# sources, linked with lib, whose tests CTest runs. Parameterised cases are
# named by index: their values may hold pointers, which differ from run to
# run. The tests that the GoogleTest filter in the variable
# qelta_one_at_a_time names, when the caller sets it, take hundreds of MB
# and seconds of processor time each: CTest runs them one at a time, under
# the resource lock regex_cost.
function(qelta_test name lib)
  if(NOT QELTA_TESTS OR NOT ARGN)
    return()
  endif()
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE ${lib} GTest::gtest_main)
  set_target_properties(${name} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  set(environment "QELTA_TEST_BIN=${CMAKE_BINARY_DIR}/bin")
  set(others)
  if(qelta_one_at_a_time)
    set(others TEST_FILTER "-${qelta_one_at_a_time}")
    gtest_discover_tests(${name}
      WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
      TEST_FILTER "${qelta_one_at_a_time}"
      PROPERTIES ENVIRONMENT "${environment}" RESOURCE_LOCK regex_cost
      DISCOVERY_TIMEOUT 60
      NO_PRETTY_VALUES)
  endif()
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
    ${others}
    PROPERTIES ENVIRONMENT "${environment}"
    DISCOVERY_TIMEOUT 60
    NO_PRETTY_VALUES)
endfunction()

# qelta_library(name deps...): a static library from every .cpp in the
# current directory except the *_test.cpp files, which become one test
# program, name_test.
function(qelta_library name)
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  if(tests)
    list(REMOVE_ITEM srcs ${tests})
  endif()
  add_library(${name} STATIC ${srcs})
  target_link_libraries(${name} PUBLIC ${ARGN})
  qelta_test(${name}_test ${name} ${tests})
endfunction()

# qelta_tool(program main deps...): the program from its main source; every
# other .cpp of the directory goes into the library <program>_lib, which
# the *_test.cpp files there test as <program>_test.
function(qelta_tool program main)
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  list(REMOVE_ITEM srcs ${tests} ${CMAKE_CURRENT_SOURCE_DIR}/${main})
  add_library(${program}_lib STATIC ${srcs})
  target_link_libraries(${program}_lib PUBLIC ${ARGN})
  add_executable(${program} ${main})
  target_link_libraries(${program} PRIVATE ${program}_lib)
  qelta_test(${program}_test ${program}_lib ${tests})
endfunction()
