// The picture work of image_codec.h, done by the codecs module (libvips), which loads on first use.
#include "handlers/image_tree/image_codec.h"

#include <algorithm>
#include <cmath>

#include "handlers/codecs/codec_loader.h"

namespace handlers::image_tree {

namespace {

// Adapts import_size to the codecs module's own size type. It is handed over as a function because
// the source size is known only once the module has opened the picture.
codecs::PictureSize fit_for_import(codecs::PictureSize source) {
    const Size fitted = import_size({source.width, source.height});
    return {fitted.width, fitted.height};
}

}  // namespace

Size import_size(Size source) {
    const auto w = static_cast<float>(source.width);
    const auto h = static_cast<float>(source.height);
    const auto max = static_cast<float>(kImportMaxSide);
    Size box = source;
    // A wide picture is bound by its width: 4000 x 3000 gives a box of 2048 x 1536. Tall and
    // square ones take the second branch: 3000 x 3000 gives 2048 x 2048.
    if (source.width > source.height && source.width > kImportMaxSide) {
        box = {kImportMaxSide, static_cast<int>(h * max / w)};
    } else if (source.height > kImportMaxSide) {
        box = {static_cast<int>(w * max / h), kImportMaxSide};
    }
    // Pictures within the limit leave here unchanged, so nothing is scaled up.
    if (box == source) return source;
    // Fit inside the box keeping the aspect ratio, rounding each side and keeping at least one pixel.
    const double ratio = std::min(static_cast<double>(box.width) / source.width,
                                  static_cast<double>(box.height) / source.height);
    const auto side = [ratio](int s) { return std::max(1, static_cast<int>(std::llround(s * ratio))); };
    return {side(source.width), side(source.height)};
}

core::Result<void> check_decodes(const std::filesystem::path& file) {
    auto table = codecs::codec_table();
    if (!table) return core::fail(table.error());
    return (*table)->check_decodes(file);
}

core::Result<std::string> import_as_jpeg(const std::filesystem::path& file) {
    auto table = codecs::codec_table();
    // A codecs module that does not load is reported under the prefix of a picture that does not
    // open, so callers have one kind of message to handle.
    if (!table) return core::fail("Failed to open image: " + table.error());
    return (*table)->import_as_jpeg(file, fit_for_import);
}

core::Result<std::string> avif_to_png(std::string_view avif_bytes) {
    auto table = codecs::codec_table();
    if (!table) return core::fail("Failed to create AVIF decoder: " + table.error());
    return (*table)->avif_to_png(avif_bytes);
}

core::Result<Size> picture_size(std::string_view bytes) {
    auto table = codecs::codec_table();
    if (!table) return core::fail(table.error());
    // The module has its own size type, so the result is copied field by field into Size, which
    // keeps that type out of the header.
    auto size = (*table)->picture_size(bytes);
    if (!size) return core::fail(size.error());
    return Size{size->width, size->height};
}

core::Result<int> picture_bands(std::string_view bytes) {
    auto table = codecs::codec_table();
    if (!table) return core::fail(table.error());
    return (*table)->picture_bands(bytes);
}

core::Result<std::string> picture_to_png(std::string_view bytes) {
    auto table = codecs::codec_table();
    if (!table) return core::fail("Failed to load image from memory: " + table.error());
    return (*table)->picture_to_png(bytes);
}

}  // namespace handlers::image_tree
