# The host build: logic on the fake world, unit tests, host tools, and the
# Windows sub-build.
include(ExternalProject)
include(GoogleTest)
enable_testing()

find_package(PkgConfig REQUIRED)
pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET libzstd)
find_package(GTest REQUIRED)
find_package(Threads REQUIRED)

add_compile_options(-Wall -Wextra)
# Warnings are errors in the product's own targets (the launcher's layers,
# the archive, PE and packer libraries and their programs); the tests and
# third-party sources (zstd's) only warn.
set(TOVRAS_PRODUCT_WARNINGS -Werror)

add_library(tovras_fake_platform STATIC ${TOVRAS_FAKE_PLATFORM_SOURCES})
target_include_directories(tovras_fake_platform PUBLIC "${PROJECT_SOURCE_DIR}")
target_link_libraries(tovras_fake_platform PUBLIC Threads::Threads)

# The logic's layers on the fake world; tovras_logic is the whole of them.
tovras_add_logic_layers(tovras_logic tovras_fake_platform PkgConfig::ZSTD)
add_library(tovras_logic ALIAS tovras_logic_control)

# The tests' support library: files, scratch folders, archives made by hand,
# the launcher's state reset.
add_subdirectory(tests/support)

file(GLOB tovras_unit_test_sources CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/tests/unit/*.cpp")
add_executable(unit_tests ${tovras_unit_test_sources})
target_link_libraries(unit_tests PRIVATE tovras_logic tovras_test_support_launcher tovras_test_decoder_calls
                                         GTest::gtest_main GTest::gmock)
gtest_discover_tests(unit_tests DISCOVERY_TIMEOUT 30 PROPERTIES LABELS unit)

# The host libraries and tools, each after what it links: the archive and
# PE libraries stand alone, the packer takes both. A plain variable: it
# hides what an older build folder cached under the name.
set(TOVRAS_HOST_COMPONENTS archive pe packer)
foreach(component ${TOVRAS_HOST_COMPONENTS})
    if(EXISTS "${PROJECT_SOURCE_DIR}/${component}/CMakeLists.txt")
        add_subdirectory(${component})
    endif()
endforeach()

# The unit, archive, PE and packer suites once more, under the address, leak
# and undefined-behaviour sanitizers; after the libraries, whose targets the
# copies are read from.
add_subdirectory(tests/sanitized)

# The Windows programs, built by the same tree with the mingw-w64 toolchain.
set(TOVRAS_WINDOWS_DIR "${CMAKE_BINARY_DIR}/windows")
ExternalProject_Add(windows_build
    SOURCE_DIR "${PROJECT_SOURCE_DIR}"
    BINARY_DIR "${TOVRAS_WINDOWS_DIR}"
    CMAKE_ARGS
        "-DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/mingw-w64-x86_64.cmake"
        "-DCMAKE_BUILD_TYPE=Release"
    INSTALL_COMMAND ""
    BUILD_ALWAYS TRUE
    USES_TERMINAL_BUILD FALSE)

# The packer finds its templates, windowed and console, beside itself.
if(TARGET tovras-pack)
    add_custom_target(tovras_template ALL
        COMMAND "${CMAKE_COMMAND}" -E copy_if_different "${TOVRAS_WINDOWS_DIR}/tovras-launcher.exe"
                "$<TARGET_FILE_DIR:tovras-pack>/tovras-launcher.exe"
        COMMAND "${CMAKE_COMMAND}" -E copy_if_different "${TOVRAS_WINDOWS_DIR}/tovras-launcher-console.exe"
                "$<TARGET_FILE_DIR:tovras-pack>/tovras-launcher-console.exe"
        COMMENT "Placing the template launchers beside tovras-pack")
    add_dependencies(tovras_template windows_build tovras-pack)
endif()

add_subdirectory(tests/wine)
add_subdirectory(tests/stress)
add_subdirectory(tests/package)
include(cmake/install.cmake)

# Every include runs down the layers (scripts/check_layers.sh says which).
add_test(NAME include_layers COMMAND bash "${PROJECT_SOURCE_DIR}/scripts/check_layers.sh")
set_tests_properties(include_layers PROPERTIES LABELS layout)
