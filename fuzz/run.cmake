# Runs one fuzz target for a bounded time on a copy of its committed corpus.
#   cmake -DFUZZER=... -DCORPUS=... -DWORK=... -DSECONDS=... -DOPTIONS="a;b" -P run.cmake
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/artifacts)
file(COPY ${CORPUS}/ DESTINATION ${WORK}/corpus)
execute_process(COMMAND ${FUZZER} ${WORK}/corpus -max_total_time=${SECONDS} -timeout=10
                        -rss_limit_mb=2048 -malloc_limit_mb=256 -print_final_stats=1
                        -artifact_prefix=${WORK}/artifacts/ ${OPTIONS}
                WORKING_DIRECTORY ${WORK}
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${FUZZER} found a problem (exit ${result}); the input is in ${WORK}/artifacts")
endif()
