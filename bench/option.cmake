# Benchmarks are built only on request, so that the test build does not pay for them.
option(TANSY_BENCH "Build the benchmarks in bench/" OFF)
if(TANSY_BENCH)
  add_subdirectory(${CMAKE_CURRENT_LIST_DIR} ${CMAKE_BINARY_DIR}/bench)
endif()
