// Picture decoding, conversion, resizing and encoding on libvips (see image_io.h). QOI is read with
// the qoi reference decoder and farbfeld by hand, as libvips reads neither.
#include "sidecar/image_io.h"

#include <vips/vips.h>

#include <spdlog/spdlog.h>

#include <cstring>
#include <fstream>
#include <map>
#include <mutex>

#define QOI_IMPLEMENTATION
#define QOI_NO_STDIO
#include <qoi.h>

#include "core/text.h"
#include "core/whole_file.h"

namespace sidecar {

namespace fs = std::filesystem;

// Holds one reference to a libvips image and releases it at the end. A failed load must leave the
// pointer null, or the destructor would release something that was never handed over.
struct DecodedImage::Handle {
    VipsImage* image = nullptr;
    std::string keep;  // the bytes a buffer loader reads from, kept while the image lives
    ~Handle() {
        if (image != nullptr) g_object_unref(image);
    }
};

std::uint32_t DecodedImage::width() const { return static_cast<std::uint32_t>(vips_image_get_width(handle_->image)); }
std::uint32_t DecodedImage::height() const { return static_cast<std::uint32_t>(vips_image_get_height(handle_->image)); }
int DecodedImage::bands() const { return vips_image_get_bands(handle_->image); }
// Storage size of one channel value: 8 for unsigned char and 16 for unsigned short, since the
// library gives the size in bytes.
int DecodedImage::bits_per_band() const {
    return static_cast<int>(vips_format_sizeof(vips_image_get_format(handle_->image)) * 8);
}

namespace {

// Owns one VipsImage reference.
struct Owned {
    VipsImage* image = nullptr;
    Owned() = default;
    explicit Owned(VipsImage* taken) : image(taken) {}
    // Copying is forbidden because two owners would release the same reference twice. That also
    // rules out moving.
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    ~Owned() {
        if (image != nullptr) g_object_unref(image);
    }
    // Takes over the caller's reference and drops the old one. This is fine for a pipeline step
    // made from the old image, as libvips operations hold their own references to their inputs.
    void reset(VipsImage* taken) {
        if (image != nullptr) g_object_unref(image);
        image = taken;
    }
};

// The library's error text, cleared for the next call.
std::string library_error() {
    std::string text = vips_error_buffer();
    vips_error_clear();
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text.empty() ? "the data is not a picture of that format" : text;
}

// Sends the library's own warnings to the program's log. Either pointer may be null, and
// formatting a null string must be avoided.
void log_library_message(const gchar* domain, GLogLevelFlags, const gchar* message, gpointer) {
    spdlog::warn("{}: {}", domain != nullptr ? domain : "image", message != nullptr ? message : "");
}

// Takes a freshly opened image, whose header has been read but whose pixels may not have been. The
// size is therefore tested before the expensive step, and the handle returned owns a fully decoded
// picture.
core::Result<DecodedImage> checked(std::shared_ptr<DecodedImage::Handle> handle, const std::string& what) {
    VipsImage* image = handle->image;
    // The factors are widened to 64 bits before multiplying. A picture of 20000 x 10000 with 4
    // bands of one byte needs 800,000,000 bytes, which is above the 512 MiB limit of 536,870,912.
    const std::uint64_t bytes = std::uint64_t(vips_image_get_width(image)) * std::uint64_t(vips_image_get_height(image)) *
                                std::uint64_t(vips_image_get_bands(image)) *
                                vips_format_sizeof(vips_image_get_format(image));
    if (bytes > kDecodeLimitBytes) {
        return core::fail("Image too large to decode: " + std::to_string(vips_image_get_width(image)) + " x " +
                          std::to_string(vips_image_get_height(image)) + " (" + what + ")");
    }
    // Decode now, so bad data fails here and not in a later step.
    Owned copy(vips_image_copy_memory(image));
    if (copy.image == nullptr) return core::fail("Failed to decode " + what + ": " + library_error());
    // The old image may still refer to the bytes in `keep`, so it is released before they are
    // cleared. The decoded copy does not need them.
    g_object_unref(handle->image);
    handle->image = copy.image;
    // Ownership has passed to the handle. Without this, `copy` would release the same reference
    // when it goes out of scope.
    copy.image = nullptr;
    handle->keep.clear();
    return DecodedImage(std::move(handle));
}

// Each byte goes through uint8_t first, since a signed char of 0xFF would otherwise spread ones
// over the higher bits. The bytes 00 00 01 02 give 258. The caller makes sure that four bytes
// exist at `at`.
std::uint32_t big_endian_32(const std::string& bytes, std::size_t at) {
    return (std::uint32_t(std::uint8_t(bytes[at])) << 24) | (std::uint32_t(std::uint8_t(bytes[at + 1])) << 16) |
           (std::uint32_t(std::uint8_t(bytes[at + 2])) << 8) | std::uint32_t(std::uint8_t(bytes[at + 3]));
}

core::Result<DecodedImage> decode_farbfeld(const std::string& bytes, const std::string& what) {
    // The header is 16 bytes: the 8-byte name, then width and height of 4 bytes each. The length
    // test comes first, as the fields are read without further checks.
    if (bytes.size() < 16 || bytes.compare(0, 8, "farbfeld") != 0) {
        return core::fail("Failed to decode " + what + ": not a farbfeld picture");
    }
    const std::uint64_t width = big_endian_32(bytes, 8);
    const std::uint64_t height = big_endian_32(bytes, 12);
    if (width * height * 8 > kDecodeLimitBytes) {
        return core::fail("Image too large to decode: " + std::to_string(width) + " x " + std::to_string(height) +
                          " (" + what + ")");
    }
    if (bytes.size() - 16 < width * height * 8) return core::fail("Failed to decode " + what + ": the pixels end early");
    std::vector<std::uint16_t> values(width * height * 4);
    for (std::size_t i = 0; i < values.size(); ++i) {
        // Farbfeld stores values with the high byte first, so they are joined by arithmetic, which
        // works on any machine: 0x12 then 0x34 gives 0x1234. Value 0 is read from bytes 16 and 17,
        // right behind the header.
        values[i] = static_cast<std::uint16_t>((std::uint8_t(bytes[16 + 2 * i]) << 8) | std::uint8_t(bytes[17 + 2 * i]));
    }
    return image_from_pixels(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), 4, 16,
                             values.data(), values.size() * 2);
}

core::Result<DecodedImage> decode_qoi(const std::string& bytes, const std::string& what) {
    // A QOI header has 14 bytes, with width and height at offsets 4 and 8. They are read here so
    // that the size can be judged before the decoder allocates its output.
    if (bytes.size() < 14 || bytes.compare(0, 4, "qoif") != 0) {
        return core::fail("Failed to decode " + what + ": not a QOI picture");
    }
    const std::uint64_t width = big_endian_32(bytes, 4);
    const std::uint64_t height = big_endian_32(bytes, 8);
    if (width * height * 4 > kDecodeLimitBytes) {
        return core::fail("Image too large to decode: " + std::to_string(width) + " x " + std::to_string(height) +
                          " (" + what + ")");
    }
    qoi_desc desc{};
    // The last argument asks for four channels whatever the file holds, so the pixels are RGBA
    // even for an RGB file, and the size given below as width x height x 4 matches.
    void* pixels = qoi_decode(bytes.data(), static_cast<int>(bytes.size()), &desc, 4);
    if (pixels == nullptr) return core::fail("Failed to decode " + what + ": bad QOI data");
    auto image = image_from_pixels(desc.width, desc.height, 4, 8, pixels, std::size_t(desc.width) * desc.height * 4);
    // The decoder allocated the pixels with malloc, and image_from_pixels has made its own copy,
    // so they are freed here on success and failure alike.
    std::free(pixels);
    return image;
}

// The libvips loader for each extension (lower case); "" where the program decodes by hand.
const std::map<std::string, std::string>& loaders() {
    // Built on the first call and shared afterwards. decode_file compares iterators from separate
    // calls, which is valid only because each call returns this same map.
    static const std::map<std::string, std::string> table = {
        {"png", "pngload"},   {"jpg", "jpegload"},   {"jpeg", "jpegload"}, {"gif", "gifload"},
        {"webp", "webpload"}, {"tif", "tiffload"},   {"tiff", "tiffload"}, {"bmp", "magickload"},
        {"ico", "magickload"}, {"tga", "magickload"}, {"dds", "magickload"}, {"pbm", "ppmload"},
        {"pgm", "ppmload"},   {"ppm", "ppmload"},    {"pnm", "ppmload"},   {"pam", "ppmload"},
        {"hdr", "radload"},   {"exr", "openexrload"}, {"ff", ""},          {"qoi", ""},
    };
    return table;
}

// A vips image over 8-bit RGBA pixels (copied).
core::Result<Owned> vips_of(const RgbaImage& image) {
    // libvips is told the byte size as well as the dimensions, so a pixel vector too short for
    // width x height x 4 is reported as an error and not read past its end.
    VipsImage* made = vips_image_new_from_memory_copy(image.pixels.data(), image.pixels.size(),
                                                      static_cast<int>(image.width), static_cast<int>(image.height), 4,
                                                      VIPS_FORMAT_UCHAR);
    if (made == nullptr) return core::fail(library_error());
    // An image made from raw memory carries no colour meaning of its own. The tag makes later
    // steps treat the bands as sRGB.
    made->Type = VIPS_INTERPRETATION_sRGB;
    // Built in place inside the result, because Owned can be neither copied nor moved.
    return core::Result<Owned>(std::in_place, made);
}

// The caller must pass 8-bit data with four bands, as the bytes are copied without a check of
// format or layout.
core::Result<RgbaImage> rgba_of(VipsImage* image) {
    std::size_t size = 0;
    // libvips works lazily, so the queued conversion or resize really runs here, and its errors
    // can first appear at this call.
    void* data = vips_image_write_to_memory(image, &size);
    if (data == nullptr) return core::fail(library_error());
    RgbaImage out;
    out.width = static_cast<std::uint32_t>(vips_image_get_width(image));
    out.height = static_cast<std::uint32_t>(vips_image_get_height(image));
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    out.pixels.assign(bytes, bytes + size);
    // The buffer was allocated by the library with GLib and has to be returned with g_free.
    g_free(data);
    return out;
}

}  // namespace

