# The launcher's logic, layer by layer, bottom first: the one list that the
# host build, the Windows build, the fuzzer and the stress test all use.
# Each layer may include only the layers before it (scripts/check_layers.sh).
# Set tovras_root before including this file.
set(TOVRAS_REMOVAL_SOURCES
    "${tovras_root}/removal/remove_tree.cpp")
set(TOVRAS_STATE_SOURCES
    "${tovras_root}/state/failures.cpp"
    "${tovras_root}/state/launcher_state.cpp")
set(TOVRAS_PATHS_SOURCES
    "${tovras_root}/paths/bounded_text.cpp"
    "${tovras_root}/paths/canonical_path.cpp"
    "${tovras_root}/paths/environment.cpp"
    "${tovras_root}/paths/path_template.cpp"
    "${tovras_root}/paths/temp_folder.cpp")
set(TOVRAS_PAYLOAD_SOURCES
    "${tovras_root}/payload/cache_record.cpp"
    "${tovras_root}/payload/directories.cpp"
    "${tovras_root}/payload/entries.cpp"
    "${tovras_root}/payload/extraction.cpp"
    "${tovras_root}/payload/image_record.cpp"
    "${tovras_root}/payload/payload_state.cpp"
    "${tovras_root}/payload/program_record.cpp"
    "${tovras_root}/payload/seal.cpp"
    "${tovras_root}/payload/signature.cpp"
    "${tovras_root}/payload/stream_reader.cpp")
# The seal check's XXH64 is zstd's own copy (the one the Windows decoder
# compiles), inlined. Its header and the one it includes are copied onto the
# include path alone, so that nothing else of zstd's source shadows the
# host's own zstd.h.
set(TOVRAS_ZSTD_SOURCE "${tovras_root}/.deps/zstd" CACHE PATH "zstd source tree (Debian's source package)")
if(NOT EXISTS "${TOVRAS_ZSTD_SOURCE}/lib/common/xxhash.h")
    message(FATAL_ERROR "No zstd source at ${TOVRAS_ZSTD_SOURCE}: run scripts/setup.sh first")
endif()
configure_file("${TOVRAS_ZSTD_SOURCE}/lib/common/xxhash.h" "${CMAKE_BINARY_DIR}/zstd_xxhash/zstd_xxhash.h" COPYONLY)
configure_file("${TOVRAS_ZSTD_SOURCE}/lib/common/zstd_deps.h" "${CMAKE_BINARY_DIR}/zstd_xxhash/zstd_deps.h" COPYONLY)
set(TOVRAS_XXHASH_INCLUDE_DIR "${CMAKE_BINARY_DIR}/zstd_xxhash")
set(TOVRAS_CONTROL_SOURCES
    "${tovras_root}/launcher/cache/cache_index.cpp"
    "${tovras_root}/launcher/cache/cache_names.cpp"
    "${tovras_root}/launcher/cache/cache_place.cpp"
    "${tovras_root}/launcher/cache/cache_run.cpp"
    "${tovras_root}/launcher/cache/cache_sweep.cpp"
    "${tovras_root}/launcher/application.cpp"
    "${tovras_root}/launcher/child.cpp"
    "${tovras_root}/launcher/command_line.cpp"
    "${tovras_root}/launcher/control_state.cpp"
    "${tovras_root}/launcher/cleanup.cpp"
    "${tovras_root}/launcher/job.cpp"
    "${tovras_root}/launcher/per_run.cpp"
    "${tovras_root}/launcher/private_folder.cpp"
    "${tovras_root}/launcher/program_line.cpp"
    "${tovras_root}/launcher/reaper.cpp"
    "${tovras_root}/launcher/roles.cpp"
    "${tovras_root}/launcher/run_sequence.cpp"
    "${tovras_root}/launcher/target_directory.cpp")
set(TOVRAS_LOGIC_SOURCES
    ${TOVRAS_REMOVAL_SOURCES} ${TOVRAS_STATE_SOURCES} ${TOVRAS_PATHS_SOURCES} ${TOVRAS_PAYLOAD_SOURCES}
    ${TOVRAS_CONTROL_SOURCES})

