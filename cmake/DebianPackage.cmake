# The Debian package of what `cmake --install` puts in place: `cpack` in the build folder after a
# full build writes kimset_<version>-<release>_<arch>.deb. Its documentation folder holds the
# machine-readable copyright, the Debian changelog and HINWEISE.txt; the changelog's latest
# entry gives the package's version and the release date of the AppStream metainfo.
set(KIMSET_DEBIAN_RELEASE 1)
configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/changelog.in
               ${CMAKE_BINARY_DIR}/debian/changelog @ONLY)
find_program(KIMSET_DPKG_PARSECHANGELOG dpkg-parsechangelog REQUIRED)
foreach(field Version Timestamp)
    execute_process(
        COMMAND ${KIMSET_DPKG_PARSECHANGELOG} -l ${CMAKE_BINARY_DIR}/debian/changelog -S ${field}
        OUTPUT_VARIABLE changelog_${field} OUTPUT_STRIP_TRAILING_WHITESPACE
        RESULT_VARIABLE failed)
    if(failed)
        message(FATAL_ERROR "packaging/debian/changelog.in: dpkg-parsechangelog cannot read it")
    endif()
endforeach()
if(NOT changelog_Version STREQUAL "${PROJECT_VERSION}-${KIMSET_DEBIAN_RELEASE}")
    message(FATAL_ERROR "packaging/debian/changelog.in: its latest entry is ${changelog_Version}, "
                        "not the project's ${PROJECT_VERSION}-${KIMSET_DEBIAN_RELEASE}")
endif()
set(saved_epoch "$ENV{SOURCE_DATE_EPOCH}")
set(ENV{SOURCE_DATE_EPOCH} ${changelog_Timestamp})
string(TIMESTAMP KIMSET_RELEASE_DATE "%Y-%m-%d" UTC)
set(ENV{SOURCE_DATE_EPOCH} "${saved_epoch}")

add_custom_command(
    OUTPUT ${CMAKE_BINARY_DIR}/debian/changelog.Debian.gz
    COMMAND gzip -9nc changelog > changelog.Debian.gz
    DEPENDS ${CMAKE_BINARY_DIR}/debian/changelog
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/debian
    VERBATIM)
add_custom_target(kimset_debian_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/debian/changelog.Debian.gz)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/debian/copyright
              ${CMAKE_BINARY_DIR}/debian/changelog.Debian.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
# What lintian is told to accept, each with its reason.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/debian/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME kimset)
