# Why each test was skipped, said at the end of ctest's own output, where a passing suite's
# output is never shown. A skipped suite, and each skipped case of the program tests, leaves a
# note in this folder; ctest empties it before a run and prints the notes after it.
set(letterruns_skip_notes ${PROJECT_BINARY_DIR}/Testing/skipped)
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/CTestCustom.cmake @ONLY CONTENT [=[
set(CTEST_CUSTOM_PRE_TEST "\"@CMAKE_COMMAND@\" -E rm -rf \"@letterruns_skip_notes@\"")
set(CTEST_CUSTOM_POST_TEST
    "\"@CMAKE_COMMAND@\" \"-Dnotes=@letterruns_skip_notes@\" -P \"@CMAKE_CURRENT_LIST_DIR@/skip_report.cmake\"")
]=])

# A suite whose tools are missing: configuring says so, and ctest reports it as skipped with
# the same reason instead of failing it.
function(letterruns_skipped_suite name reason)
  message(STATUS "${name} SKIPPED: ${reason}")
  add_test(NAME ${name}
           COMMAND sh -c [[echo "$1 SKIPPED: $2"; mkdir -p "$3" && echo "$2" >"$3/$1"; exit 77]]
                   sh "${name}" "${reason}" "${letterruns_skip_notes}")
  set_tests_properties(${name} PROPERTIES SKIP_RETURN_CODE 77)
endfunction()
