// Random-access reads over std::ifstream, which takes wide paths on Windows.
#include "pe/file_reader.h"

#include <cerrno>        // errno
#include <cstring>       // std::strerror
#include <string>        // std::string
#include <system_error>  // std::error_code

namespace tovras {

namespace {

pe_error cannot_be_read(const std::string& reason) { return {pe_error_kind::unreadable, reason}; }

}  // namespace

pe_error open_file_reader(const std::filesystem::path& path, file_reader& reader) {
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (ec) return cannot_be_read(ec.message());
    if (!std::filesystem::is_regular_file(status)) return cannot_be_read("not a regular file");
    const uint64_t size = std::filesystem::file_size(path, ec);
    if (ec) return cannot_be_read(ec.message());
    errno = 0;
    reader.stream.open(path, std::ios::binary);
    if (!reader.stream) return cannot_be_read(errno != 0 ? std::strerror(errno) : "cannot be opened");
    reader.path = path;
    reader.size = size;
    return {};
}

bool read_at(file_reader& reader, uint64_t offset, void* out, size_t count) {
    if (offset > reader.size || count > reader.size - offset) return false;
    if (count == 0) return true;
    reader.stream.clear();
    reader.stream.seekg(static_cast<std::streamoff>(offset));
    reader.stream.read(static_cast<char*>(out), static_cast<std::streamsize>(count));
    return static_cast<size_t>(reader.stream.gcount()) == count;
}

}  // namespace tovras
