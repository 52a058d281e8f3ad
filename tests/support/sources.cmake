# The tests' support library, part by part: the one list that the host
# build, the fuzzer and the stress test use, each compiling what it needs
# with its own flags. Set tovras_root before including this file.

# Files and sample contents: no test framework, so host programs of the
# tests (the fuzzer's seeds) may take them.
set(TOVRAS_TEST_FILE_SOURCES
    "${tovras_root}/tests/support/files.cpp")
# Scratch folders per test (GoogleTest) and host programs run from the tests.
set(TOVRAS_TEST_HOST_SOURCES
    "${tovras_root}/tests/support/host_program.cpp"
    "${tovras_root}/tests/support/scratch.cpp")
# Archive resources made by hand and read back: zstd only.
set(TOVRAS_TEST_ARCHIVE_SOURCES
    "${tovras_root}/tests/support/archive_builder.cpp"
    "${tovras_root}/tests/support/archive_decoder.cpp")
# The launcher's state reset and its payload steps: compiled with the
# launcher's logic, by whoever compiles that.
set(TOVRAS_TEST_LAUNCHER_SOURCES
    "${tovras_root}/tests/support/launcher_reset.cpp"
    "${tovras_root}/tests/support/payload_steps.cpp")
# The count of the launcher's decoder calls; needs --wrap=ZSTD_decompressStream.
set(TOVRAS_TEST_DECODER_CALLS_SOURCES
    "${tovras_root}/tests/support/decoder_calls.cpp")
