// A reader of whole archive resources for the tests.
#include "tests/support/archive_decoder.h"

#include <zstd.h>

#include <memory>  // std::unique_ptr

#include "payload/archive_format.h"

namespace tovras_test {

namespace {

// Takes a resource apart from front to back: decode_archive checks the signature, decompresses the
// frame into one string, checks the bytes behind the frame, and hands the string to parse_records.
// The order matters, because the frame's length is known only when the decoder has finished, and
// the trailer's place follows from it. The first fault ends the work with a text in `error`, and
// the fields filled by then stay filled. The decoder is held by a smart pointer, so each early
// return frees it.
struct dctx_free {
    void operator()(ZSTD_DCtx* dctx) const { ZSTD_freeDCtx(dctx); }
};

// Reads from the highest byte down, so 05 01 and six zeros give 261. The caller must have checked
// that 8 bytes are there.
uint64_t load_u64(const std::string& bytes, size_t at) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
    return v;
}

// Splits the decompressed stream into its records.
std::string parse_records(const std::string& stream, std::vector<decoded_entry>& entries) {
    size_t at = 0;
    for (;;) {
        decoded_entry entry;
        entry.name_offset = at;
        for (;;) {
            // `at` never passes the stream's end, so this subtraction cannot wrap.
            if (stream.size() - at < sizeof(char16_t)) return "the stream ends inside a name";
            const auto unit = static_cast<char16_t>(static_cast<unsigned char>(stream[at]) |
                                                    (static_cast<unsigned char>(stream[at + 1]) << 8));
            at += sizeof(char16_t);
            if (unit == 0) break;
            entry.name.push_back(unit);
        }
        if (entry.name.empty()) break;  // the end marker
        if (stream.size() - at < archive_size_field_size) return "the stream ends inside a size";
        const uint64_t size = load_u64(stream, at);
        at += archive_size_field_size;
        // Compared with what is left rather than added to `at`, since a huge size could make the
        // sum wrap and pass.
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
    // A resource shorter than the signature fails here too, which keeps the subtraction for the
    // input size below from wrapping.
    if (resource.compare(0, archive_signature_size, archive_signature) != 0) {
        archive.error = "no signature";
        return archive;
    }
    const std::unique_ptr<ZSTD_DCtx, dctx_free> dctx(ZSTD_createDCtx());
    // Makes zstd refuse a frame that asks for a larger window.
    ZSTD_DCtx_setParameter(dctx.get(), ZSTD_d_windowLogMax, archive_window_log);
    std::string stream;
    std::vector<char> window(ZSTD_DStreamOutSize());
    ZSTD_inBuffer in{resource.data() + archive_signature_size, resource.size() - archive_signature_size, 0};
    for (;;) {
        ZSTD_outBuffer out{window.data(), window.size(), 0};
        const size_t left = ZSTD_decompressStream(dctx.get(), &out, &in);
        if (ZSTD_isError(left)) {
            archive.error = std::string("zstd: ") + ZSTD_getErrorName(left);
            return archive;
        }
        stream.append(window.data(), out.pos);
        if (left == 0) break;  // the frame is complete
        // Input used up alone is not a fault, as the decoder may still hold output; it is cut
        // short once a call also yields nothing.
        if (in.pos == in.size && out.pos == 0) {
            archive.error = "the frame is cut short";
            return archive;
        }
    }
    archive.frame_size = in.pos;
    // Besides catching extra or lacking bytes, this keeps the trailer reads below within the
    // resource.
    if (resource.size() != archive_signature_size + archive.frame_size + archive_trailer_size) {
        archive.error = std::to_string(resource.size() - archive_signature_size - archive.frame_size) +
                        " bytes follow the frame, not " + std::to_string(archive_trailer_size);
        return archive;
    }
    const size_t trailer = archive_signature_size + archive.frame_size;
    if (resource.compare(trailer, archive_trailer_zeros, std::string(archive_trailer_zeros, '\0')) != 0) {
        archive.error = "the trailer does not begin with " + std::to_string(archive_trailer_zeros) + " zero bytes";
        return archive;
    }
    archive.trailer_value = load_u64(resource, trailer + archive_trailer_zeros);
    archive.error = parse_records(stream, archive.entries);
    return archive;
}

}  // namespace tovras_test
