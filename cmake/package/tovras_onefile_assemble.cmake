# The application folder that tovras_add_onefile packs, made afresh on every
# run so that nothing removed from the sources lingers in it:
#   cmake -DAPP_DIR=<dir> -DMAIN=<dll> [-DFOLDER=<dir>] [-DFILES=<file;...>]
#         [-DRUNTIME_DIR=<dir> -DRUNTIME_DLLS=<dll;...>] -P tovras_onefile_assemble.cmake
# The tree below FOLDER, then each of FILES at the top, then the main
# entry (a library or a program); links are copied as the files they lead to. RUNTIME_DLLS go into
# RUNTIME_DIR, also made afresh, for the packer to collect from. Two sources that would
# land on one name, letter case aside as on Windows, stop the run rather than
# one replacing the other.
cmake_minimum_required(VERSION 3.21)

set(where "tovras_add_onefile")
foreach(required APP_DIR MAIN)
    if("${${required}}" STREQUAL "")
        message(FATAL_ERROR "${where}: ${required} is not set")
    endif()
endforeach()

# Records that NAME comes from ORIGIN, refusing a name already taken.
function(claim name origin)
    string(TOLOWER "${name}" lower)
    string(MD5 key "${lower}")
    if(DEFINED "taken_${key}")
        message(FATAL_ERROR "${where}: ${origin} and ${taken_${key}} would both be ${name} in ${APP_DIR}")
    endif()
    set("taken_${key}" "${origin}" PARENT_SCOPE)
endfunction()

function(copy_in source name)
    get_filename_component(parent "${APP_DIR}/${name}" DIRECTORY)
    file(MAKE_DIRECTORY "${parent}")
    file(COPY_FILE "${source}" "${APP_DIR}/${name}" RESULT failure)
    if(failure)
        message(FATAL_ERROR "${where}: cannot copy ${source} into ${APP_DIR}: ${failure}")
    endif()
endfunction()

file(REMOVE_RECURSE "${APP_DIR}")
file(MAKE_DIRECTORY "${APP_DIR}")

if(NOT "${FOLDER}" STREQUAL "")
    if(NOT IS_DIRECTORY "${FOLDER}")
        message(FATAL_ERROR "${where}: FOLDER ${FOLDER} is not a folder")
    endif()
    file(GLOB_RECURSE entries FOLLOW_SYMLINKS LIST_DIRECTORIES false RELATIVE "${FOLDER}" "${FOLDER}/*")
    foreach(entry IN LISTS entries)
        claim("${entry}" "${FOLDER}/${entry}")
        copy_in("${FOLDER}/${entry}" "${entry}")
    endforeach()
endif()

foreach(file IN LISTS FILES)
    get_filename_component(name "${file}" NAME)
    claim("${name}" "${file}")
    copy_in("${file}" "${name}")
endforeach()

get_filename_component(name "${MAIN}" NAME)
claim("${name}" "the main entry ${MAIN}")
copy_in("${MAIN}" "${name}")

if(NOT "${RUNTIME_DIR}" STREQUAL "")
    file(REMOVE_RECURSE "${RUNTIME_DIR}")
    file(MAKE_DIRECTORY "${RUNTIME_DIR}")
    foreach(dll IN LISTS RUNTIME_DLLS)
        get_filename_component(name "${dll}" NAME)
        file(COPY_FILE "${dll}" "${RUNTIME_DIR}/${name}" RESULT failure)
        if(failure)
            message(FATAL_ERROR "${where}: cannot copy ${dll} into ${RUNTIME_DIR}: ${failure}")
        endif()
    endforeach()
endif()
