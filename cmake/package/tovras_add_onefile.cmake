# tovras_add_onefile(<target> MAIN <dll_or_executable_target> [FOLDER <dir>] [FILES <file>...]
#                    [CONSOLE | WINDOWED] [ICON <file.ico>] [LEVEL <1..22>] [OUTPUT_NAME <name>]
#                    [PRODUCT_NAME <text>] [PRODUCT_VERSION <text>] [FILE_VERSION <a.b.c.d>]
#                    [FILE_DESCRIPTION <text>] [COMPANY <text>] [COPYRIGHT <text>]
#                    [UAC_ADMIN | MANIFEST <file>] [STRICT] [EXCLUDE <pattern>...] [NO_COLLECT]
#                    [CACHE [CACHE_NAME <name>]])
#
# Adds <target>, built by default, that makes <name>.exe (OUTPUT_NAME,
# default <target>) in the current binary directory: an application folder
# is assembled afresh beside it, holding the tree below FOLDER, each of FILES
# at its top and the file of MAIN, and tovras-pack packs it with that file
# as the main entry. MAIN is a SHARED library that exports run_code, packed
# into the template TovrasOnefile::tovras-pack names: the windowed one (a
# GUI program; WINDOWED says so), or with CONSOLE the console one (a console program, for a
# command-line application); or an executable, a program packed as it is,
# whose own subsystem chooses the template (tovras-pack takes it from
# ../share/tovras beside itself) unless CONSOLE or WINDOWED names it, which
# the packer refuses when it differs from the program's. Without LEVEL a Debug
# configuration packs at level 3 and every other one at the packer's default.
# PRODUCT_NAME, PRODUCT_VERSION, FILE_VERSION, FILE_DESCRIPTION, COMPANY
# and COPYRIGHT set those fields of the version information (tovras-pack's
# --product-name ... --copyright), UAC_ADMIN asks for elevation, MANIFEST
# replaces the manifest, STRICT makes the packer's warnings errors and each
# EXCLUDE pattern leaves matching entries out (--exclude).
# CACHE makes a cache-mode exe (--cache), unpacked once per version into
# the user's local application data folder and run from there, and
# CACHE_NAME names its folder there (--cache-name; default <name>). CACHE
# cannot be given with UAC_ADMIN: an elevated run never uses the cache.
# The DLLs that the main entry needs and the folder lacks are collected
# into the archive: the runtime of the project's compiler (--toolchain
# ${CMAKE_CXX_COMPILER}, or the C compiler in a C project) and the DLLs of
# $<TARGET_RUNTIME_DLLS:MAIN>, the project's own shared libraries and
# imported ones (for a MAIN that the project builds). NO_COLLECT turns that off (then FILES must list them).
# It runs again whenever MAIN's file, one of the files, the icon, the manifest
# or the tools change; files added to or removed from FOLDER re-run the configure step
# first. Relative paths are taken from the current source directory; FILES
# may hold generator expressions such as $<TARGET_FILE:helper_dll> (add the
# target-level dependency with add_dependencies). Two sources landing on one
# name in the application folder, letter case aside, stop the build.
# The target's property TOVRAS_ONEFILE_FILE is the path of the .exe, e.g. for
# install(FILES $<TARGET_PROPERTY:app,TOVRAS_ONEFILE_FILE> TYPE BIN).
include_guard(GLOBAL)

