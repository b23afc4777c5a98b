// Fixtures the image-tree tests make at run time: pictures of a given size and band count (made
// with libvips), AVIF files through avifenc, and files written in one line.
#pragma once

#include <vips/vips.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace image_tree_test {

inline std::string make_png(int width, int height, int bands) {
    static const bool ready = VIPS_INIT("dozezaviv-tests") == 0;
    if (!ready) return {};
    VipsImage* xyz = nullptr;
    if (vips_xyz(&xyz, width, height, nullptr) != 0) return {};
    // Band 0 of xyz is x, band 1 is y; scale into 0..255 and build the wanted band count from them.
    VipsImage* x = nullptr;
    VipsImage* scaled = nullptr;
    vips_extract_band(xyz, &x, 0, nullptr);
    vips_linear1(x, &scaled, 255.0 / std::max(1, width), 0.0, "uchar", TRUE, nullptr);
    VipsImage* bands_in[4] = {scaled, scaled, scaled, scaled};
    VipsImage* joined = nullptr;
    if (bands == 1) {
        joined = scaled;
        g_object_ref(joined);
    } else {
        vips_bandjoin(bands_in, &joined, bands, nullptr);
    }
    VipsImage* tagged = nullptr;
    vips_copy(joined, &tagged, "interpretation", bands >= 3 ? VIPS_INTERPRETATION_sRGB : VIPS_INTERPRETATION_B_W,
              nullptr);
    void* data = nullptr;
    size_t length = 0;
    std::string out;
    if (vips_image_write_to_buffer(tagged, ".png", &data, &length, "compression", 1, nullptr) == 0) {
        out.assign(static_cast<const char*>(data), length);
        g_free(data);
    }
    for (VipsImage* image : {xyz, x, scaled, joined, tagged}) g_object_unref(image);
    return out;
}

inline bool make_avif(const std::filesystem::path& png, const std::filesystem::path& target, int depth) {
    const std::string command = "avifenc -s 10 -d " + std::to_string(depth) + " '" + png.string() + "' '" +
                                target.string() + "' >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

inline void write_bytes(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes;
    char chunk[4096];
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) bytes.append(chunk, static_cast<std::size_t>(in.gcount()));
    return bytes;
}

}  // namespace image_tree_test
