# The layers as the build keeps them. Each library of ours is registered with
# kimset_layer(); kimset_check_layers(), called once every library is defined,
# writes down which folders each library's files may include and adds a build
# step that fails on any other: a file may include the headers of its own
# folders, of the folders of the libraries its library links itself (not
# those it reaches only through another), and the shared vocabulary and the
# seam to the operating system (platform/dbf/core, platform/dbf/os), which
# every layer above the engine may use (within the engine, its folders'
# declared graph alone). A library's folders are those of its sources; one
# without sources of its own (kimset_dbf, the whole engine) stands for the
# folders of the libraries it links. CMake itself refuses a cycle among the
# engine's object libraries.

set_property(GLOBAL PROPERTY KIMSET_LAYERS "")
set(KIMSET_EVERYWHERE platform/dbf/core platform/dbf/os)

function(kimset_layer)
    set_property(GLOBAL APPEND PROPERTY KIMSET_LAYERS ${ARGN})
endfunction()

# A library's own sources as absolute paths: those in the checkout, not
# those the build generates.
function(kimset_layer_sources target out)
    get_target_property(dir ${target} SOURCE_DIR)
    get_target_property(sources ${target} SOURCES)
    set(own "")
    if(sources)
        foreach(source ${sources})
            if(NOT IS_ABSOLUTE "${source}")
                set(source "${dir}/${source}")
            endif()
            cmake_path(IS_PREFIX PROJECT_SOURCE_DIR "${source}" NORMALIZE inside)
            cmake_path(IS_PREFIX PROJECT_BINARY_DIR "${source}" NORMALIZE generated)
            if(inside AND NOT generated)
                list(APPEND own ${source})
            endif()
        endforeach()
    endif()
    set(${out} ${own} PARENT_SCOPE)
endfunction()

# The folders (relative to the checkout) of a registered library's sources.
function(kimset_layer_folders target out)
    get_property(layers GLOBAL PROPERTY KIMSET_LAYERS)
    kimset_layer_sources(${target} sources)
    set(folders "")
    foreach(source ${sources})
        cmake_path(GET source PARENT_PATH folder)
        file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${folder})
        list(APPEND folders ${folder})
    endforeach()
    if(NOT folders)
        get_target_property(links ${target} LINK_LIBRARIES)
        foreach(link ${links})
            if(link IN_LIST layers)
                kimset_layer_folders(${link} linked)
                list(APPEND folders ${linked})
            endif()
        endforeach()
    endif()
    list(REMOVE_DUPLICATES folders)
    set(${out} ${folders} PARENT_SCOPE)
endfunction()

function(kimset_check_layers)
    get_property(layers GLOBAL PROPERTY KIMSET_LAYERS)
    set(rules "")
    set(files "")
    foreach(target ${layers})
        get_target_property(sources ${target} SOURCES)
        if(NOT sources)
            continue()
        endif()
        kimset_layer_folders(${target} own)
        # Within the engine its folders' own graph holds, core and os included.
        set(allowed ${own})
        # Above it, also the headers right in the folder of the library's
        # CMakeLists.txt (ui/Form1Layout.h for the sources in ui/win32/),
        # not its other subfolders ("=" asks for the folder itself alone).
        if(NOT own MATCHES "^platform/dbf/")
            get_target_property(home ${target} SOURCE_DIR)
            file(RELATIVE_PATH home ${PROJECT_SOURCE_DIR} ${home})
            list(APPEND allowed =${home} ${KIMSET_EVERYWHERE})
        endif()
        get_target_property(links ${target} LINK_LIBRARIES)
        foreach(link ${links})
            if(link IN_LIST layers)
                kimset_layer_folders(${link} linked)
                list(APPEND allowed ${linked})
            endif()
        endforeach()
        list(REMOVE_DUPLICATES allowed)
        list(JOIN allowed " " allowed)
        # The sources this build compiles (not those of another system) and
        # the headers beside them.
        kimset_layer_sources(${target} compiled)
        list(FILTER compiled INCLUDE REGEX "\\.cpp$")
        set(found ${compiled})
        foreach(folder ${own})
            file(GLOB headers CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${folder}/*.h)
            list(APPEND found ${headers})
        endforeach()
        foreach(file ${found})
            file(RELATIVE_PATH name ${PROJECT_SOURCE_DIR} ${file})
            string(APPEND rules "${name}: ${allowed}\n")
            list(APPEND files ${file})
        endforeach()
    endforeach()
    set(rules_file ${PROJECT_BINARY_DIR}/layers.txt)
    file(WRITE ${rules_file} "${rules}")
    set(stamp ${PROJECT_BINARY_DIR}/layers-checked)
    add_custom_command(
        OUTPUT ${stamp}
        COMMAND ${CMAKE_COMMAND} -DROOT=${PROJECT_SOURCE_DIR} -DRULES=${rules_file}
                -DSTAMP=${stamp} -P ${PROJECT_SOURCE_DIR}/cmake/CheckLayers.cmake
        DEPENDS ${files} ${rules_file} ${PROJECT_SOURCE_DIR}/cmake/CheckLayers.cmake
        COMMENT "Checking that each library includes only the layers it links"
        VERBATIM)
    add_custom_target(kimset_layers_checked ALL DEPENDS ${stamp})
    foreach(target ${layers})
        add_dependencies(${target} kimset_layers_checked)
    endforeach()
endfunction()
