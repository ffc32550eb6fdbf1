# The checks of the house's floor plan, run by the configuration:
#
#   vokar_check_house(<floor> | <floor> | ...)
#
# names the folders of our libraries floor by floor, lowest first, "|"
# between floors and the folders of one floor side by side. A folder includes
# headers and links libraries of its own and of lower floors only; two
# folders of one floor know nothing of each other. Folders that are not named
# (tests/, tools/, bench/, fuzz/, firmware/) sit on top and are not checked.
# Run after every folder has declared its library.
#
# The include check runs again at build time whenever a source of a checked
# folder changes (cmake -P of this file, VOKAR_SOURCE_DIR and VOKAR_FLOORS
# given), so an include added after the configuration is refused as well.

# Sets <prefix>_folders to the named folders and <prefix>_floor_<folder> to
# each one's floor, counted from 0.
macro(_vokar_read_floors prefix)
    set(${prefix}_folders "")
    set(_floor 0)
    foreach(_arg ${ARGN})
        if(_arg STREQUAL "|")
            math(EXPR _floor "${_floor} + 1")
        else()
            list(APPEND ${prefix}_folders ${_arg})
            set(${prefix}_floor_${_arg} ${_floor})
        endif()
    endforeach()
endmacro()

# The floors as they read in a message: "config < state < control transport radio < ...".
function(_vokar_floor_text out)
    string(REPLACE ";|;" " < " _text "${ARGN}")
    string(REPLACE ";" " " _text "${_text}")
    set(${out} "${_text}" PARENT_SCOPE)
endfunction()

