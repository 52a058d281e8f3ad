# A static libzstd with compression and worker threads, for the Windows
# build of the packer, from the same Debian source as the launcher's
# decompression-only library.
file(GLOB tovras_zstd_full_sources
    "${TOVRAS_ZSTD_SOURCE}/lib/common/*.c"
    "${TOVRAS_ZSTD_SOURCE}/lib/compress/*.c"
    "${TOVRAS_ZSTD_SOURCE}/lib/decompress/*.c")
add_library(zstd_full STATIC ${tovras_zstd_full_sources})
target_include_directories(zstd_full SYSTEM PUBLIC "${TOVRAS_ZSTD_SOURCE}/lib")
target_compile_definitions(zstd_full
    PRIVATE ZSTD_DISABLE_ASM ZSTD_LEGACY_SUPPORT=0 ZSTD_MULTITHREAD
    PUBLIC XXH_NAMESPACE=ZSTD_)
target_compile_options(zstd_full PRIVATE -O2)
find_package(Threads REQUIRED)
target_link_libraries(zstd_full PUBLIC Threads::Threads)
