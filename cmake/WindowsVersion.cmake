# kimset_windows_version(TARGET [DESCRIPTION]): compiles the version resource into a Windows
# program, so that its properties show the project's version as file and product version and,
# where a description is given, that description. KimSet.exe carries the version alone.
function(kimset_windows_version target)
    string(REPLACE "." "," KIMSET_VERSION_COMMAS "${PROJECT_VERSION}")
    set(KIMSET_VERSION_DESCRIPTION "")
    set(KIMSET_VERSION_COMMENT "")
    if(ARGC GREATER 1)
        set(KIMSET_VERSION_DESCRIPTION "            VALUE \"FileDescription\", \"${ARGV1}\"\n")
        set(KIMSET_VERSION_COMMENT ", and its description")
    endif()
    set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}-version.rc)
    configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/version.rc.in ${rc} @ONLY)
    target_sources(${target} PRIVATE ${rc})
endfunction()
