# The Windows build: the template launcher tovras-launcher.exe, a GUI
# program that imports only system DLLs, and the Windows-side test programs.
enable_language(RC)
include(cmake/zstd_decompress.cmake)

add_compile_options(-Wall -Wextra)
# Builds are reproducible: no link time stamp.
add_link_options(-static -Wl,--no-insert-timestamp)

file(GLOB tovras_win32_sources CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/platform/win32/*.cpp")
list(FILTER tovras_win32_sources EXCLUDE REGEX "/entry\\.cpp$")

add_library(tovras_launcher_core STATIC ${TOVRAS_LOGIC_SOURCES} ${tovras_win32_sources})
target_include_directories(tovras_launcher_core PUBLIC "${PROJECT_SOURCE_DIR}")
target_compile_options(tovras_launcher_core PRIVATE -municode -fno-exceptions -fno-rtti)
target_link_libraries(tovras_launcher_core PUBLIC zstd_decompress shell32 psapi)

set(TOVRAS_RESOURCES "${PROJECT_SOURCE_DIR}/resources")

# tovras_add_launcher(NAME [ARCHIVE file]): the launcher, carrying its
# manifest and icon, and for the tests an archive as RT_RCDATA 27.
function(tovras_add_launcher name)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "ARCHIVE" "")
    set(rc_sources)
    if(EXISTS "${TOVRAS_RESOURCES}/launcher.rc")
        list(APPEND rc_sources "${TOVRAS_RESOURCES}/launcher.rc")
        set_source_files_properties("${TOVRAS_RESOURCES}/launcher.rc" PROPERTIES
            OBJECT_DEPENDS "${TOVRAS_RESOURCES}/tovras.manifest;${TOVRAS_RESOURCES}/tovras.ico")
    endif()
    if(arg_ARCHIVE)
        set(ARCHIVE_FILE "${arg_ARCHIVE}")
        set(archive_rc "${CMAKE_CURRENT_BINARY_DIR}/${name}-archive.rc")
        configure_file("${TOVRAS_RESOURCES}/archive.rc.in" "${archive_rc}" @ONLY)
        set_source_files_properties("${archive_rc}" PROPERTIES OBJECT_DEPENDS "${arg_ARCHIVE}")
        list(APPEND rc_sources "${archive_rc}")
    endif()
    add_executable(${name} WIN32 "${PROJECT_SOURCE_DIR}/platform/win32/entry.cpp" ${rc_sources})
    target_compile_options(${name} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-municode -fno-exceptions -fno-rtti>)
    target_include_directories(${name} PRIVATE "${TOVRAS_RESOURCES}")
    target_link_libraries(${name} PRIVATE tovras_launcher_core)
    # Stripped, so that the packer finds room for one more section header.
    target_link_options(${name} PRIVATE -mwindows -municode -s)
    set_target_properties(${name} PROPERTIES OUTPUT_NAME ${name})
endfunction()

tovras_add_launcher(tovras-launcher)

foreach(component tests/harness tests/fixtures)
    if(EXISTS "${PROJECT_SOURCE_DIR}/${component}/CMakeLists.txt")
        add_subdirectory(${component})
    endif()
endforeach()
