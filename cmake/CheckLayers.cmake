# Fails when a file includes a header of a folder its library may not use.
# RULES holds one line a file ("platform/data/TADOQuery.cpp: platform/data
# platform/provider ..."; a folder and those below it, or with "=" the folder
# alone), written by kimset_check_layers() (Layers.cmake);
# ROOT is the checkout; STAMP is written when every file passes. Only headers
# of the project's own folders are judged, named from the one include root.
cmake_minimum_required(VERSION 3.20)
file(STRINGS ${RULES} lines)
set(faults "")
foreach(line ${lines})
    string(REGEX MATCH "^([^:]+): (.*)$" _ "${line}")
    set(file ${CMAKE_MATCH_1})
    string(REPLACE " " ";" allowed "${CMAKE_MATCH_2}")
    file(STRINGS ${ROOT}/${file} includes
         REGEX "^[ \t]*#[ \t]*include[ \t]*\"(platform|maintenance|cli|ui|main|tools|tests)/")
    foreach(include ${includes})
        string(REGEX MATCH "\"([^\"]+)/[^/\"]+\"" _ "${include}")
        set(folder ${CMAKE_MATCH_1})
        set(permitted FALSE)
        foreach(other ${allowed})
            if(other MATCHES "^=(.*)$")
                if(folder STREQUAL CMAKE_MATCH_1)
                    set(permitted TRUE)
                endif()
            elseif(folder STREQUAL other OR folder MATCHES "^${other}/")
                set(permitted TRUE)
            endif()
        endforeach()
        if(NOT permitted)
            string(APPEND faults "  ${file}: ${include}\n")
        endif()
    endforeach()
endforeach()
if(faults)
    message(FATAL_ERROR "Files include layers their library does not link "
                        "(see cmake/Layers.cmake):\n${faults}")
endif()
file(WRITE ${STAMP} "")
