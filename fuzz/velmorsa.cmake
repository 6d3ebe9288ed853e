# Fuzz targets of the crypto library's DER, X.509 and PKCS #7 parsers.
set(velmorsa_fuzz_library velmorsa_internal)
if(PELORIN_FUZZ)
  # A copy of the library carrying coverage feedback (else libFuzzer sees only the target's own file)
  # and AddressSanitizer (else reads past the input inside the library go unnoticed). The shipped
  # library and velmorsa_internal stay as they are.
  file(GLOB velmorsa_fuzz_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/../velmorsa/src/*.cpp)
  add_library(velmorsa_fuzzing STATIC ${velmorsa_fuzz_sources})
  target_include_directories(velmorsa_fuzzing PUBLIC ${CMAKE_CURRENT_LIST_DIR}/../velmorsa
                                                     ${CMAKE_CURRENT_LIST_DIR}/../velmorsa/src)
  target_compile_definitions(velmorsa_fuzzing PRIVATE VELMORSA_BUILDING)
  target_compile_options(velmorsa_fuzzing PRIVATE -fno-exceptions -fno-rtti
                         -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  target_link_options(velmorsa_fuzzing INTERFACE -fsanitize=address,undefined)
  set(velmorsa_fuzz_library velmorsa_fuzzing)
endif()
pelorin_fuzz_target(fuzz_der_length ${CMAKE_CURRENT_LIST_DIR}/fuzz_der_length.cpp ${velmorsa_fuzz_library})
pelorin_fuzz_target(fuzz_x509_cert ${CMAKE_CURRENT_LIST_DIR}/fuzz_x509_cert.cpp ${velmorsa_fuzz_library})
pelorin_fuzz_target(fuzz_x509_fields ${CMAKE_CURRENT_LIST_DIR}/fuzz_x509_fields.cpp ${velmorsa_fuzz_library})
pelorin_fuzz_target(fuzz_pkcs7 ${CMAKE_CURRENT_LIST_DIR}/fuzz_pkcs7.cpp ${velmorsa_fuzz_library})
