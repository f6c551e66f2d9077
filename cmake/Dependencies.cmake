# Finds the Debian packages the build needs and names the package to
# install when one is missing.

set(ZLIB_USE_STATIC_LIBS ON)
find_package(ZLIB QUIET)
if(NOT ZLIB_FOUND)
  unset(ZLIB_USE_STATIC_LIBS)
  find_package(ZLIB QUIET)
endif()
if(NOT ZLIB_FOUND)
  message(FATAL_ERROR "zlib was not found: install the Debian package zlib1g-dev")
endif()

if(QELTA_TESTS)
  find_package(GTest QUIET)
  if(NOT GTest_FOUND)
    message(FATAL_ERROR "GoogleTest was not found: install the Debian package googletest (or libgtest-dev)")
  endif()
  # The manual pages' tests render every page.
  find_program(QELTA_GROFF groff)
  if(NOT QELTA_GROFF)
    message(FATAL_ERROR "groff was not found: install the Debian package groff-base")
  endif()
endif()

if(QELTA_BENCH)
  find_package(benchmark QUIET)
  if(NOT benchmark_FOUND)
    message(FATAL_ERROR "Google Benchmark was not found: install the Debian package libbenchmark-dev")
  endif()
endif()
