# The benchmarks build with everything else, so that a change that breaks one shows in the test
# run; bench/run builds them again in Release to run them.
option(TANSY_BENCH "Build the benchmarks in bench/" ON)
if(TANSY_BENCH)
  add_subdirectory(${CMAKE_CURRENT_LIST_DIR} ${CMAKE_BINARY_DIR}/bench)
endif()
