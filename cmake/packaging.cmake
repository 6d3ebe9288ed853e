# The installed program and its Debian package.
#
#   <prefix>/lib/pelorin/            the program folder: pelorin, pelorin-cli, libvelmorsa.so, cacert/
#   <prefix>/bin/pelorin, pelorin-cli  links into it (each finds its folder through /proc/self/exe)
#   <prefix>/lib/jni/libzentarikon.so
#   <prefix>/share/applications, mime/packages, icons/hicolor/scalable/apps, man/man1, doc/pelorin
#
# PELORIN_TRUST_FILES names the bank's trust files ("RootCA.crt", "sgn.p7c") that go into cacert/;
# the bank hands them out, so the package built here leaves the folder empty by default.
set(PELORIN_TRUST_FILES "" CACHE STRING "The bank's trust files installed into the program folder's cacert/")
set(pelorin_program_folder lib/pelorin)
set(pelorin_desktop_id hr.zazudarer.Pelorin)
set(pelorin_packaging ${PROJECT_SOURCE_DIR}/packaging)
set(pelorin_generated ${PROJECT_BINARY_DIR}/packaging)

install(TARGETS pelorin pelorin-cli RUNTIME DESTINATION ${pelorin_program_folder})
# Libraries are read, not run: no execute bits (Debian's policy for shared objects).
set(pelorin_library_permissions OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
install(TARGETS velmorsa LIBRARY DESTINATION ${pelorin_program_folder} PERMISSIONS ${pelorin_library_permissions})
if(TARGET zentarikon)
  install(TARGETS zentarikon LIBRARY DESTINATION lib/jni PERMISSIONS ${pelorin_library_permissions})
endif()
install(DIRECTORY DESTINATION ${pelorin_program_folder}/cacert)
if(PELORIN_TRUST_FILES)
  install(FILES ${PELORIN_TRUST_FILES} DESTINATION ${pelorin_program_folder}/cacert)
endif()
# A relative link, so that the tree works wherever it is unpacked (a package's staging folder, a test's
# prefix).
install(CODE "
  set(bin \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin\")
  file(MAKE_DIRECTORY \"\${bin}\")
  foreach(command pelorin pelorin-cli)
    file(CREATE_LINK ../${pelorin_program_folder}/\${command} \"\${bin}/\${command}\" SYMBOLIC)
    message(STATUS \"Installing: \${bin}/\${command} -> ../${pelorin_program_folder}/\${command}\")
  endforeach()")

install(FILES ${pelorin_packaging}/${pelorin_desktop_id}.desktop DESTINATION share/applications)
install(FILES ${pelorin_packaging}/${pelorin_desktop_id}.xml DESTINATION share/mime/packages)
install(FILES ${pelorin_packaging}/${pelorin_desktop_id}.svg DESTINATION share/icons/hicolor/scalable/apps)

# The manual page and the changelog carry the project version and are compressed as Debian keeps them
# (gzip -n: no name or time stamp inside, so the same sources give the same bytes).
configure_file(${pelorin_packaging}/pelorin.1 ${pelorin_generated}/pelorin.1 @ONLY)
configure_file(${pelorin_packaging}/pelorin-cli.1 ${pelorin_generated}/pelorin-cli.1 @ONLY)
configure_file(${pelorin_packaging}/changelog.in ${pelorin_generated}/changelog @ONLY)
add_custom_command(
  OUTPUT ${pelorin_generated}/pelorin.1.gz ${pelorin_generated}/pelorin-cli.1.gz ${pelorin_generated}/changelog.gz
  COMMAND gzip -9nkf ${pelorin_generated}/pelorin.1 ${pelorin_generated}/pelorin-cli.1 ${pelorin_generated}/changelog
  DEPENDS ${pelorin_generated}/pelorin.1 ${pelorin_generated}/pelorin-cli.1 ${pelorin_generated}/changelog
  COMMENT "Compressing the manual page and the changelog")
add_custom_target(pelorin_documents ALL DEPENDS ${pelorin_generated}/pelorin.1.gz ${pelorin_generated}/pelorin-cli.1.gz
  ${pelorin_generated}/changelog.gz)
install(FILES ${pelorin_generated}/pelorin.1.gz ${pelorin_generated}/pelorin-cli.1.gz DESTINATION share/man/man1)
install(FILES ${pelorin_generated}/changelog.gz ${pelorin_packaging}/copyright DESTINATION share/doc/pelorin)

# cpack -G DEB (in the build folder): the Debian package. The desktop entry and the MIME types are
# registered by the desktop-file-utils and shared-mime-info triggers on their folders. No library of
# the package is for the dynamic linker's search (libvelmorsa.so is found beside the program, the
# bridge in /usr/lib/jni by Java): the package's own maintainer scripts keep CPack from calling
# ldconfig, which it would for any library below /usr/lib.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME pelorin)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR ZazudArer)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "ZazudArer <pelorin@zazudarer.hr>")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "sign files with a smart card and open the bank's files")
# The synopsis is the summary above; CPack indents these lines and marks the empty one as a paragraph
# break.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "ORVIN Potpis datoteka signs files with the RSA key on a smart card or USB
key, through the card's PKCS #11 module, and verifies, decrypts and opens
the signed and encrypted files that the bank sends back. It works with the
modules registered with p11-kit (OpenSC among them) and with a card maker's
own module. The user interface is in Croatian.

The package also holds libzentarikon.so, the JNI bridge through which a
Java application reaches a PKCS #11 module.")
# The libraries the program links (Qt 6, libzip, libp11-kit) come from dpkg-shlibdeps; Qt needs its
# platform plugins to show a window at all, and p11-kit is how the modules are found.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, p11-kit")
# Qt's own Croatian texts (qtbase_hr.qm) for its dialogs and menus.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils, qt6-translations-l10n")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "opensc, softhsm2")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${pelorin_packaging}/postinst ${pelorin_packaging}/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
