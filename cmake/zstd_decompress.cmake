# A static, decompression-only libzstd for the Windows build, compiled from
# Debian's zstd source that scripts/setup.sh fetched into TOVRAS_ZSTD_SOURCE.
set(TOVRAS_ZSTD_SOURCE "${PROJECT_SOURCE_DIR}/.deps/zstd" CACHE PATH "zstd source tree (Debian's source package)")
if(NOT EXISTS "${TOVRAS_ZSTD_SOURCE}/lib/zstd.h")
    message(FATAL_ERROR "No zstd source at ${TOVRAS_ZSTD_SOURCE}: run scripts/setup.sh first")
endif()
file(GLOB tovras_zstd_sources
    "${TOVRAS_ZSTD_SOURCE}/lib/common/*.c"
    "${TOVRAS_ZSTD_SOURCE}/lib/decompress/*.c")
add_library(zstd_decompress STATIC ${tovras_zstd_sources})
target_include_directories(zstd_decompress SYSTEM PUBLIC "${TOVRAS_ZSTD_SOURCE}/lib")
target_compile_definitions(zstd_decompress
    PRIVATE ZSTD_DISABLE_ASM ZSTD_LEGACY_SUPPORT=0
    PUBLIC XXH_NAMESPACE=ZSTD_)
target_compile_options(zstd_decompress PRIVATE -O2)
