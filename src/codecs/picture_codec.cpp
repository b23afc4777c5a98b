// libvips behind the codecs module's picture functions. Resizing uses vips_reduce with the Lanczos3
// kernel and no shrink step, so every output pixel is a true three-lobe Lanczos sample of the source.
#include "codecs/codec_parts.h"

#include <vips/vips.h>

#include <unistd.h>

#include <cmath>
#include <fstream>
#include <cstdint>
#include <memory>
#include <mutex>

namespace codecs {

namespace {

// Reads pictures through libvips, scales and converts them, and gives back JPEG or PNG data, raw
// pixels or facts about the picture. The loaders, `apply` and ImagePtr wrap its C calls, so a new
// image gets an owner at once and an error becomes a failure with libvips' own text. Operations
// mostly build a pipeline that runs when an encoder, an average or a copy to memory asks for
// pixels. Damaged data can therefore surface late, and the source bytes must stay valid until
// then. The library has to be started before the first of these calls, which the loaders see to.
struct ImageUnref {
    void operator()(VipsImage* image) const {
        if (image != nullptr) g_object_unref(image);
    }
};
using ImagePtr = std::unique_ptr<VipsImage, ImageUnref>;

// A picture larger than this is refused before its pixels are decoded (a few hundred bytes of PNG
// can declare gigabytes of them).
constexpr std::uint64_t kMaxPngPixels = std::uint64_t{16384} * 16384;

// The library is started once per process, whichever thread comes first. The outcome is kept, so a
// failed start is reported to later callers too and not tried again.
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
    // libvips appends to this buffer, so text left in it would show up in the message of the next,
    // unrelated failure.
    vips_error_clear();
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text.empty() ? "unknown image error" : text;
}

// Success means that the file was recognised and opened; the pixels may still turn out to be
// damaged when they are read.
core::Result<ImagePtr> load_file(const std::filesystem::path& file) {
    if (auto ready = ensure_vips(); !ready) return core::fail(ready.error());
    // Sequential access is enough for one pass through reduce and the encoder.
    VipsImage* image = vips_image_new_from_file(file.c_str(), "access", VIPS_ACCESS_SEQUENTIAL, nullptr);
    if (image == nullptr) return core::fail(vips_failure());
    return ImagePtr(image);
}

// The bytes are not copied: the image reads from them while its pixels are pulled, so the caller
// has to keep them until the last result is made.
core::Result<ImagePtr> load_buffer(std::string_view bytes, const char* options = "") {
    if (auto ready = ensure_vips(); !ready) return core::fail(ready.error());
    VipsImage* image = vips_image_new_from_buffer(bytes.data(), bytes.size(), options, nullptr);
    if (image == nullptr) return core::fail(vips_failure());
    return ImagePtr(image);
}

// Runs one libvips operation, given as a callable that fills the output slot and answers 0 on
// success. The new image holds its own references to its inputs, so callers may overwrite the
// input's ImagePtr with the result.
template <class Op>
core::Result<ImagePtr> apply(Op op) {
    VipsImage* out = nullptr;
    if (op(&out) != 0) return core::fail(vips_failure());
    return ImagePtr(out);
}

// Encoding pulls the pixels through the whole pipeline, so a failure here can come from the
// decoder as well as the encoder. A quality of 0 means that no "Q" option is passed, as the PNG
// callers want.
core::Result<std::string> save_buffer(VipsImage* image, const char* suffix, int quality) {
    void* data = nullptr;
    size_t length = 0;
    const int rc = quality > 0 ? vips_image_write_to_buffer(image, suffix, &data, &length, "Q", quality, nullptr)
                               : vips_image_write_to_buffer(image, suffix, &data, &length, nullptr);
    if (rc != 0) return core::fail(vips_failure());
    // The encoder's buffer belongs to GLib's allocator, so the bytes are copied and the buffer is
    // released with g_free.
    std::string bytes(static_cast<const char*>(data), length);
    g_free(data);
    return bytes;
}

bool has_alpha(VipsImage* image) { return vips_image_hasalpha(image) != 0; }

// ---- Any still picture to PNG ----------------------------------------------------------------------

// The formats picture_to_png reads, told by their first bytes. Only these reach a loader, so no
// other libvips or ImageMagick reader ever sees outside data.
enum class Kind { unknown, native, magick, openexr };

// Compares signatures only; the data behind them may still be broken. Data too short for a
// signature does not match it, and whatever matches none is unknown.
Kind kind_of(std::string_view b) {
    const auto starts = [b](std::string_view magic) { return b.starts_with(magic); };
    using namespace std::string_view_literals;
    if (starts("\x89PNG\r\n\x1a\n"sv) || starts("\xff\xd8\xff"sv) || starts("GIF87a") || starts("GIF89a")) {
        return Kind::native;
    }
    // The RIFF container is shared with other formats, so the name at bytes 8 to 11 decides. The
    // length test comes first because substr throws when its start lies past the end.
    if (b.size() >= 12 && starts("RIFF") && b.substr(8, 4) == "WEBP") return Kind::native;
    // TIFF in both byte orders, classic and BigTIFF. The sv suffix keeps the zero bytes; a plain
    // literal would end at the first of them.
    if (starts("II*\0"sv) || starts("MM\0*"sv) || starts("II+\0"sv) || starts("MM\0+"sv)) return Kind::native;
    if (b.size() >= 2 && b[0] == 'P' && b[1] >= '1' && b[1] <= '6') return Kind::native;  // PNM
    if (starts("#?RADIANCE") || starts("#?RGBE")) return Kind::native;
    // The sv matters most here: as a plain literal the ICO signature would be an empty prefix,
    // which matches any data.
    if (starts("BM") || starts("\0\0\1\0"sv) || starts("DDS ")) return Kind::magick;  // BMP, ICO, DDS
    if (starts("\x76\x2f\x31\x01"sv)) return Kind::openexr;
    return Kind::unknown;
}

// The OpenEXR reader of libvips reads files only: the bytes go to a private temp file for it.
core::Result<ImagePtr> load_openexr(std::string_view bytes) {
    gchar* name = nullptr;
    GError* error = nullptr;
    // GLib replaces the X characters to make a new, unique file and opens it. `name` is then ours
    // to free.
    const int fd = g_file_open_tmp("dozezaviv-exr-XXXXXX", &name, &error);
    if (fd < 0) {
        std::string cause = error != nullptr ? error->message : "cannot create a temp file";
        g_clear_error(&error);
        return core::fail(cause);
    }
    const std::string path = name;
    g_free(name);
    bool written = true;
    // A write may take only part of the data, so `done` moves on by what was accepted. A call
    // interrupted by a signal is repeated; any other result without progress ends the loop with
    // `written` false.
    for (std::size_t done = 0; done < bytes.size() && written;) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) done += static_cast<std::size_t>(n);
        else written = n < 0 && errno == EINTR;
    }
    ::close(fd);
    // Starts as the failure that applies when the write did not succeed. From the creation of the
    // file to its removal there is no early return, so a failed load does not leave it behind.
    core::Result<ImagePtr> loaded = core::fail("cannot write a temp file");
    if (written) {
        VipsImage* image = nullptr;
        loaded = vips_openexrload(path.c_str(), &image, nullptr) == 0 ? core::Result<ImagePtr>(ImagePtr(image))
                                                                        : core::fail(vips_failure());
        // Pull the pixels in while the file still exists.
        if (loaded) {
            // Assigning the copy releases the image that still reads from the file, so the file
            // can be removed afterwards.
            VipsImage* memory = vips_image_copy_memory(loaded->get());
            loaded = memory != nullptr ? core::Result<ImagePtr>(ImagePtr(memory)) : core::fail(vips_failure());
        }
    }
    ::unlink(path.c_str());
    return loaded;
}

