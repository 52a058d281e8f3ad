# The Windows build: the template launchers tovras-launcher.exe (a GUI
# program) and tovras-launcher-console.exe (a console program), both
# importing only KERNEL32 and msvcrt, and the
# Windows-side test programs.
enable_language(RC)
include(cmake/zstd_decompress.cmake)

add_compile_options(-Wall -Wextra)
# Warnings are errors in the product's own targets (the launcher's layers,
# the archive, PE and packer libraries and their programs); the tests and
# third-party sources (zstd's) only warn.
set(TOVRAS_PRODUCT_WARNINGS -Werror)
# Builds are reproducible: no link time stamp.
add_link_options(-static -Wl,--no-insert-timestamp)

add_library(tovras_win32_platform STATIC ${TOVRAS_WIN32_PLATFORM_SOURCES})
target_include_directories(tovras_win32_platform PUBLIC "${PROJECT_SOURCE_DIR}")
target_compile_options(tovras_win32_platform PRIVATE ${TOVRAS_PRODUCT_WARNINGS})

# The logic's layers on the real Windows side; the launcher links the whole.
tovras_add_logic_layers(tovras_launcher tovras_win32_platform zstd_decompress)
# The launcher has no exceptions and no run-time type information.
set(tovras_launcher_layers tovras_win32_platform tovras_launcher_removal tovras_launcher_state
    tovras_launcher_paths tovras_launcher_payload tovras_launcher_control)
foreach(layer ${tovras_launcher_layers})
    target_compile_options(${layer} PRIVATE -municode -fno-exceptions -fno-rtti)
endforeach()

set(TOVRAS_RESOURCES "${PROJECT_SOURCE_DIR}/resources")

# The entry points (wWinMain for the windowed template, wmain for the
# console one) and the templates' resources (manifest and icon), as objects
# that every launcher of the build links, and that the tests link with an
# archive of their own (make-test-launcher.sh below).
add_library(tovras_launcher_entry OBJECT "${PROJECT_SOURCE_DIR}/launcher/entry/wwinmain.cpp")
add_library(tovras_launcher_console_entry OBJECT "${PROJECT_SOURCE_DIR}/launcher/entry/wmain.cpp")
foreach(entry tovras_launcher_entry tovras_launcher_console_entry)
    target_include_directories(${entry} PRIVATE "${PROJECT_SOURCE_DIR}")
    target_compile_options(${entry} PRIVATE -municode -fno-exceptions -fno-rtti ${TOVRAS_PRODUCT_WARNINGS})
endforeach()
add_library(tovras_launcher_resources OBJECT "${TOVRAS_RESOURCES}/launcher.rc")
target_include_directories(tovras_launcher_resources PRIVATE "${TOVRAS_RESOURCES}")
set_source_files_properties("${TOVRAS_RESOURCES}/launcher.rc" PROPERTIES
    OBJECT_DEPENDS "${TOVRAS_RESOURCES}/tovras.manifest;${TOVRAS_RESOURCES}/tovras.ico")

# Sections aligned in the file as in memory: the loader maps a packed exe's
# pages rather than reading its whole image (the archive with it).
set(TOVRAS_LAUNCHER_LINK_OPTIONS -mwindows -municode -s -Wl,--file-alignment,4096)
set(TOVRAS_CONSOLE_LAUNCHER_LINK_OPTIONS -mconsole -municode -s -Wl,--file-alignment,4096)

