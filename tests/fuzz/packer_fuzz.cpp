// Fuzzing the packer's readers, the files that users download or are given
// (--list, --verify, --extract, --launcher, --icon, --main): the first byte
// picks the reader (packer_readers.cpp), the rest is the file. A read may
// fail in any way it reports; it must never read or write out of bounds,
// overflow, hang or leak.
#include <cstddef>
#include <cstdint>

#include <zstd.h>

#include "tests/fuzz/packer_readers.h"

namespace {

// One decoder for the whole process, reset for each read: a new one per
// input would allocate its 128 MiB window every time.
ZSTD_DStream* shared_stream;

}  // namespace

// The program is linked with --wrap for both: the archive reader creates
// and frees its decoder as it does in a run, and gets the shared one.
extern "C" ZSTD_DStream* __real_ZSTD_createDStream();
extern "C" size_t __real_ZSTD_freeDStream(ZSTD_DStream* stream);

extern "C" ZSTD_DStream* __wrap_ZSTD_createDStream() {
    if (!shared_stream) shared_stream = __real_ZSTD_createDStream();
    if (shared_stream) ZSTD_DCtx_reset(shared_stream, ZSTD_reset_session_and_parameters);
    return shared_stream;
}

extern "C" size_t __wrap_ZSTD_freeDStream(ZSTD_DStream* stream) {
    return stream == shared_stream ? 0 : __real_ZSTD_freeDStream(stream);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tovras_fuzz;
    if (size == 0) return 0;
    const fuzzed_reader* reader = &fuzzed_readers[data[0] % fuzzed_reader_count];
    for (size_t i = 0; i < fuzzed_reader_count; ++i)
        if (fuzzed_readers[i].tag == static_cast<char>(data[0])) reader = &fuzzed_readers[i];
    reader->read(data + 1, size - 1);
    return 0;
}