// The signature picks the reader, so unrecognised data is refused before any decoder sees it.
core::Result<ImagePtr> load_still(std::string_view bytes) {
    if (auto ready = ensure_vips(); !ready) return core::fail(ready.error());
    switch (kind_of(bytes)) {
        case Kind::unknown:
            return core::fail("the image format could not be determined");
        case Kind::openexr:
            return load_openexr(bytes);
        case Kind::magick: {
            VipsImage* image = nullptr;
            // The C function takes a pointer without const, hence the cast.
            if (vips_magickload_buffer(const_cast<char*>(bytes.data()), bytes.size(), &image, nullptr) != 0) {
                return core::fail(vips_failure());
            }
            return ImagePtr(image);
        }
        case Kind::native:
            break;
    }
    // The source refers to the caller's bytes without copying them, so they have to outlive the
    // image.
    VipsSource* source = vips_source_new_from_memory(bytes.data(), bytes.size());
    if (source == nullptr) return core::fail(vips_failure());
    VipsImage* image = vips_image_new_from_source(source, "", nullptr);
    // The image keeps its own reference to the source. Ours is dropped before the null check, so
    // that it is released on failure too.
    g_object_unref(source);
    if (image == nullptr) return core::fail(vips_failure());
    return ImagePtr(image);
}


