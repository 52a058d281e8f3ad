# What `cmake --install` puts under the prefix: the host tools, the templates
# they embed archives into, and the CMake package through which a mingw-w64
# project packs its DLLs (find_package(TovrasOnefile)).
#   bin/tovras-pack, bin/tovras-archive
#   share/tovras/tovras-launcher.exe           the windowed template, tovras-pack's default
#   share/tovras/tovras-launcher-console.exe   the console template (tovras-pack --console)
#   lib/cmake/TovrasOnefile/                   the package config, its version and the function
# The layout is fixed: tovras-pack finds the templates at ../share/tovras.
if(NOT TARGET tovras-pack)
    return()
endif()
include(CMakePackageConfigHelpers)

set(TOVRAS_INSTALL_BINDIR bin)
set(TOVRAS_INSTALL_DATADIR share/tovras)
set(TOVRAS_INSTALL_CMAKEDIR lib/cmake/TovrasOnefile)

install(TARGETS tovras-pack RUNTIME DESTINATION ${TOVRAS_INSTALL_BINDIR})
if(TARGET tovras-archive)
    install(TARGETS tovras-archive RUNTIME DESTINATION ${TOVRAS_INSTALL_BINDIR})
endif()
# Made by the Windows sub-build, so a file rather than a target of this build.
install(FILES "${TOVRAS_WINDOWS_DIR}/tovras-launcher.exe" "${TOVRAS_WINDOWS_DIR}/tovras-launcher-console.exe"
    DESTINATION ${TOVRAS_INSTALL_DATADIR})

set(tovras_package_dir "${PROJECT_BINARY_DIR}/package")
# The config finds everything relative to its own place: the prefix can move.
configure_package_config_file(
    "${PROJECT_SOURCE_DIR}/cmake/package/TovrasOnefileConfig.cmake.in"
    "${tovras_package_dir}/TovrasOnefileConfig.cmake"
    INSTALL_DESTINATION ${TOVRAS_INSTALL_CMAKEDIR}
    PATH_VARS TOVRAS_INSTALL_BINDIR TOVRAS_INSTALL_DATADIR)
# The package holds programs of the build machine and a template for x86-64
# Windows, nothing that a consumer links: no check of the consumer's
# pointer size (the function itself refuses a project that is not for x86-64 Windows).
write_basic_package_version_file("${tovras_package_dir}/TovrasOnefileConfigVersion.cmake"
    VERSION ${PROJECT_VERSION}
    COMPATIBILITY SameMinorVersion
    ARCH_INDEPENDENT)
install(FILES
    "${tovras_package_dir}/TovrasOnefileConfig.cmake"
    "${tovras_package_dir}/TovrasOnefileConfigVersion.cmake"
    "${PROJECT_SOURCE_DIR}/cmake/package/tovras_add_onefile.cmake"
    "${PROJECT_SOURCE_DIR}/cmake/package/tovras_onefile_assemble.cmake"
    DESTINATION ${TOVRAS_INSTALL_CMAKEDIR})
