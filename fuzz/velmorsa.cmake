# Fuzz targets of the crypto library's DER, X.509 and PKCS #7 parsers.
if(PELORIN_FUZZ)
  # The library itself must carry coverage feedback, or libFuzzer only sees the target's own file.
  target_compile_options(velmorsa_objects PRIVATE -fsanitize=fuzzer-no-link)
endif()
pelorin_fuzz_target(fuzz_der_length ${CMAKE_CURRENT_LIST_DIR}/fuzz_der_length.cpp velmorsa_internal)
pelorin_fuzz_target(fuzz_x509_cert ${CMAKE_CURRENT_LIST_DIR}/fuzz_x509_cert.cpp velmorsa_internal)
pelorin_fuzz_target(fuzz_x509_fields ${CMAKE_CURRENT_LIST_DIR}/fuzz_x509_fields.cpp velmorsa_internal)
pelorin_fuzz_target(fuzz_pkcs7 ${CMAKE_CURRENT_LIST_DIR}/fuzz_pkcs7.cpp velmorsa_internal)
