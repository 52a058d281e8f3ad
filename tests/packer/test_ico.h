// Icon files for the tests, written byte by byte: bitmap (DIB) images and
// real PNG images (stored, uncompressed deflate blocks), and the .ico
// directory that holds them.
#pragma once

#include <algorithm>  // std::min
#include <cstddef>    // size_t
#include <cstdint>    // uint8_t, uint16_t, uint32_t
#include <vector>   // std::vector

namespace tovras_test {

struct ico_image {
    int width = 0;  // 1 to 256
    int height = 0;
    uint16_t planes = 1;
    uint16_t bit_count = 32;
    std::vector<uint8_t> bytes;
};

inline void put16(std::vector<uint8_t>& b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
inline void put32(std::vector<uint8_t>& b, uint32_t v) {
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}
inline void put32_big(std::vector<uint8_t>& b, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(v >> s));
}

// Answers a 32-bit bitmap of one colour: BITMAPINFOHEADER (height doubled for the
// mask), the pixels bottom up, and the AND mask with rows padded to 4 bytes.
inline ico_image dib_image(int width, int height, uint32_t argb) {
    ico_image image{width, height, 1, 32, {}};
    std::vector<uint8_t>& b = image.bytes;
    const uint32_t mask_row = ((width + 31) / 32) * 4;
    put32(b, 40);
    put32(b, static_cast<uint32_t>(width));
    put32(b, static_cast<uint32_t>(2 * height));
    put16(b, 1);
    put16(b, 32);
    put32(b, 0);
    put32(b, static_cast<uint32_t>(width * height * 4) + mask_row * height);
    for (int i = 0; i < 4; ++i) put32(b, 0);
    for (int i = 0; i < width * height; ++i) put32(b, argb);
    b.resize(b.size() + mask_row * height, 0);
    return image;
}

inline uint32_t crc32(const uint8_t* data, size_t count) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < count; ++i) {
        crc ^= data[i];
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

inline void png_chunk(std::vector<uint8_t>& png, const char* type, const std::vector<uint8_t>& data) {
    put32_big(png, static_cast<uint32_t>(data.size()));
    std::vector<uint8_t> body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    png.insert(png.end(), body.begin(), body.end());
    put32_big(png, crc32(body.data(), body.size()));
}

// Answers an RGBA PNG of one colour.
inline ico_image png_image(int width, int height, uint32_t argb) {
    ico_image image{width, height, 1, 32, {}};
    std::vector<uint8_t>& png = image.bytes;
    const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    png.assign(signature, signature + 8);
    std::vector<uint8_t> header;
    put32_big(header, static_cast<uint32_t>(width));
    put32_big(header, static_cast<uint32_t>(height));
    header.insert(header.end(), {8, 6, 0, 0, 0});
    png_chunk(png, "IHDR", header);

    std::vector<uint8_t> raw;
    for (int y = 0; y < height; ++y) {
        raw.push_back(0);  // filter: none
        for (int x = 0; x < width; ++x)
            raw.insert(raw.end(), {static_cast<uint8_t>(argb >> 16), static_cast<uint8_t>(argb >> 8),
                                   static_cast<uint8_t>(argb), static_cast<uint8_t>(argb >> 24)});
    }
    std::vector<uint8_t> z = {0x78, 0x01};
    for (size_t at = 0; at < raw.size() || at == 0; at += 65535) {
        const size_t n = std::min<size_t>(65535, raw.size() - at);
        z.push_back(at + n == raw.size() ? 1 : 0);
        put16(z, static_cast<uint32_t>(n));
        put16(z, static_cast<uint32_t>(~n & 0xFFFF));
        z.insert(z.end(), raw.begin() + static_cast<long>(at), raw.begin() + static_cast<long>(at + n));
        if (raw.empty()) break;
    }
    uint32_t a = 1, b = 0;
    for (uint8_t c : raw) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    put32_big(z, (b << 16) | a);
    png_chunk(png, "IDAT", z);
    png_chunk(png, "IEND", {});
    return image;
}

// Answers an icon file: ICONDIR, one ICONDIRENTRY per image, then the
// images in order.
inline std::vector<uint8_t> make_ico(const std::vector<ico_image>& images) {
    std::vector<uint8_t> ico;
    put16(ico, 0);
    put16(ico, 1);
    put16(ico, static_cast<uint32_t>(images.size()));
    uint32_t offset = static_cast<uint32_t>(6 + 16 * images.size());
    for (const ico_image& image : images) {
        ico.push_back(static_cast<uint8_t>(image.width & 0xFF));  // 256 is written as 0
        ico.push_back(static_cast<uint8_t>(image.height & 0xFF));
        ico.push_back(0);
        ico.push_back(0);
        put16(ico, image.planes);
        put16(ico, image.bit_count);
        put32(ico, static_cast<uint32_t>(image.bytes.size()));
        put32(ico, offset);
        offset += static_cast<uint32_t>(image.bytes.size());
    }
    for (const ico_image& image : images) ico.insert(ico.end(), image.bytes.begin(), image.bytes.end());
    return ico;
}

}  // namespace tovras_test