// Called at the top of the public decode, create and encode functions, so callers need no separate
// setup. Threads arriving during the first call wait for it to finish. A failed start is logged
// and not tried again.
void start_image_library() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Installed before the library starts, so that messages from its startup are caught as
        // well.
        g_log_set_handler("VIPS", static_cast<GLogLevelFlags>(G_LOG_LEVEL_MASK | G_LOG_FLAG_FATAL | G_LOG_FLAG_RECURSION),
                          log_library_message, nullptr);
        if (VIPS_INIT("vadovedad") != 0) spdlog::error("The image library did not start: {}", library_error());
        // Turns off the cache of recent operations, which would otherwise hold on to inputs and
        // decoded pictures after the caller has let them go.
        vips_cache_set_max(0);
    });
}

core::Result<DecodedImage> decode_file(const fs::path& path) {
    start_image_library();
    const std::string what = path.string();
    std::string extension = path.extension().string();
    // Removes the leading dot: "photo.PNG" gives ".PNG", then "PNG", which is lowered to "png" for
    // the lookup. A file without an extension looks up "" and counts as unsupported.
    if (!extension.empty()) extension.erase(0, 1);
    const auto loader = loaders().find(core::ascii_lower(extension));
    if (loader == loaders().end()) return core::fail("Unsupported image format: " + what);
    // Opened only to learn whether the file can be read, so that a missing file is reported with
    // the system's reason and not with a decoder message.
    std::ifstream probe(path, std::ios::binary);
    if (!probe) return core::fail("Failed to open " + what + ": " + std::strerror(errno));
    probe.close();
    if (loader->second.empty()) {
        auto bytes = core::read_whole_file(path);
        if (!bytes) return core::fail("Failed to open " + what + ": " + bytes.error());
        return loader->first == "qoi" ? decode_qoi(*bytes, what) : decode_farbfeld(*bytes, what);
    }
    auto handle = std::make_shared<DecodedImage::Handle>();
    // The loader is called by name with its one required input, then the output, then option pairs
    // closed by nullptr. The fail_on option makes damaged data an error, where the loader might
    // otherwise return a partly filled picture.
    if (vips_call(loader->second.c_str(), path.c_str(), &handle->image, "fail_on", VIPS_FAIL_ON_ERROR, nullptr) != 0) {
        handle->image = nullptr;
        return core::fail("Failed to decode " + what + ": " + library_error());
    }
    return checked(std::move(handle), what);
}