# Fails when a source of a named folder includes "<folder>/..." (or <...>) of
# a named folder that is not on a lower floor.
function(vokar_check_floor_includes source_dir)
    _vokar_read_floors(_h ${ARGN})
    set(_faults "")
    set(_include "^[ \t]*#[ \t]*include[ \t]*[\"<]([A-Za-z0-9_]+)/")
    foreach(_dir ${_h_folders})
        set(_glob GLOB_RECURSE _files)
        if(NOT CMAKE_SCRIPT_MODE_FILE)
            list(APPEND _glob CONFIGURE_DEPENDS)
        endif()
        file(${_glob} ${source_dir}/${_dir}/*.h ${source_dir}/${_dir}/*.cpp ${source_dir}/${_dir}/*.c)
        foreach(_file ${_files})
            file(STRINGS ${_file} _lines REGEX "${_include}")
            foreach(_line ${_lines})
                string(REGEX MATCH "${_include}" _match "${_line}")
                set(_target ${CMAKE_MATCH_1})
                if(_target STREQUAL _dir OR NOT DEFINED _h_floor_${_target})
                    continue()
                endif()
                if(NOT _h_floor_${_target} LESS _h_floor_${_dir})
                    file(RELATIVE_PATH _rel ${source_dir} ${_file})
                    string(STRIP "${_line}" _line)
                    list(APPEND _faults "  ${_rel}: ${_line} (${_target}/ is not below ${_dir}/)")
                endif()
            endforeach()
        endforeach()
    endforeach()
    if(_faults)
        list(JOIN _faults "\n" _text)
        _vokar_floor_text(_plan ${ARGN})
        message(FATAL_ERROR "A folder includes a header of its own floor or of a floor above it:\n${_text}\n"
                            "Floors, lowest first: ${_plan}")
    endif()
endfunction()

# Fails when one of our libraries links a library that links it back,
# directly or through others.
function(vokar_check_no_library_cycle)
    set(_libs "")
    foreach(_dir ${ARGN})
        get_property(_targets DIRECTORY ${CMAKE_SOURCE_DIR}/${_dir} PROPERTY BUILDSYSTEM_TARGETS)
        foreach(_t ${_targets})
            get_target_property(_type ${_t} TYPE)
            if(_type STREQUAL "STATIC_LIBRARY")
                list(APPEND _libs ${_t})
            endif()
        endforeach()
    endforeach()

    foreach(_lib ${_libs})
        get_target_property(_direct ${_lib} LINK_LIBRARIES)
        foreach(_dep ${_direct})
            if(NOT _dep IN_LIST _libs)
                continue()
            endif()
            # Everything _dep reaches; _lib among it closes a cycle.
            set(_seen "")
            set(_queue ${_dep})
            while(_queue)
                list(POP_FRONT _queue _next)
                if(_next IN_LIST _seen)
                    continue()
                endif()
                list(APPEND _seen ${_next})
                get_target_property(_links ${_next} LINK_LIBRARIES)
                foreach(_l ${_links})
                    if(_l IN_LIST _libs)
                        list(APPEND _queue ${_l})
                    endif()
                endforeach()
            endwhile()
            if(_lib IN_LIST _seen)
                message(FATAL_ERROR "Library cycle: ${_lib} links ${_dep}, which links ${_lib} back")
            endif()
        endforeach()
    endforeach()
endfunction()

# Fails when a library of a named folder links a library of a named folder
# that is not on a lower floor.
function(vokar_check_floor_links)
    _vokar_read_floors(_h ${ARGN})
    foreach(_dir ${_h_folders})
        get_property(_targets DIRECTORY ${CMAKE_SOURCE_DIR}/${_dir} PROPERTY BUILDSYSTEM_TARGETS)
        foreach(_t ${_targets})
            get_target_property(_type ${_t} TYPE)
            if(NOT _type STREQUAL "STATIC_LIBRARY")
                continue()
            endif()
            get_target_property(_links ${_t} LINK_LIBRARIES)
            foreach(_dep ${_links})
                if(NOT TARGET ${_dep})
                    continue()
                endif()
                get_target_property(_dep_dir ${_dep} SOURCE_DIR)
                file(RELATIVE_PATH _dep_dir ${CMAKE_SOURCE_DIR} ${_dep_dir})
                if(_dep_dir STREQUAL _dir OR NOT DEFINED _h_floor_${_dep_dir})
                    continue()
                endif()
                if(NOT _h_floor_${_dep_dir} LESS _h_floor_${_dir})
                    _vokar_floor_text(_plan ${ARGN})
                    message(FATAL_ERROR "${_t} (${_dir}/) links ${_dep} (${_dep_dir}/), which is not below it.\n"
                                        "Floors, lowest first: ${_plan}")
                endif()
            endforeach()
        endforeach()
    endforeach()
endfunction()

function(vokar_check_house)
    _vokar_read_floors(_h ${ARGN})
    vokar_check_floor_includes(${CMAKE_SOURCE_DIR} ${ARGN})
    vokar_check_no_library_cycle(${_h_folders})
    vokar_check_floor_links(${ARGN})

    # The same include check at build time, whenever a checked source changes.
    set(_sources "")
    foreach(_dir ${_h_folders})
        file(GLOB_RECURSE _files CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${_dir}/*.h ${CMAKE_SOURCE_DIR}/${_dir}/*.cpp
             ${CMAKE_SOURCE_DIR}/${_dir}/*.c)
        list(APPEND _sources ${_files})
    endforeach()
    string(REPLACE ";" " " _plan_args "${ARGN}")
    set(_stamp ${CMAKE_BINARY_DIR}/floors.stamp)
    add_custom_command(OUTPUT ${_stamp}
        COMMAND ${CMAKE_COMMAND} -DVOKAR_SOURCE_DIR=${CMAKE_SOURCE_DIR} -DVOKAR_FLOORS=${_plan_args}
                -P ${CMAKE_SOURCE_DIR}/cmake/nocycle.cmake
        COMMAND ${CMAKE_COMMAND} -E touch ${_stamp}
        DEPENDS ${_sources} ${CMAKE_SOURCE_DIR}/cmake/nocycle.cmake
        COMMENT "Checking the includes against the floors"
        VERBATIM)
    add_custom_target(vokar_floors ALL DEPENDS ${_stamp})
endfunction()

if(CMAKE_SCRIPT_MODE_FILE AND DEFINED VOKAR_FLOORS)
    separate_arguments(_floors UNIX_COMMAND "${VOKAR_FLOORS}")
    vokar_check_floor_includes(${VOKAR_SOURCE_DIR} ${_floors})
endif()