set(TOVRAS_FAKE_PLATFORM_SOURCES
    "${tovras_root}/platform/fake/console.cpp"
    "${tovras_root}/platform/fake/crt.cpp"
    "${tovras_root}/platform/fake/desktop.cpp"
    "${tovras_root}/platform/fake/environment.cpp"
    "${tovras_root}/platform/extended_path.cpp"
    "${tovras_root}/platform/path_text.cpp"
    "${tovras_root}/platform/sid_text.cpp"
    "${tovras_root}/platform/fake/files.cpp"
    "${tovras_root}/platform/fake/examination.cpp"
    "${tovras_root}/platform/fake/jobs.cpp"
    "${tovras_root}/platform/fake/libraries.cpp"
    "${tovras_root}/platform/fake/open_entries.cpp"
    "${tovras_root}/platform/fake/processes.cpp"
    "${tovras_root}/platform/fake/resources.cpp"
    "${tovras_root}/platform/fake/security.cpp"
    "${tovras_root}/platform/fake/shell.cpp"
    "${tovras_root}/platform/fake/sync.cpp"
    "${tovras_root}/platform/fake/system.cpp"
    "${tovras_root}/platform/fake/world.cpp"
    "${tovras_root}/platform/fake/world_listing.cpp"
    "${tovras_root}/platform/fake/world_names.cpp")
set(TOVRAS_WIN32_PLATFORM_SOURCES
    "${tovras_root}/platform/win32/console.cpp"
    "${tovras_root}/platform/win32/desktop.cpp"
    "${tovras_root}/platform/win32/crt.cpp"
    "${tovras_root}/platform/win32/environment.cpp"
    "${tovras_root}/platform/extended_path.cpp"
    "${tovras_root}/platform/path_text.cpp"
    "${tovras_root}/platform/sid_text.cpp"
    "${tovras_root}/platform/win32/files.cpp"
    "${tovras_root}/platform/win32/examination.cpp"
    "${tovras_root}/platform/win32/jobs.cpp"
    "${tovras_root}/platform/win32/libraries.cpp"
    "${tovras_root}/platform/win32/open_entries.cpp"
    "${tovras_root}/platform/win32/processes.cpp"
    "${tovras_root}/platform/win32/resources.cpp"
    "${tovras_root}/platform/win32/security.cpp"
    "${tovras_root}/platform/win32/security_calls.cpp"
    "${tovras_root}/platform/win32/shell.cpp"
    "${tovras_root}/platform/win32/sync.cpp"
    "${tovras_root}/platform/win32/system.cpp")

# tovras_add_logic_layers(PREFIX PLATFORM_TARGET ZSTD_TARGET): one static
# library per layer, PREFIX_removal, PREFIX_state, PREFIX_paths,
# PREFIX_payload and PREFIX_control, each linking only the layers below it
# (the removal walk needs the platform alone; the decoder and the seal's
# hash are the payload's, so zstd comes in with the payload layer); PREFIX_control
# stands for the whole. Each layer takes TOVRAS_PRODUCT_WARNINGS (-Werror
# where the build sets it).
function(tovras_add_logic_layers prefix platform_target zstd_target)
    add_library(${prefix}_removal STATIC ${TOVRAS_REMOVAL_SOURCES})
    target_compile_options(${prefix}_removal PRIVATE ${TOVRAS_PRODUCT_WARNINGS})
    target_include_directories(${prefix}_removal PUBLIC "${tovras_root}")
    target_link_libraries(${prefix}_removal PUBLIC ${platform_target})
    set(below ${prefix}_removal)
    foreach(layer STATE PATHS PAYLOAD CONTROL)
        string(TOLOWER ${layer} name)
        add_library(${prefix}_${name} STATIC ${TOVRAS_${layer}_SOURCES})
        target_include_directories(${prefix}_${name} PUBLIC "${tovras_root}")
        target_compile_options(${prefix}_${name} PRIVATE ${TOVRAS_PRODUCT_WARNINGS})
        target_link_libraries(${prefix}_${name} PUBLIC ${below})
        if(layer STREQUAL "PAYLOAD")
            target_include_directories(${prefix}_${name} SYSTEM PRIVATE "${TOVRAS_XXHASH_INCLUDE_DIR}")
            target_link_libraries(${prefix}_${name} PUBLIC ${zstd_target})
        endif()
        set(below ${prefix}_${name})
    endforeach()
endfunction()
