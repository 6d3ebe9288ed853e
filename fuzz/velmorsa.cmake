# Fuzz targets of the crypto library's DER, X.509 and PKCS #7 parsers.
pelorin_fuzz_target(fuzz_der_length ${CMAKE_CURRENT_LIST_DIR}/fuzz_der_length.cpp velmorsa_internal)
pelorin_fuzz_target(fuzz_x509_cert ${CMAKE_CURRENT_LIST_DIR}/fuzz_x509_cert.cpp velmorsa_internal)
pelorin_fuzz_target(fuzz_x509_fields ${CMAKE_CURRENT_LIST_DIR}/fuzz_x509_fields.cpp velmorsa_internal)
pelorin_fuzz_target(fuzz_pkcs7 ${CMAKE_CURRENT_LIST_DIR}/fuzz_pkcs7.cpp velmorsa_internal)
