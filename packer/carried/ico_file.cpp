// ICONDIR (6 bytes), ICONDIRENTRY (16 bytes each), then the images anywhere
// in the file at the offsets the entries give.
#include "packer/carried/ico_file.h"

#include <cerrno>    // errno
#include <cstring>   // std::memcmp, std::strerror
#include <fstream>   // std::ifstream
#include <iterator>  // std::istreambuf_iterator

#include "pe/byte_io.h"

namespace tovras {

namespace {

// Turns the bytes of an icon file into a list of images. read_ico_file loads the whole file into
// memory and hands it to parse_ico, which checks the header, then the directory's length, then
// each image's range before it reads from it. Each image that passes is copied out, so the result
// does not depend on the file's buffer.
constexpr size_t dir_size = 6;
constexpr size_t entry_size = 16;
constexpr uint8_t png_signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr uint32_t bitmap_info_header_size = 40;

}  // namespace

pack_error parse_ico(const std::vector<uint8_t>& file, std::vector<icon_image>& images) {
    images.clear();
    if (file.size() < dir_size) return input_error("not an icon file (shorter than its 6-byte header)");
    const uint8_t* p = file.data();
    if (load_u16(p) != 0 || (load_u16(p + 2) != 1 && load_u16(p + 2) != 2))
        return input_error("not an icon file (no icon header)");
    if (load_u16(p + 2) == 2) return input_error("a cursor file, not an icon file");
    const uint16_t count = load_u16(p + 4);
    if (count == 0) return input_error("an icon file without images");
    if (file.size() < dir_size + entry_size * count) return input_error("damaged icon file (its directory is cut short)");
    for (uint16_t i = 0; i < count; ++i) {
        const uint8_t* e = p + dir_size + entry_size * i;
        const uint32_t size = load_u32(e + 8);
        const uint32_t offset = load_u32(e + 12);
        const std::string which = "image " + std::to_string(i + 1);
        if (size == 0) return input_error("damaged icon file (" + which + " is empty)");
        if (offset > file.size() || size > file.size() - offset)
            return input_error("damaged icon file (" + which + " lies beyond the end of the file)");
        const uint8_t* image = p + offset;
        const bool png = size >= sizeof png_signature && std::memcmp(image, png_signature, sizeof png_signature) == 0;
        const bool dib = size >= bitmap_info_header_size && load_u32(image) >= bitmap_info_header_size &&
                         load_u32(image) <= size;
        if (!png && !dib) return input_error("damaged icon file (" + which + " is neither a PNG nor a bitmap)");
        icon_image out = icon_image_of_entry(e);
        out.bytes.assign(image, image + size);
        images.push_back(std::move(out));
    }
    return {};
}

pack_error read_ico_file(const std::filesystem::path& path, std::vector<icon_image>& images) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return unreadable_error(ec ? ec.message() : "not a regular file");
    // Cleared so that a value found after the open comes from the open itself.
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) return unreadable_error(errno != 0 ? std::strerror(errno) : "it cannot be opened");
    const std::vector<uint8_t> file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) return unreadable_error("input/output error");
    return parse_ico(file, images);
}

}  // namespace tovras