core::Result<DecodedImage> decode_jpeg_or_png(std::string_view bytes) {
    start_image_library();
    // JPEG data starts with FF D8 FF. Everything else, including input under three bytes, goes to
    // the PNG loader, so a file of a third type is reported as bad PNG data.
    const bool jpeg = bytes.size() >= 3 && std::uint8_t(bytes[0]) == 0xFF && std::uint8_t(bytes[1]) == 0xD8 &&
                      std::uint8_t(bytes[2]) == 0xFF;
    auto handle = std::make_shared<DecodedImage::Handle>();
    // Copied because the loader may read the bytes after opening, while the view belongs to the
    // caller.
    handle->keep.assign(bytes);
    const std::string what = jpeg ? "JPEG data" : "PNG data";
    // The blob wraps the kept bytes without copying; the handle outlives the lazy decode.
    VipsBlob* blob = vips_blob_new(nullptr, handle->keep.data(), handle->keep.size());
    const int failed = vips_call(jpeg ? "jpegload_buffer" : "pngload_buffer", blob, &handle->image, "fail_on",
                                 VIPS_FAIL_ON_ERROR, nullptr);
    // Drops only this function's reference; the load operation holds its own while it needs the
    // blob. The bytes stay in `keep`, since the blob was made without a function to free them.
    vips_area_unref(VIPS_AREA(blob));
    if (failed != 0) {
        handle->image = nullptr;
        return core::fail("Failed to decode " + what + ": " + library_error());
    }
    return checked(std::move(handle), what);
}