// The picture as 8-bit RGB: alpha dropped (not blended), grey made colour, deeper samples reduced.
core::Result<ImagePtr> opaque_srgb(ImagePtr image) {
    // The alpha band is the last one, so taking Bands - 1 bands from band 0 leaves it out: RGBA
    // keeps 3 of 4, grey with alpha 1 of 2. Doing this before the colour conversion makes the
    // result three bands.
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
    // The JPEG encoder, the grey conversion and the raw pixel output count on one byte per sample.
    if (vips_image_get_format(colour->get()) != VIPS_FORMAT_UCHAR) {
        auto cast = apply([&](VipsImage** out) { return vips_cast_uchar(colour->get(), out, nullptr); });
        if (!cast) return core::fail(cast.error());
        return std::move(*cast);
    }
    return std::move(*colour);
}

}  // namespace

// Decodes, scales, converts and encodes in one pipeline. The failure text names the stage at which
// trouble became visible.
core::Result<PageJpeg> page_jpeg(std::string_view bytes, int limit, int quality, PictureSize (*fit)(PictureSize, int)) {
    // libvips picks the decoder by the data's signature, whatever the file was named.
    auto loaded = load_buffer(bytes);
    if (!loaded) return core::fail("Decode page image failed: " + loaded.error());
    ImagePtr image = std::move(*loaded);
    const PictureSize source{vips_image_get_width(image.get()), vips_image_get_height(image.get())};
    // The answer is used as a divisor, so both sides have to be positive. vips_reduce only makes
    // pictures smaller, so `fit` must not answer a side longer than the source's.
    const PictureSize target = fit(source, limit);
    if (target.width != source.width || target.height != source.height) {
        // Shrink factors are source over target: 2000 pixels brought to 1000 give 2.0. Each
        // direction has its own factor, so the exact target is met even when rounding changed the
        // proportions a little.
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
    // The size is read from the encoded image, not taken from `target`, so it describes the JPEG
    // as it is.
    return PageJpeg{std::move(*jpeg), vips_image_get_width(rgb->get()), vips_image_get_height(rgb->get())};
}

// Goes through 8-bit RGB first, so pictures of any depth or layout reach the grey conversion in
// the same form. The result has one byte per pixel and no padding, which is why recognize_lines
// can pass the width as the length of a row.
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
    // This runs the pipeline, so a damaged picture fails here. The memory is GLib's and is freed
    // after the copy.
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
    // The average itself is not used; computing it reads all the pixels, and that shows whether
    // the file can be decoded.
    if (vips_avg(image->get(), &average, nullptr) != 0) return core::fail(vips_failure());
    return {};
}

