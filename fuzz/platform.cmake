# Fuzz targets of the platform layer and the shell services: the settings-file format (the user's
# file may be edited by hand) and ZIP archives (they arrive from the bank).
pelorin_fuzz_target(settings ${CMAKE_CURRENT_LIST_DIR}/fuzz_settings.cpp pelorin_platform_internal)
pelorin_fuzz_target(zip ${CMAKE_CURRENT_LIST_DIR}/fuzz_zip.cpp pelorin_base)
