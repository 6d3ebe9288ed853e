# The bank-file run on arbitrary files, with our test token holding the user's key of the test PKI.
# The replay needs the test PKI (the CTest fixture makes it) and the test token module; without the
# PKI every input is skipped.
if(TARGET pelorin_bankfile)
  pelorin_fuzz_target(fuzz_bankfile ${CMAKE_CURRENT_LIST_DIR}/fuzz_bankfile.cpp pelorin_bankfile)
  set(bankfile_fuzz_targets fuzz_bankfile_replay)
  if(PELORIN_FUZZ)
    list(APPEND bankfile_fuzz_targets fuzz_bankfile_fuzzer)
  endif()
  foreach(target ${bankfile_fuzz_targets})
    target_compile_definitions(${target} PRIVATE
      FUZZ_BANK_PKI="${CMAKE_BINARY_DIR}/test-pki"
      FUZZ_TEST_TOKEN="$<TARGET_FILE:pelorin_testtoken>")
    add_dependencies(${target} velmorsa pelorin_testtoken)
  endforeach()
  set_tests_properties(fuzz_replay.fuzz_bankfile PROPERTIES FIXTURES_REQUIRED test_pki)
endif()
