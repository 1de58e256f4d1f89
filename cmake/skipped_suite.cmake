# A suite whose tools are missing: configuring says so, and ctest reports it as skipped with
# the same reason instead of failing it.
function(letterruns_skipped_suite name reason)
  message(STATUS "${name} SKIPPED: ${reason}")
  add_test(NAME ${name} COMMAND sh -c "echo '${name} SKIPPED: ${reason}'; exit 77")
  set_tests_properties(${name} PROPERTIES SKIP_RETURN_CODE 77)
endfunction()
