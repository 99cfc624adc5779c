# The .deb for users: `cmake --build <build> --target package` makes
# gavelry_<version>_<arch>.deb from the install rules, with Depends computed
# from the linked libraries by dpkg-shlibdeps.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME gavelry)
set(CPACK_PACKAGE_VENDOR "Gavelry")
set(CPACK_PACKAGE_CONTACT "Gavelry developers <developers@gavelry.app>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "catalogue auction lots from photos")
set(CPACK_PACKAGE_DESCRIPTION
    "Gavelry turns a batch of photos into auction lots: group the photos of\n"
    "each item, have titles and descriptions written from the photos by an\n"
    "image-detection service, fill in lot numbers, seller codes, shipping and\n"
    "estimates, and export a spreadsheet for the auction software's lot import\n"
    "and a ZIP of the photos renamed by lot number.\n"
    "\n"
    "The package also holds gavelry-detect, a small detection service that gets\n"
    "the titles and descriptions from a vision model over the OpenAI-compatible\n"
    "Chat Completions API.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://gavelry.app")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
# Folders the package shares with the system stay owned by it.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# Debian's required documents: the copyright file and a compressed changelog.
set(GAVELRY_DEB_DOC ${CMAKE_INSTALL_DATADIR}/doc/gavelry)
install(FILES ${PROJECT_SOURCE_DIR}/data/debian/copyright DESTINATION ${GAVELRY_DEB_DOC})
configure_file(${PROJECT_SOURCE_DIR}/data/debian/changelog.in
               ${CMAKE_BINARY_DIR}/generated/changelog @ONLY)
# At configure time, so installing never waits on a build target.
execute_process(COMMAND gzip -9n -c ${CMAKE_BINARY_DIR}/generated/changelog
                OUTPUT_FILE ${CMAKE_BINARY_DIR}/generated/changelog.gz
                COMMAND_ERROR_IS_FATAL ANY)
install(FILES ${CMAKE_BINARY_DIR}/generated/changelog.gz DESTINATION ${GAVELRY_DEB_DOC})

include(CPack)
