# Fuzz targets of the signed-file container and of the ZN batch parser.
pelorin_fuzz_target(fuzz_container ${CMAKE_CURRENT_LIST_DIR}/fuzz_container.cpp pelorin_container velmorsa_internal)
pelorin_fuzz_target(fuzz_zn ${CMAKE_CURRENT_LIST_DIR}/fuzz_zn.cpp pelorin_zn_internal)