// Copies the pixels, so the caller may free its buffer right after. A `bits` value of 16 selects
// 16-bit channels and any other value 8-bit ones.
core::Result<DecodedImage> image_from_pixels(std::uint32_t width, std::uint32_t height, int bands, int bits,
                                             const void* data, std::size_t size) {
    start_image_library();
    auto handle = std::make_shared<DecodedImage::Handle>();
    handle->image = vips_image_new_from_memory_copy(data, size, static_cast<int>(width), static_cast<int>(height),
                                                    bands, bits == 16 ? VIPS_FORMAT_USHORT : VIPS_FORMAT_UCHAR);
    if (handle->image == nullptr) return core::fail("Failed to decode pixels: " + library_error());
    const bool grey = bands < 3;
    // The tag steers the colour conversion in to_rgba. One or two bands count as grey, with or
    // without alpha, and three or more as colour: 4 bands of 16 bits become RGB16.
    handle->image->Type = bits == 16 ? (grey ? VIPS_INTERPRETATION_GREY16 : VIPS_INTERPRETATION_RGB16)
                                     : (grey ? VIPS_INTERPRETATION_B_W : VIPS_INTERPRETATION_sRGB);
    return DecodedImage(std::move(handle));
}

// Works in three steps: convert to sRGB, reduce to 8 bits, then bring the bands to four. The order
// matters, because the added alpha of 255 means opaque only on the 8-bit scale.
core::Result<RgbaImage> to_rgba(const DecodedImage& decoded) {
    VipsImage* in = decoded.handle().image;
    Owned srgb;
    if (vips_colourspace(in, &srgb.image, VIPS_INTERPRETATION_sRGB, nullptr) != 0) {
        return core::fail("Failed to convert the picture to RGBA: " + library_error());
    }
    if (vips_image_get_format(srgb.image) != VIPS_FORMAT_UCHAR) {
        // 16-bit values keep their top byte; other formats are clipped to 0..255.
        VipsImage* cast = nullptr;
        const bool wide = vips_image_get_format(srgb.image) == VIPS_FORMAT_USHORT;
        // The shift keeps the picture's brightness. Without it, a 16-bit value such as 0x1234
        // would be clipped to 255 and not become 0x12.
        const int failed = wide ? vips_cast_uchar(srgb.image, &cast, "shift", TRUE, nullptr)
                                : vips_cast_uchar(srgb.image, &cast, nullptr);
        if (failed != 0) return core::fail("Failed to convert the picture to RGBA: " + library_error());
        srgb.reset(cast);
    }
    if (vips_image_get_bands(srgb.image) == 3) {
        VipsImage* with_alpha = nullptr;
        if (vips_bandjoin_const1(srgb.image, &with_alpha, 255.0, nullptr) != 0) {
            return core::fail("Failed to convert the picture to RGBA: " + library_error());
        }
        srgb.reset(with_alpha);
    } else if (vips_image_get_bands(srgb.image) > 4) {
        VipsImage* first = nullptr;
        if (vips_extract_band(srgb.image, &first, 0, "n", 4, nullptr) != 0) {
            return core::fail("Failed to convert the picture to RGBA: " + library_error());
        }
        srgb.reset(first);
    }
    return rgba_of(srgb.image);
}

