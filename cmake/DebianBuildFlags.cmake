# The flags Debian builds its packages with, as dpkg-buildflags gives them with every hardening
# feature on: the stack protector, fortified libc functions, format checks, relro and bind-now
# (PIE is the compiler's default). They apply to every program of the Linux build; optimisation
# and debug information stay the build type's, and a build without optimisation leaves out
# the fortified functions, which need it.
find_program(KIMSET_DPKG_BUILDFLAGS dpkg-buildflags REQUIRED)
foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
    execute_process(
        COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                ${KIMSET_DPKG_BUILDFLAGS} --get ${kind}
        WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
        OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE
        RESULT_VARIABLE failed)
    if(failed)
        message(FATAL_ERROR "dpkg-buildflags --get ${kind} failed")
    endif()
    separate_arguments(flags UNIX_COMMAND "${flags}")
    list(FILTER flags EXCLUDE REGEX "^-(O[0-9sgz]?|g[0-9]?)$")
    if(CMAKE_BUILD_TYPE STREQUAL "Debug")
        list(FILTER flags EXCLUDE REGEX "^-D_FORTIFY_SOURCE")
    endif()
    if(kind STREQUAL "LDFLAGS")
        add_link_options(${flags})
    else()
        add_compile_options(${flags})
    endif()
endforeach()