# tovras_add_launcher(NAME [CONSOLE] [ARCHIVE file]): a launcher with its
# manifest and icon and, for the tests, an archive as RT_RCDATA 27; a GUI
# program, or with CONSOLE a console program entered through wmain.
function(tovras_add_launcher name)
    cmake_parse_arguments(PARSE_ARGV 1 arg "CONSOLE" "ARCHIVE" "")
    if(arg_CONSOLE)
        set(entry tovras_launcher_console_entry)
        set(subsystem "")
        set(link_options ${TOVRAS_CONSOLE_LAUNCHER_LINK_OPTIONS})
    else()
        set(entry tovras_launcher_entry)
        set(subsystem WIN32)
        set(link_options ${TOVRAS_LAUNCHER_LINK_OPTIONS})
    endif()
    set(archive_sources)
    if(arg_ARCHIVE)
        set(ARCHIVE_FILE "${arg_ARCHIVE}")
        set(archive_rc "${CMAKE_CURRENT_BINARY_DIR}/${name}-archive.rc")
        configure_file("${TOVRAS_RESOURCES}/archive.rc.in" "${archive_rc}" @ONLY)
        set_source_files_properties("${archive_rc}" PROPERTIES OBJECT_DEPENDS "${arg_ARCHIVE}")
        list(APPEND archive_sources "${archive_rc}")
    endif()
    add_executable(${name} ${subsystem} $<TARGET_OBJECTS:${entry}> $<TARGET_OBJECTS:tovras_launcher_resources>
        ${archive_sources})
    target_link_libraries(${name} PRIVATE tovras_launcher_control)
    # Stripped, so that the packer finds room for one more section header.
    target_link_options(${name} PRIVATE ${link_options})
endfunction()

tovras_add_launcher(tovras-launcher)
tovras_add_launcher(tovras-launcher-console CONSOLE)

add_subdirectory(tests/harness)
add_subdirectory(tests/fixtures)
add_subdirectory(examples)

# The host tools and their libraries, for Windows too; tovras-pack.exe sits
# beside the template that it embeds archives into by default.
include(cmake/zstd_full.cmake)
set(TOVRAS_ZSTD_TARGET zstd_full)
include(cmake/expat.cmake)
set(TOVRAS_EXPAT_TARGET expat_static)
add_subdirectory(archive)
add_subdirectory(pe)
add_subdirectory(packer)
set_target_properties(tovras-pack PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}")

# make-test-launcher.sh ARCHIVE OUTPUT.exe [SEAL [CACHE_RECORD]]: links a
# launcher that carries the given archive (and seal, and cache record; an
# empty SEAL for none), placed by windres at link time, for the integration
# tests and the benchmarks.
string(JOIN " " tovras_launcher_link_words ${TOVRAS_LAUNCHER_LINK_OPTIONS})
file(GENERATE OUTPUT "${CMAKE_BINARY_DIR}/make-test-launcher.sh" CONTENT
"#!/bin/sh
# Generated by the Windows build: links a launcher carrying ARCHIVE as RT_RCDATA 27
# and, when given, SEAL as RT_RCDATA 28 (none when it is empty) and
# CACHE_RECORD as RT_RCDATA 29.
set -eu
[ $# -ge 2 ] && [ $# -le 4 ] ||
    { echo 'usage: make-test-launcher.sh ARCHIVE OUTPUT.exe [SEAL [CACHE_RECORD]]' >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf \"$work\"' EXIT
sed \"s|@ARCHIVE_FILE@|$1|\" '${TOVRAS_RESOURCES}/archive.rc.in' > \"$work/archive.rc\"
[ $# -lt 3 ] || [ -z \"$3\" ] || printf '28 RCDATA \"%s\"\\n' \"$3\" >> \"$work/archive.rc\"
[ $# -lt 4 ] || printf '29 RCDATA \"%s\"\\n' \"$4\" >> \"$work/archive.rc\"
'${CMAKE_RC_COMPILER}' -O coff -i \"$work/archive.rc\" -o \"$work/archive.o\"
'${CMAKE_CXX_COMPILER}' -static -Wl,--no-insert-timestamp ${tovras_launcher_link_words} -o \"$2\" \\
    $<JOIN:$<TARGET_OBJECTS:tovras_launcher_entry>, > $<JOIN:$<TARGET_OBJECTS:tovras_launcher_resources>, > \\
    \"$work/archive.o\" '$<TARGET_FILE:tovras_launcher_control>' '$<TARGET_FILE:tovras_launcher_payload>' \\
    '$<TARGET_FILE:tovras_launcher_paths>' '$<TARGET_FILE:tovras_launcher_state>' \\
    '$<TARGET_FILE:tovras_launcher_removal>' '$<TARGET_FILE:tovras_win32_platform>' '$<TARGET_FILE:zstd_decompress>'
" FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
