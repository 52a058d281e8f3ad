// Helpers of the archive writer's tests; the reader decodes with libzstd the
// way the launcher does, with windows of up to 2^27 bytes.
#include "tests/writer/writer_test_support.h"

#include <zstd.h>

#include <algorithm>  // std::sort
#include <fstream>    // std::ifstream, std::ofstream
#include <iterator>   // std::istreambuf_iterator
#include <memory>     // std::unique_ptr
#include <random>     // std::random_device

namespace tovras_test {

// Gives the writer's tests their files, their data and a decoder. decode_archive() takes a
// resource from front to back: the signature, one zstd frame unpacked into memory, the trailer,
// and last the records, which parse_records() cuts out of the unpacked stream. The first mismatch
// stops it with a text in `error`, and entries parsed before a bad record stay in the result. A
// file that cannot be opened reads as empty, so a missing archive shows up as a missing signature.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A failed assertion returns from this helper only; the calling test goes on.
    ASSERT_TRUE(out.good()) << path;
}

std::string sample_bytes(size_t size, uint32_t seed) {
    static const std::string words = "run_code onefile archive launcher library entry window ";
    std::string bytes;
    bytes.reserve(size);
    // The state of a xorshift generator, which would stay at zero forever if it began there; seed
    // 0 begins at 1.
    uint32_t x = seed * 2654435761u + 1;
    while (bytes.size() < size) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        if (x % 3 == 0) {
            // Starts at 0 to 15 and takes 8 to 31 characters, so it ends by 46, within the 55 of
            // `words`.
            bytes += words.substr(x % 16, 8 + x % 24);
        } else {
            bytes += static_cast<char>(x >> 24);
        }
    }
    // The last run of text can overshoot by up to 30 bytes.
    bytes.resize(size);
    return bytes;
}

std::vector<std::string> files_below(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& item : std::filesystem::recursive_directory_iterator(dir))
        if (!item.is_directory()) names.push_back(std::filesystem::relative(item.path(), dir).generic_string());
    // Directory iteration has no set order; sorting lets tests compare whole lists.
    std::sort(names.begin(), names.end());
    return names;
}

namespace {

struct dctx_free {
    void operator()(ZSTD_DCtx* dctx) const { ZSTD_freeDCtx(dctx); }
};

// Little-endian: the bytes 05 01 and six zeros give 261. The caller makes sure that 8 bytes remain
// at `at`. Without the unsigned cast a byte from 0x80 up could spread its sign over the higher
// bits.
uint64_t load_u64(const std::string& bytes, size_t at) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
    return v;
}

// Splits the decompressed stream into its records.
std::string parse_records(const std::string& stream, std::vector<decoded_entry>& entries) {
    // Never passes the stream's size, so the subtractions below cannot wrap. A record named "a"
    // with 3 bytes of content takes 4 + 8 + 3 = 15 bytes, and the next name starts at 15.
    size_t at = 0;
    for (;;) {
        decoded_entry entry;
        entry.name_offset = at;
        for (;;) {
            if (stream.size() - at < 2) return "the stream ends inside a name";
            const auto unit = static_cast<char16_t>(static_cast<unsigned char>(stream[at]) |
                                                    (static_cast<unsigned char>(stream[at + 1]) << 8));
            at += 2;
            if (unit == 0) break;
            entry.name.push_back(unit);
        }
        // A lone zero unit carries no size field, so this test comes before the size is read.
        if (entry.name.empty()) break;  // the end marker
        if (stream.size() - at < 8) return "the stream ends inside a size";
        const uint64_t size = load_u64(stream, at);
        at += 8;
        // Compared by subtraction, since at + size could overflow with a huge size.
        if (stream.size() - at < size) return "the stream ends inside a content";
        entry.content = stream.substr(at, size);
        at += size;
        entries.push_back(std::move(entry));
    }
    if (at != stream.size()) return std::to_string(stream.size() - at) + " bytes follow the end marker";
    return "";
}

}  // namespace

decoded_archive decode_archive(const std::string& resource) {
    decoded_archive archive;
    // A resource shorter than 3 bytes fails here too, which keeps the size - 3 below from
    // wrapping.
    if (resource.compare(0, 3, "JOR") != 0) {
        archive.error = "no signature";
        return archive;
    }
    const std::unique_ptr<ZSTD_DCtx, dctx_free> dctx(ZSTD_createDCtx());
    ZSTD_DCtx_setParameter(dctx.get(), ZSTD_d_windowLogMax, 27);
    std::string stream;
    std::vector<char> window(ZSTD_DStreamOutSize());
    ZSTD_inBuffer in{resource.data() + 3, resource.size() - 3, 0};
    for (;;) {
        ZSTD_outBuffer out{window.data(), window.size(), 0};
        const size_t left = ZSTD_decompressStream(dctx.get(), &out, &in);
        if (ZSTD_isError(left)) {
            archive.error = std::string("zstd: ") + ZSTD_getErrorName(left);
            return archive;
        }
        stream.append(window.data(), out.pos);
        if (left == 0) break;  // the frame is complete
        // Used-up input alone does not prove a cut frame, as zstd may still hold output; a call
        // that also yields nothing does.
        if (in.pos == in.size && out.pos == 0) {
            archive.error = "the frame is cut short";
            return archive;
        }
    }
    // zstd stops reading at the frame's end, so this is the frame's length.
    archive.frame_size = in.pos;
    // 18 is the 3 signature bytes plus the 15 of the trailer.
    if (resource.size() != archive.frame_size + 18) {
        archive.error = std::to_string(resource.size() - 3 - archive.frame_size) + " bytes follow the frame, not 15";
        return archive;
    }
    const size_t trailer = 3 + archive.frame_size;
    if (resource.compare(trailer, 7, std::string(7, '\0')) != 0) {
        archive.error = "the trailer does not begin with 7 zero bytes";
        return archive;
    }
    // Handed over as read; comparing it with the resource's size is left to the caller.
    archive.trailer_value = load_u64(resource, trailer + 7);
    archive.error = parse_records(stream, archive.entries);
    return archive;
}

void scratch_test::SetUp() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    // Parameterized tests have slashes in their names, which would make nested directories.
    for (char& c : name)
        if (c == '/') c = '_';
    const std::string unique = std::to_string(std::random_device()());
    dir = std::filesystem::temp_directory_path() / ("tovras_writer_test_" + unique + "_" + name);
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
}

void scratch_test::TearDown() { std::filesystem::remove_all(dir); }

}  // namespace tovras_test
