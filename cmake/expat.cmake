# A static expat for the Windows build of the packer, compiled from Debian's
# expat source that scripts/setup.sh fetched into TOVRAS_EXPAT_SOURCE, with
# the features Debian's own libexpat has (namespaces, DTDs, 1024 bytes of
# context), so that both builds read a manifest alike.
set(TOVRAS_EXPAT_SOURCE "${PROJECT_SOURCE_DIR}/.deps/expat" CACHE PATH "expat source tree (Debian's source package)")
set(tovras_expat_lib "${TOVRAS_EXPAT_SOURCE}/expat/lib")
if(NOT EXISTS "${tovras_expat_lib}/expat.h")
    message(FATAL_ERROR "No expat source at ${TOVRAS_EXPAT_SOURCE}: run scripts/setup.sh first")
endif()
# Its configuration header, as Debian's build writes it, for x86-64 Windows.
file(CONFIGURE OUTPUT "${CMAKE_BINARY_DIR}/expat_config/expat_config.h" CONTENT
"#ifndef EXPAT_CONFIG_H
#define EXPAT_CONFIG_H 1
#define BYTEORDER 1234
#define HAVE_INTTYPES_H 1
#define HAVE_MEMORY_H 1
#define HAVE_STDINT_H 1
#define HAVE_STDLIB_H 1
#define HAVE_STRING_H 1
#define HAVE_SYS_STAT_H 1
#define HAVE_SYS_TYPES_H 1
#define STDC_HEADERS 1
#define PACKAGE \"expat\"
#define XML_CONTEXT_BYTES 1024
#define XML_DTD 1
#define XML_NS 1
#endif
" @ONLY)
add_library(expat_static STATIC
    "${tovras_expat_lib}/xmlparse.c"
    "${tovras_expat_lib}/xmlrole.c"
    "${tovras_expat_lib}/xmltok.c")
target_include_directories(expat_static PRIVATE "${CMAKE_BINARY_DIR}/expat_config")
target_include_directories(expat_static SYSTEM PUBLIC "${tovras_expat_lib}")
target_compile_definitions(expat_static PUBLIC XML_STATIC)
# Its one warning under mingw-w64 is a debug print of a ptrdiff_t with %d.
target_compile_options(expat_static PRIVATE -O2 -Wno-format)
