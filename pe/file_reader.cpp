// Random-access reads over std::ifstream, which takes wide paths on Windows,
// or over bytes read before.
#include "pe/file_reader.h"

#include <cerrno>        // errno
#include <cstring>       // std::strerror, std::memcpy
#include <string>        // std::string
#include <system_error>  // std::error_code

namespace tovras {

namespace {

// Gives every failure to open or read in this file the same kind, with the bare reason as its
// text.
pe_error cannot_be_read(const std::string& reason) { return {pe_error_kind::unreadable, reason}; }

pe_error open_stream(const std::filesystem::path& path, uint64_t size, file_reader& reader) {
    // A failed open need not set errno, so a value left by an earlier call would be shown as this
    // failure's reason.
    errno = 0;
    reader.stream.open(path, std::ios::binary);
    if (!reader.stream) return cannot_be_read(errno != 0 ? std::strerror(errno) : "cannot be opened");
    reader.path = path;
    reader.size = size;
    // read_at prefers `memory` whenever it is set, so a reader that served bytes before must drop
    // them to read its stream.
    reader.memory = nullptr;
    return {};
}

}  // namespace

pe_error open_file_reader(const std::filesystem::path& path, file_reader& reader) {
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (ec) return cannot_be_read(ec.message());
    if (!std::filesystem::is_regular_file(status)) return cannot_be_read("not a regular file");
    const uint64_t size = std::filesystem::file_size(path, ec);
    if (ec) return cannot_be_read(ec.message());
    return open_stream(path, size, reader);
}

pe_error open_file_reader(const std::filesystem::path& path, uint64_t size, file_reader& reader) {
    return open_stream(path, size, reader);
}

pe_error read_whole_file(const std::filesystem::path& path, std::vector<uint8_t>& bytes) {
    file_reader reader;
    if (pe_error error = open_file_reader(path, reader)) return error;
    // Read to the end, whatever the size said: the bytes read are the file.
    bytes.clear();
    // The measured size only saves reallocations.
    bytes.reserve(static_cast<size_t>(reader.size));
    char buffer[64 * 1024];
    errno = 0;
    // A last, short block puts the stream in its fail state, yet gcount still tells its bytes:
    // 100000 bytes arrive as 65536, then 34464, and the next read gets 0 and ends the loop.
    while (reader.stream.read(buffer, sizeof buffer) || reader.stream.gcount() > 0)
        bytes.insert(bytes.end(), buffer, buffer + reader.stream.gcount());
    // Reaching the end sets the eof and fail bits but not bad, so only a real read error is
    // reported.
    if (reader.stream.bad()) return cannot_be_read(errno != 0 ? std::strerror(errno) : "input/output error");
    return {};
}

void open_memory_reader(const std::vector<uint8_t>& bytes, file_reader& reader) {
    reader.size = bytes.size();
    reader.memory = &bytes;
}

bool read_at(file_reader& reader, uint64_t offset, void* out, size_t count) {
    // Subtracting cannot wrap as `offset + count` could: with size 100, offset 90 and count 20, 20
    // > 10 refuses.
    if (offset > reader.size || count > reader.size - offset) return false;
    if (count == 0) return true;
    if (reader.memory != nullptr) {
        std::memcpy(out, reader.memory->data() + offset, count);
        return true;
    }
    // An earlier short read leaves flags set under which seekg and read would do nothing.
    reader.stream.clear();
    reader.stream.seekg(static_cast<std::streamoff>(offset));
    reader.stream.read(static_cast<char*>(out), static_cast<std::streamsize>(count));
    return static_cast<size_t>(reader.stream.gcount()) == count;
}

}  // namespace tovras