function(tovras_add_onefile target)
    set(version_keywords PRODUCT_NAME PRODUCT_VERSION FILE_VERSION FILE_DESCRIPTION COMPANY COPYRIGHT)
    cmake_parse_arguments(PARSE_ARGV 1 arg "CONSOLE;WINDOWED;UAC_ADMIN;STRICT;NO_COLLECT;CACHE"
        "MAIN;FOLDER;ICON;LEVEL;OUTPUT_NAME;MANIFEST;CACHE_NAME;${version_keywords}" "FILES;EXCLUDE")
    set(where "tovras_add_onefile(${target})")
    if(arg_UNPARSED_ARGUMENTS)
        message(FATAL_ERROR "${where}: unknown arguments: ${arg_UNPARSED_ARGUMENTS}")
    endif()
    if(arg_KEYWORDS_MISSING_VALUES)
        message(FATAL_ERROR "${where}: no value given for ${arg_KEYWORDS_MISSING_VALUES}")
    endif()
    if(NOT DEFINED arg_MAIN)
        message(FATAL_ERROR "${where}: MAIN <dll or executable target> is required")
    endif()
    if(arg_CONSOLE AND arg_WINDOWED)
        message(FATAL_ERROR "${where}: CONSOLE and WINDOWED ask for different templates: give one")
    endif()
    if(arg_UAC_ADMIN AND DEFINED arg_MANIFEST)
        message(FATAL_ERROR "${where}: UAC_ADMIN sets the level in the built-in manifest, which MANIFEST replaces: "
            "give requestedExecutionLevel level=\"requireAdministrator\" in ${arg_MANIFEST} instead")
    endif()
    if(DEFINED arg_CACHE_NAME AND NOT arg_CACHE)
        message(FATAL_ERROR "${where}: CACHE_NAME names the folder of the cache mode: give CACHE too")
    endif()
    if(arg_CACHE AND arg_UAC_ADMIN)
        message(FATAL_ERROR "${where}: CACHE and UAC_ADMIN exclude each other: an elevated run never uses the cache")
    endif()
    if(NOT TARGET "${arg_MAIN}")
        message(FATAL_ERROR "${where}: MAIN ${arg_MAIN} is not a target")
    endif()
    get_target_property(main_type "${arg_MAIN}" TYPE)
    if(NOT main_type STREQUAL "SHARED_LIBRARY" AND NOT main_type STREQUAL "EXECUTABLE")
        message(FATAL_ERROR "${where}: MAIN ${arg_MAIN} is a ${main_type}, not a SHARED library or an executable")
    endif()
    if(NOT CMAKE_SYSTEM_NAME STREQUAL "Windows" OR CMAKE_SIZEOF_VOID_P EQUAL 4)
        message(FATAL_ERROR "${where}: the launcher runs x86-64 Windows programs and DLLs, and this project builds for "
            "${CMAKE_SYSTEM_NAME} ${CMAKE_SYSTEM_PROCESSOR}: configure it with a mingw-w64 x86-64 toolchain file")
    endif()
    if(NOT TARGET TovrasOnefile::tovras-pack)
        message(FATAL_ERROR "${where}: TovrasOnefile::tovras-pack is not visible here: call find_package(TovrasOnefile) first")
    endif()

    set(folder "")
    set(folder_files "")
    if(DEFINED arg_FOLDER)
        get_filename_component(folder "${arg_FOLDER}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
        if(NOT IS_DIRECTORY "${folder}")
            message(FATAL_ERROR "${where}: FOLDER ${folder} is not a folder")
        endif()
        # For the dependencies only; the assembly lists the folder again when it runs.
        file(GLOB_RECURSE folder_files CONFIGURE_DEPENDS FOLLOW_SYMLINKS LIST_DIRECTORIES false "${folder}/*")
    endif()
    set(files "")
    foreach(file IN LISTS arg_FILES)
        if(NOT file MATCHES "^\\$<" AND NOT IS_ABSOLUTE "${file}")
            set(file "${CMAKE_CURRENT_SOURCE_DIR}/${file}")
        endif()
        list(APPEND files "${file}")
    endforeach()

    set(name "${target}")
    if(DEFINED arg_OUTPUT_NAME)
        set(name "${arg_OUTPUT_NAME}")
    endif()
    set(output "${CMAKE_CURRENT_BINARY_DIR}/${name}.exe")
    set(work "${CMAKE_CURRENT_BINARY_DIR}/${target}.onefile")
    set(app_dir "${work}/app")
    # The target depends on this stamp, not on <name>.exe: CMake reads a
    # dependency on <dir>/app.exe as one on the target app when that
    # target's file lies in <dir> too, and the pack would never run.
    set(stamp "${work}/packed")
    set(pack "$<TARGET_FILE:TovrasOnefile::tovras-pack>")
    set(windowed_launcher "$<TARGET_PROPERTY:TovrasOnefile::tovras-pack,TOVRAS_ONEFILE_LAUNCHER>")
    set(console_launcher "$<TARGET_PROPERTY:TovrasOnefile::tovras-pack,TOVRAS_ONEFILE_CONSOLE_LAUNCHER>")
    set(assemble "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/tovras_onefile_assemble.cmake")

    set(pack_options --main "$<TARGET_FILE_NAME:${arg_MAIN}>" --output "${output}")
    # A program without CONSOLE or WINDOWED leaves the template to its
    # subsystem: the packer may take either, and the pack depends on both.
    if(arg_CONSOLE)
        set(launchers "${console_launcher}")
        list(APPEND pack_options --launcher "${console_launcher}")
    elseif(arg_WINDOWED OR NOT main_type STREQUAL "EXECUTABLE")
        set(launchers "${windowed_launcher}")
        list(APPEND pack_options --launcher "${windowed_launcher}")
    else()
        set(launchers "${windowed_launcher}" "${console_launcher}")
    endif()
    set(icon "")
    if(DEFINED arg_ICON)
        get_filename_component(icon "${arg_ICON}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
        list(APPEND pack_options --icon "${icon}")
    endif()
    # Each keyword is the option of the same name in lower case with dashes.
    foreach(keyword IN LISTS version_keywords)
        if(DEFINED arg_${keyword})
            string(TOLOWER "${keyword}" option)
            string(REPLACE "_" "-" option "${option}")
            list(APPEND pack_options "--${option}" "${arg_${keyword}}")
        endif()
    endforeach()
    if(arg_UAC_ADMIN)
        list(APPEND pack_options --uac-admin)
    endif()
    set(manifest "")
    if(DEFINED arg_MANIFEST)
        get_filename_component(manifest "${arg_MANIFEST}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
        list(APPEND pack_options --manifest "${manifest}")
    endif()
    if(arg_STRICT)
        list(APPEND pack_options --strict)
    endif()
    if(arg_CACHE)
        list(APPEND pack_options --cache)
    endif()
    if(DEFINED arg_CACHE_NAME)
        list(APPEND pack_options --cache-name "${arg_CACHE_NAME}")
    endif()
    foreach(pattern IN LISTS arg_EXCLUDE)
        list(APPEND pack_options --exclude "${pattern}")
    endforeach()
    set(runtime_dlls "")
    set(runtime_dir "")
    if(NOT arg_NO_COLLECT)
        # The compiler of the project that calls this, which built MAIN.
        if(CMAKE_CXX_COMPILER)
            list(APPEND pack_options --toolchain "${CMAKE_CXX_COMPILER}")
        elseif(CMAKE_C_COMPILER)
            list(APPEND pack_options --toolchain "${CMAKE_C_COMPILER}")
        endif()
        # Copied into a folder of their own by the assembly: the packer takes
        # from it only what the main entry needs. CMake tells them for a
        # library it builds, not for an imported one.
        get_target_property(main_imported "${arg_MAIN}" IMPORTED)
        if(NOT main_imported)
            set(runtime_dlls "$<TARGET_RUNTIME_DLLS:${arg_MAIN}>")
            set(runtime_dir "${work}/runtime")
            list(APPEND pack_options --dll-path "${runtime_dir}")
        endif()
    endif()
    if(DEFINED arg_LEVEL)
        list(APPEND pack_options --level "${arg_LEVEL}")
    else()
        # A Debug build is rebuilt often and never shipped: pack it fast.
        # Others get 19, tovras-pack's own default, spelt out because an
        # option that a generator expression leaves empty still reaches the
        # packer as an empty argument.
        list(APPEND pack_options "$<IF:$<CONFIG:Debug>,--level=3,--level=19>")
    endif()

    # The packer by its path, not its target name, so that it can never be
    # taken for a program of the cross build and run through the project's
    # CMAKE_CROSSCOMPILING_EMULATOR.
    add_custom_command(OUTPUT "${output}" "${stamp}"
        COMMAND "${CMAKE_COMMAND}" "-DAPP_DIR=${app_dir}" "-DMAIN=$<TARGET_FILE:${arg_MAIN}>"
                "-DFOLDER=${folder}" "-DFILES=${files}" "-DRUNTIME_DIR=${runtime_dir}"
                "-DRUNTIME_DLLS=${runtime_dlls}" -P "${assemble}"
        COMMAND "${pack}" ${pack_options} "${app_dir}"
        COMMAND "${CMAKE_COMMAND}" -E touch "${stamp}"
        DEPENDS "$<TARGET_FILE:${arg_MAIN}>" ${folder_files} ${files} ${runtime_dlls} ${icon} ${manifest} "${pack}"
                ${launchers}
                "${assemble}"
        COMMENT "Packing ${name}.exe"
        VERBATIM)
    add_custom_target(${target} ALL DEPENDS "${stamp}")
    get_target_property(main_imported "${arg_MAIN}" IMPORTED)
    if(NOT main_imported)
        add_dependencies(${target} "${arg_MAIN}")
    endif()
    set_target_properties(${target} PROPERTIES
        TOVRAS_ONEFILE_FILE "${output}"
        ADDITIONAL_CLEAN_FILES "${work}")
endfunction()
