# The Windows delivery, made by `cpack` in the Windows build folder: the programs side by side
# with LIESMICH.txt, the licence (LICENSE.txt), HINWEISE.txt and the licence texts of what the
# programs contain (Lizenzen\), as KimSet-<version>-win64.zip, and, where makensis is there and
# the window is built, the German installer KimSet-<version>-win64.exe
# (packaging/windows/NSIS.template.in). Every text file has Windows line ends.

# kimset_windows_text(SOURCE DESTINATION [CONFIGURE]): installs a text file with Windows line
# ends into DESTINATION (a path inside the installation), its @VARIABLES@ filled in with
# CONFIGURE.
function(kimset_windows_text source destination)
    cmake_parse_arguments(arg "CONFIGURE" "" "" ${ARGN})
    file(READ "${source}" text)
    if(arg_CONFIGURE)
        string(CONFIGURE "${text}" text @ONLY)
    endif()
    string(REPLACE "\r\n" "\n" text "${text}")
    string(REPLACE "\n" "\r\n" text "${text}")
    set(output ${CMAKE_BINARY_DIR}/delivery/${destination})
    file(WRITE "${output}.new" "${text}")
    file(COPY_FILE "${output}.new" "${output}" ONLY_IF_DIFFERENT)
    file(REMOVE "${output}.new")
    set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
    get_filename_component(folder "${destination}" DIRECTORY)
    install(FILES "${output}" DESTINATION "${CMAKE_INSTALL_BINDIR}/${folder}")
endfunction()

# LIESMICH.txt names the window program where it is built.
set(KIMSET_WINDOW_PROGRAM "")
if(TARGET KimSet)
    set(KIMSET_WINDOW_PROGRAM "KimSet.exe                  das Fenster\n")
endif()
kimset_windows_text(${PROJECT_SOURCE_DIR}/packaging/windows/LIESMICH.txt.in LIESMICH.txt CONFIGURE)
kimset_windows_text(${PROJECT_SOURCE_DIR}/packaging/HINWEISE.txt HINWEISE.txt)
kimset_windows_text(${PROJECT_SOURCE_DIR}/LICENSE LICENSE.txt)
# The licence texts of what the programs contain besides our code, as Debian's packages of the
# cross compiler and of the licences state them: the collation weights' Apache License, the
# MinGW-w64 runtime (start-up code, winpthreads), GCC's runtime (libgcc, libstdc++) and zlib
# (the journal's CRC-32), all linked in statically. SQLite is in the public domain and needs none.
foreach(licence IN ITEMS
        "/usr/share/common-licenses/Apache-2.0|Apache-2.0.txt"
        "/usr/share/doc/mingw-w64-x86-64-dev/copyright|mingw-w64.txt"
        "/usr/share/doc/gcc-mingw-w64-base/copyright|gcc-runtime.txt"
        "/usr/share/doc/libz-mingw-w64-dev/copyright|zlib.txt")
    string(REPLACE "|" ";" licence "${licence}")
    list(GET licence 0 source)
    list(GET licence 1 name)
    if(NOT EXISTS "${source}")
        message(FATAL_ERROR "The licence text ${source} is missing (tools/install-debian-packages "
                            "installs the packages that bring it)")
    endif()
    kimset_windows_text(${source} Lizenzen/${name})
endforeach()

set(CPACK_PACKAGE_NAME KimSet)
set(CPACK_PACKAGE_VENDOR "KimSet")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "setzt die KIM-Clientmodul-Nummer der Kommunikationskonten von Tarvo")
set(CPACK_SYSTEM_NAME win64)
set(CPACK_PACKAGE_FILE_NAME KimSet-${PROJECT_VERSION}-win64)
set(CPACK_PACKAGE_INSTALL_DIRECTORY KimSet)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR ZIP)
find_program(KIMSET_MAKENSIS makensis)
if(KIMSET_MAKENSIS AND TARGET KimSet)
    list(APPEND CPACK_GENERATOR NSIS)
    set(CPACK_NSIS_EXECUTABLE ${KIMSET_MAKENSIS})
    # Our own installer script (NSIS.template.in), found by CPack on the module path.
    list(PREPEND CMAKE_MODULE_PATH ${PROJECT_SOURCE_DIR}/packaging/windows)
    set(CPACK_NSIS_MUI_ICON ${CMAKE_BINARY_DIR}/main/kimset.ico)
    set(CPACK_NSIS_MUI_UNIICON ${CMAKE_BINARY_DIR}/main/kimset.ico)
endif()
include(CPack)