// The picture is scaled first, so the later steps work on fewer pixels. Nothing is encoded until
// the last step, where a file with damaged pixels therefore fails.
core::Result<std::string> import_as_jpeg(const std::filesystem::path& file, PictureSize (*fit)(PictureSize)) {
    auto loaded = load_file(file);
    if (!loaded) return core::fail("Failed to open image: " + loaded.error());
    ImagePtr image = std::move(*loaded);

    const PictureSize source{vips_image_get_width(image.get()), vips_image_get_height(image.get())};
    // The same rules as in page_jpeg apply: positive sides, none longer than the source's. 4000 x
    // 3000 fitted to 2000 x 1500 gives a factor of 2.0 both ways; an unchanged size skips the
    // resampling.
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

// Checks the loader, the number of frames and the sample layout before it decodes, so an
// unsupported picture is refused without its pixels being read.
core::Result<std::string> avif_to_png(std::string_view avif_bytes) {
    auto loaded = load_buffer(avif_bytes);
    if (!loaded) return core::fail("Failed to create AVIF decoder: " + loaded.error());
    ImagePtr image = std::move(*loaded);
    const char* loader = nullptr;
    // libvips records which loader opened the picture, and AVIF goes through the one for HEIF.
    if (vips_image_get_string(image.get(), "vips-loader", &loader) != 0 || loader == nullptr ||
        std::string_view(loader).find("heif") == std::string_view::npos) {
        // Discards the error text that a missing field leaves, since this failure has a message of
        // its own.
        vips_error_clear();
        return core::fail("Failed to create AVIF decoder: not an AVIF image");
    }
    int pages = 1;
    // Asking for a missing field would leave an error behind, so its presence is tested first.
    // Without the field the picture counts as one frame.
    if (vips_image_get_typeof(image.get(), "n-pages") != 0) (void)vips_image_get_int(image.get(), "n-pages", &pages);
    if (pages > 1) return core::fail("Failed to create AVIF decoder: animated AVIF is not supported");

    const int bands = image->Bands;
    const bool eight_bit = vips_image_get_format(image.get()) == VIPS_FORMAT_UCHAR;
    int bitdepth = 8;
    if (vips_image_get_typeof(image.get(), "heif-bitdepth") != 0) {
        (void)vips_image_get_int(image.get(), "heif-bitdepth", &bitdepth);
    }
    // A 10-bit picture is refused even if its samples were handed over as bytes, because the
    // recorded depth is tested as well. Grey pictures fail the test for bands.
    if (!eight_bit || bitdepth > 8 || (bands != 3 && bands != 4)) return core::fail("Unsupported image format");

    // Decode the pixels now, so a broken stream fails as a decode error, not a save error.
    VipsImage* memory = vips_image_copy_memory(image.get());
    if (memory == nullptr) return core::fail("Failed to decode AVIF image: " + vips_failure());
    ImagePtr pixels(memory);
    // RGB gets an opaque fourth band, so the PNG is RGBA whichever of the two layouts came in.
    if (bands == 3) {
        auto rgba = apply([&](VipsImage** out) { return vips_bandjoin_const1(pixels.get(), out, 255.0, nullptr); });
        if (!rgba) return core::fail("Failed to decode AVIF image: " + rgba.error());
        pixels = std::move(*rgba);
    }
    auto png = save_buffer(pixels.get(), ".png", 0);
    if (!png) return core::fail("Failed to save PNG: " + png.error());
    return png;
}

// Asks for no pixels, so an answer does not prove that the picture can be decoded.
core::Result<PictureSize> picture_size(std::string_view bytes) {
    auto image = load_buffer(bytes);
    if (!image) return core::fail(image.error());
    return PictureSize{vips_image_get_width(image->get()), vips_image_get_height(image->get())};
}

// Alpha counts as a band: RGBA answers 4, grey without alpha 1.
core::Result<int> picture_bands(std::string_view bytes) {
    auto image = load_buffer(bytes);
    if (!image) return core::fail(image.error());
    return (*image)->Bands;
}

// Load, limit the size, decode, unpack, convert CMYK, then check that PNG can hold the samples.
// The order matters: the checks on format and bands judge what the earlier steps produced.
core::Result<std::string> picture_to_png(std::string_view bytes) {
    auto loaded = load_still(bytes);
    if (!loaded) return core::fail("Failed to load image from memory: " + loaded.error());
    ImagePtr image = std::move(*loaded);
    const auto width = static_cast<std::uint64_t>(vips_image_get_width(image.get()));
    const auto height = static_cast<std::uint64_t>(vips_image_get_height(image.get()));
    // The sides were widened to 64 bits because their product may not fit an int. The limit is
    // 268,435,456 pixels: 16384 x 16384 still passes, 20000 x 15000 is refused. The test has to
    // come before the copy below, which allocates the whole picture.
    if (width * height > kMaxPngPixels) {
        return core::fail("Failed to load image from memory: the image is larger than " +
                          std::to_string(kMaxPngPixels) + " pixels");
    }
    // Decode every pixel now, so a damaged stream fails as a decode, not as a save.
    VipsImage* memory = vips_image_copy_memory(image.get());
    if (memory == nullptr) return core::fail("Failed to load image from memory: " + vips_failure());
    image = ImagePtr(memory);
    // Radiance's packed samples (and libvips' own packed Lab) are unpacked to what they stand for:
    // floating-point values.
    if (image->Coding != VIPS_CODING_NONE) {
        // Packed samples have to be unpacked before the format is looked at, as it would otherwise
        // describe the packing and not the values.
        auto decoded = apply([&](VipsImage** out) { return vips_image_decode(image.get(), out); });
        if (!decoded) return core::fail("Failed to load image from memory: " + decoded.error());
        image = std::move(*decoded);
    }
    // CMYK has no PNG form: it becomes RGB, as other readers hand it over.
    if (vips_image_guess_interpretation(image.get()) == VIPS_INTERPRETATION_CMYK) {
        auto rgb = apply([&](VipsImage** out) {
            return vips_colourspace(image.get(), out, VIPS_INTERPRETATION_sRGB, nullptr);
        });
        if (!rgb) return core::fail("Failed to load image from memory: " + rgb.error());
        image = std::move(*rgb);
    }

    const VipsBandFormat format = vips_image_get_format(image.get());
    // Radiance pictures, unpacked to floating point above, end here with that message.
    if (format != VIPS_FORMAT_UCHAR && format != VIPS_FORMAT_USHORT) {
        const bool floating = format == VIPS_FORMAT_FLOAT || format == VIPS_FORMAT_DOUBLE;
        return core::fail(std::string("Failed to save image: PNG cannot hold ") +
                          (floating ? "floating-point" : "signed or 32-bit") + " samples");
    }
    const int bands = image->Bands;
    // PNG holds grey or RGB, each with or without alpha, so 1 to 4 bands.
    if (bands < 1 || bands > 4) {
        return core::fail("Failed to save image: PNG cannot hold " + std::to_string(bands) + " channels");
    }
    // Tag the layout as it is, so the encoder neither converts colours nor narrows 16-bit samples.
    const bool wide = format == VIPS_FORMAT_USHORT;
    // One or two bands are grey, three or four are colour; 16-bit grey with alpha, for example, is
    // tagged GREY16.
    const VipsInterpretation as = bands <= 2 ? (wide ? VIPS_INTERPRETATION_GREY16 : VIPS_INTERPRETATION_B_W)
                                             : (wide ? VIPS_INTERPRETATION_RGB16 : VIPS_INTERPRETATION_sRGB);
    // The copy changes only the tag; the samples stay as they are.
    auto tagged = apply([&](VipsImage** out) { return vips_copy(image.get(), out, "interpretation", as, nullptr); });
    if (!tagged) return core::fail("Failed to save image: " + tagged.error());
    void* data = nullptr;
    size_t length = 0;
    // Written directly and not through save_buffer, because the bit depth has to be passed along.
    if (vips_image_write_to_buffer(tagged->get(), ".png", &data, &length, "bitdepth", wide ? 16 : 8, nullptr) != 0) {
        return core::fail("Failed to save image: " + vips_failure());
    }
    std::string png(static_cast<const char*>(data), length);
    g_free(data);
    return png;
}

core::Result<Pixels> file_pixels(const std::filesystem::path& file, PictureSize size, int bands) {
    if (auto ready = ensure_vips(); !ready) return core::fail(ready.error());
    // Read from memory, not by name: libvips caches loads by file name, and a file rewritten
    // since an earlier load (a result made over) must be read again.
    std::ifstream in(file, std::ios::binary | std::ios::ate);
    // The file was opened at its end, so the position is its length. A file that cannot be opened
    // gives -1, and an empty one is refused along with it.
    const std::streamoff file_length = in ? static_cast<std::streamoff>(in.tellg()) : -1;
    if (file_length <= 0) return core::fail("cannot read " + file.string());
    // The image reads from this string, so it has to live until the pixels are written to memory
    // below.
    std::string bytes(static_cast<std::size_t>(file_length), '\0');
    in.seekg(0);
    if (!in.read(bytes.data(), file_length)) return core::fail("cannot read " + file.string());
    auto loaded = load_buffer(bytes);
    if (!loaded) return core::fail(loaded.error());
    ImagePtr image = std::move(*loaded);
    const int width = vips_image_get_width(image.get());
    const int height = vips_image_get_height(image.get());
    // A size with either side at 0 or less counts as none, and the picture keeps its own.
    if (size.width > 0 && size.height > 0 && (size.width != width || size.height != height)) {
        // Scales are target over source, the reverse of the shrink factors elsewhere: 1000 pixels
        // brought to 500 give 0.5. vips_resize also accepts scales above 1, so the picture may
        // grow here.
        const double hscale = static_cast<double>(size.width) / width;
        const double vscale = static_cast<double>(size.height) / height;
        auto resized = apply([&](VipsImage** out) {
            return vips_resize(image.get(), out, hscale, "vscale", vscale, "kernel", VIPS_KERNEL_LANCZOS3, nullptr);
        });
        if (!resized) return core::fail(resized.error());
        image = std::move(*resized);
    }
    if (bands == 4) {
        // Noted before the conversion, which carries an existing alpha band along; the opaque band
        // is added further down only when there was none.
        const bool alpha = has_alpha(image.get());
        auto colour = apply([&](VipsImage** out) {
            return vips_colourspace(image.get(), out, VIPS_INTERPRETATION_sRGB, nullptr);
        });
        if (!colour) return core::fail(colour.error());
        image = std::move(*colour);
        if (vips_image_get_format(image.get()) != VIPS_FORMAT_UCHAR) {
            auto cast = apply([&](VipsImage** out) { return vips_cast_uchar(image.get(), out, nullptr); });
            if (!cast) return core::fail(cast.error());
            image = std::move(*cast);
        }
        if (!alpha) {
            auto opaque = apply([&](VipsImage** out) { return vips_bandjoin_const1(image.get(), out, 255.0, nullptr); });
            if (!opaque) return core::fail(opaque.error());
            image = std::move(*opaque);
        }
    } else {
        // Whatever `bands` says other than 4 takes this path and gives three bands.
        auto opaque = opaque_srgb(std::move(image));
        if (!opaque) return core::fail(opaque.error());
        image = std::move(*opaque);
    }
    size_t length = 0;
    // Runs the pipeline and packs the rows without gaps, so the data is width x height x bands
    // bytes: 2 x 2 RGB gives 12.
    void* memory = vips_image_write_to_memory(image.get(), &length);
    if (memory == nullptr) return core::fail(vips_failure());
    Pixels pixels{vips_image_get_width(image.get()), vips_image_get_height(image.get()), image->Bands,
                  std::string(static_cast<const char*>(memory), length)};
    g_free(memory);
    return pixels;
}

core::Result<std::string> pixels_to_png(const Pixels& pixels) {
    if (auto ready = ensure_vips(); !ready) return core::fail(ready.error());
    // The pixels are wrapped, not copied, which holds because the PNG is finished before this
    // function returns. The data has to cover width x height x bands bytes.
    VipsImage* wrapped = vips_image_new_from_memory(pixels.data.data(), pixels.data.size(), pixels.width,
                                                    pixels.height, pixels.bands, VIPS_FORMAT_UCHAR);
    if (wrapped == nullptr) return core::fail(vips_failure());
    ImagePtr image(wrapped);
    // Raw memory carries no colour meaning, so the samples are declared sRGB for the encoder.
    image->Type = VIPS_INTERPRETATION_sRGB;
    return save_buffer(image.get(), ".png", 0);
}

}  // namespace codecs
