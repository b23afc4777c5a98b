// libvips behind the codecs module's picture functions. Resizing uses vips_reduce with the Lanczos3
// kernel and no shrink step, so every output pixel is a true three-lobe Lanczos sample of the source.
#include "codecs/codec_parts.h"

#include <vips/vips.h>

#include <cmath>
#include <memory>
#include <mutex>

namespace codecs {

namespace {

struct ImageUnref {
    void operator()(VipsImage* image) const {
        if (image != nullptr) g_object_unref(image);
    }
};
using ImagePtr = std::unique_ptr<VipsImage, ImageUnref>;

core::Result<void> ensure_vips() {
    static std::once_flag once;
    static bool ready = false;
    std::call_once(once, [] { ready = VIPS_INIT("dozezaviv") == 0; });
    if (!ready) return core::fail("image library failed to start");
    return {};
}

// libvips' pending error text, cleared, without a trailing line break.
std::string vips_failure() {
    std::string text = vips_error_buffer();
    vips_error_clear();
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text.empty() ? "unknown image error" : text;
}

core::Result<ImagePtr> load_file(const std::filesystem::path& file) {
    if (auto ready = ensure_vips(); !ready) return core::fail(ready.error());
    // Sequential access is enough for one pass through reduce and the encoder.
    VipsImage* image = vips_image_new_from_file(file.c_str(), "access", VIPS_ACCESS_SEQUENTIAL, nullptr);
    if (image == nullptr) return core::fail(vips_failure());
    return ImagePtr(image);
}

core::Result<ImagePtr> load_buffer(std::string_view bytes, const char* options = "") {
    if (auto ready = ensure_vips(); !ready) return core::fail(ready.error());
    VipsImage* image = vips_image_new_from_buffer(bytes.data(), bytes.size(), options, nullptr);
    if (image == nullptr) return core::fail(vips_failure());
    return ImagePtr(image);
}

template <class Op>
core::Result<ImagePtr> apply(Op op) {
    VipsImage* out = nullptr;
    if (op(&out) != 0) return core::fail(vips_failure());
    return ImagePtr(out);
}

core::Result<std::string> save_buffer(VipsImage* image, const char* suffix, int quality) {
    void* data = nullptr;
    size_t length = 0;
    const int rc = quality > 0 ? vips_image_write_to_buffer(image, suffix, &data, &length, "Q", quality, nullptr)
                               : vips_image_write_to_buffer(image, suffix, &data, &length, nullptr);
    if (rc != 0) return core::fail(vips_failure());
    std::string bytes(static_cast<const char*>(data), length);
    g_free(data);
    return bytes;
}

bool has_alpha(VipsImage* image) { return vips_image_hasalpha(image) != 0; }

// The picture as 8-bit RGB: alpha dropped (not blended), grey made colour, deeper samples reduced.
core::Result<ImagePtr> opaque_srgb(ImagePtr image) {
    if (has_alpha(image.get())) {
        auto opaque = apply([&](VipsImage** out) {
            return vips_extract_band(image.get(), out, 0, "n", image->Bands - 1, nullptr);
        });
        if (!opaque) return core::fail(opaque.error());
        image = std::move(*opaque);
    }
    auto colour = apply([&](VipsImage** out) {
        return vips_colourspace(image.get(), out, VIPS_INTERPRETATION_sRGB, nullptr);
    });
    if (!colour) return core::fail(colour.error());
    if (vips_image_get_format(colour->get()) != VIPS_FORMAT_UCHAR) {
        auto cast = apply([&](VipsImage** out) { return vips_cast_uchar(colour->get(), out, nullptr); });
        if (!cast) return core::fail(cast.error());
        return std::move(*cast);
    }
    return std::move(*colour);
}

}  // namespace

core::Result<PageJpeg> page_jpeg(std::string_view bytes, int limit, int quality, PictureSize (*fit)(PictureSize, int)) {
    // libvips picks the decoder by the data's signature, whatever the file was named.
    auto loaded = load_buffer(bytes);
    if (!loaded) return core::fail("Decode page image failed: " + loaded.error());
    ImagePtr image = std::move(*loaded);
    const PictureSize source{vips_image_get_width(image.get()), vips_image_get_height(image.get())};
    const PictureSize target = fit(source, limit);
    if (target.width != source.width || target.height != source.height) {
        const double hshrink = static_cast<double>(source.width) / target.width;
        const double vshrink = static_cast<double>(source.height) / target.height;
        auto reduced = apply([&](VipsImage** out) {
            return vips_reduce(image.get(), out, hshrink, vshrink, "kernel", VIPS_KERNEL_LANCZOS3, nullptr);
        });
        if (!reduced) return core::fail("Decode page image failed: " + reduced.error());
        image = std::move(*reduced);
    }
    auto rgb = opaque_srgb(std::move(image));
    if (!rgb) return core::fail("JPEG encode failed: " + rgb.error());
    auto jpeg = save_buffer(rgb->get(), ".jpg", quality);
    if (!jpeg) {
        // A truncated or damaged picture shows itself only when its pixels are read.
        return core::fail("Decode page image failed: " + jpeg.error());
    }
    return PageJpeg{std::move(*jpeg), vips_image_get_width(rgb->get()), vips_image_get_height(rgb->get())};
}

core::Result<GreyPixels> decode_grey8(const std::filesystem::path& file) {
    auto loaded = load_file(file);
    if (!loaded) return core::fail(loaded.error());
    auto rgb = opaque_srgb(std::move(*loaded));
    if (!rgb) return core::fail(rgb.error());
    auto grey = apply([&](VipsImage** out) {
        return vips_colourspace(rgb->get(), out, VIPS_INTERPRETATION_B_W, nullptr);
    });
    if (!grey) return core::fail(grey.error());
    size_t length = 0;
    void* data = vips_image_write_to_memory(grey->get(), &length);
    if (data == nullptr) return core::fail(vips_failure());
    GreyPixels out{std::string(static_cast<const char*>(data), length), vips_image_get_width(grey->get()),
                   vips_image_get_height(grey->get())};
    g_free(data);
    return out;
}

core::Result<void> check_decodes(const std::filesystem::path& file) {
    auto image = load_file(file);
    if (!image) return core::fail(image.error());
    double average = 0;  // forces a full decode, not just the header
    if (vips_avg(image->get(), &average, nullptr) != 0) return core::fail(vips_failure());
    return {};
}

core::Result<std::string> import_as_jpeg(const std::filesystem::path& file, PictureSize (*fit)(PictureSize)) {
    auto loaded = load_file(file);
    if (!loaded) return core::fail("Failed to open image: " + loaded.error());
    ImagePtr image = std::move(*loaded);

    const PictureSize source{vips_image_get_width(image.get()), vips_image_get_height(image.get())};
    const PictureSize target = fit(source);
    if (target.width != source.width || target.height != source.height) {
        const double hshrink = static_cast<double>(source.width) / target.width;
        const double vshrink = static_cast<double>(source.height) / target.height;
        auto reduced = apply([&](VipsImage** out) {
            return vips_reduce(image.get(), out, hshrink, vshrink, "kernel", VIPS_KERNEL_LANCZOS3, nullptr);
        });
        if (!reduced) return core::fail("Failed to open image: " + reduced.error());
        image = std::move(*reduced);
    }
    // The alpha channel is dropped, not flattened against a background.
    if (has_alpha(image.get())) {
        auto opaque = apply([&](VipsImage** out) {
            return vips_extract_band(image.get(), out, 0, "n", image->Bands - 1, nullptr);
        });
        if (!opaque) return core::fail("Failed to encode image: " + opaque.error());
        image = std::move(*opaque);
    }
    // Grey becomes colour, and 16-bit samples 8-bit, as the JPEG encoder needs them.
    auto colour = apply([&](VipsImage** out) {
        return vips_colourspace(image.get(), out, VIPS_INTERPRETATION_sRGB, nullptr);
    });
    if (!colour) return core::fail("Failed to encode image: " + colour.error());
    auto jpeg = save_buffer(colour->get(), ".jpg", 85);
    if (!jpeg) return core::fail("Failed to encode image: " + jpeg.error());
    return jpeg;
}

core::Result<std::string> avif_to_png(std::string_view avif_bytes) {
    auto loaded = load_buffer(avif_bytes);
    if (!loaded) return core::fail("Failed to create AVIF decoder: " + loaded.error());
    ImagePtr image = std::move(*loaded);
    const char* loader = nullptr;
    if (vips_image_get_string(image.get(), "vips-loader", &loader) != 0 || loader == nullptr ||
        std::string_view(loader).find("heif") == std::string_view::npos) {
        vips_error_clear();
        return core::fail("Failed to create AVIF decoder: not an AVIF image");
    }
    int pages = 1;
    if (vips_image_get_typeof(image.get(), "n-pages") != 0) (void)vips_image_get_int(image.get(), "n-pages", &pages);
    if (pages > 1) return core::fail("Failed to create AVIF decoder: animated AVIF is not supported");

    const int bands = image->Bands;
    const bool eight_bit = vips_image_get_format(image.get()) == VIPS_FORMAT_UCHAR;
    int bitdepth = 8;
    if (vips_image_get_typeof(image.get(), "heif-bitdepth") != 0) {
        (void)vips_image_get_int(image.get(), "heif-bitdepth", &bitdepth);
    }
    if (!eight_bit || bitdepth > 8 || (bands != 3 && bands != 4)) return core::fail("Unsupported image format");

    // Decode the pixels now, so a broken stream fails as a decode error, not a save error.
    VipsImage* memory = vips_image_copy_memory(image.get());
    if (memory == nullptr) return core::fail("Failed to decode AVIF image: " + vips_failure());
    ImagePtr pixels(memory);
    if (bands == 3) {
        auto rgba = apply([&](VipsImage** out) { return vips_bandjoin_const1(pixels.get(), out, 255.0, nullptr); });
        if (!rgba) return core::fail("Failed to decode AVIF image: " + rgba.error());
        pixels = std::move(*rgba);
    }
    auto png = save_buffer(pixels.get(), ".png", 0);
    if (!png) return core::fail("Failed to save PNG: " + png.error());
    return png;
}

core::Result<PictureSize> picture_size(std::string_view bytes) {
    auto image = load_buffer(bytes);
    if (!image) return core::fail(image.error());
    return PictureSize{vips_image_get_width(image->get()), vips_image_get_height(image->get())};
}

core::Result<int> picture_bands(std::string_view bytes) {
    auto image = load_buffer(bytes);
    if (!image) return core::fail(image.error());
    return (*image)->Bands;
}

}  // namespace codecs