core::Result<RgbaImage> resize_triangle(const RgbaImage& image, std::uint32_t width, std::uint32_t height) {
    if (width == image.width && height == image.height) return image;
    // Handled before the scale factors are worked out, since an empty source would mean a division
    // by zero. The result has the size asked for and is fully transparent; it has no pixels if
    // that size is empty too.
    if (width == 0 || height == 0 || image.width == 0 || image.height == 0) {
        return RgbaImage{width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 4, 0)};
    }
    auto in = vips_of(image);
    if (!in) return core::fail("Failed to resize the picture: " + in.error());
    Owned out;
    // The two directions scale separately, so the proportions may change: 400 x 200 to 1024 x 1024
    // uses 2.56 across and 5.12 down.
    const double horizontal = double(width) / image.width;
    const double vertical = double(height) / image.height;
    if (vips_resize(in->image, &out.image, horizontal, "vscale", vertical, "kernel", VIPS_KERNEL_LINEAR, nullptr) != 0) {
        return core::fail("Failed to resize the picture: " + library_error());
    }
    // Rounding may leave the result a pixel off the size asked for: cut or extend its edge.
    if (std::uint32_t(vips_image_get_width(out.image)) != width || std::uint32_t(vips_image_get_height(out.image)) != height) {
        VipsImage* fitted = nullptr;
        if (vips_embed(out.image, &fitted, 0, 0, static_cast<int>(width), static_cast<int>(height), "extend",
                       VIPS_EXTEND_COPY, nullptr) != 0) {
            return core::fail("Failed to resize the picture: " + library_error());
        }
        out.reset(fitted);
    }
    return rgba_of(out.image);
}

// Does not check the rectangle, so the caller must keep left + width and top + height within the
// picture.
RgbaImage copy_rect(const RgbaImage& image, std::uint32_t left, std::uint32_t top, std::uint32_t width,
                    std::uint32_t height) {
    RgbaImage out{width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 4)};
    for (std::uint32_t y = 0; y < height; ++y) {
        // Copies row by row because rows of the source are longer than those of the cut. At 4
        // bytes a pixel, a cut 300 wide moves 1200 bytes a row.
        std::memcpy(out.at(0, y), image.at(left, top + y), std::size_t(width) * 4);
    }
    return out;
}

namespace {

// Gives an empty picture a message with its size, before libvips is asked to build an image from
// it.
core::Result<void> encodable(const RgbaImage& image) {
    if (image.width == 0 || image.height == 0) {
        return core::fail("Cannot encode an image of " + std::to_string(image.width) + " x " +
                          std::to_string(image.height) + " pixels");
    }
    return {};
}

}  // namespace

core::Result<std::string> encode_png(const RgbaImage& image) {
    start_image_library();
    if (auto ok = encodable(image); !ok) return core::fail(ok.error());
    auto in = vips_of(image);
    if (!in) return core::fail("Failed to encode PNG: " + in.error());
    void* buffer = nullptr;
    std::size_t size = 0;
    if (vips_pngsave_buffer(in->image, &buffer, &size, nullptr) != 0) {
        return core::fail("Failed to encode PNG: " + library_error());
    }
    // The PNG is copied into the string, then the buffer the library allocated is released.
    std::string bytes(static_cast<const char*>(buffer), size);
    g_free(buffer);
    return bytes;
}

core::Result<void> save_image(const RgbaImage& image, const fs::path& path) {
    start_image_library();
    if (auto ok = encodable(image); !ok) return core::fail(ok.error());
    auto in = vips_of(image);
    if (!in) return core::fail("Failed to save " + path.string() + ": " + in.error());
    // libvips picks the file format from the extension of the path, so an extension it cannot
    // write fails here.
    if (vips_image_write_to_file(in->image, path.c_str(), nullptr) != 0) {
        return core::fail("Failed to save " + path.string() + ": " + library_error());
    }
    return {};
}

}  // namespace sidecar
