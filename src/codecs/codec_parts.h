// Inside the codecs module: the functions its table points at (picture_codec.cpp, pdf_codec.cpp).
#pragma once

#include "codecs/codec_table.h"

namespace codecs {

core::Result<void> check_decodes(const std::filesystem::path& file);
core::Result<std::string> import_as_jpeg(const std::filesystem::path& file, PictureSize (*fit)(PictureSize));
core::Result<std::string> avif_to_png(std::string_view avif_bytes);
core::Result<PictureSize> picture_size(std::string_view bytes);
core::Result<int> picture_bands(std::string_view bytes);
core::Result<std::string> picture_to_png(std::string_view bytes);
core::Result<Pixels> file_pixels(const std::filesystem::path& file, PictureSize size, int bands);
core::Result<std::string> pixels_to_png(const Pixels& pixels);
core::Result<std::string> rewrite_pdf_losslessly(std::string_view pdf);
core::Result<std::string> pdf_text_for_ai(std::string_view pdf);
core::Result<std::vector<std::string>> pdf_page_texts(const std::filesystem::path& file);
core::Result<std::vector<OutlineEntry>> pdf_outline(const std::filesystem::path& file);
// Decoded 8-bit grey pixels, rows top to bottom, alpha dropped (picture_codec.cpp, for the
// recogniser, which reads grey: handing it colour would make it threshold three channels).
struct GreyPixels {
    std::string pixels;
    int width = 0;
    int height = 0;
};
core::Result<GreyPixels> decode_grey8(const std::filesystem::path& file);

core::Result<PageJpeg> page_jpeg(std::string_view bytes, int limit, int quality, PictureSize (*fit)(PictureSize, int));
core::Result<std::string> pack_pdf(const std::vector<PdfImagePage>& pages, std::string_view title);
core::Result<SlicedPdf> slice_pdf(const std::filesystem::path& source, int first, int last, bool keep_all,
                                  std::string_view write_failure);
core::Result<std::string> pdf_plain_text(const std::filesystem::path& pdf);
core::Result<std::vector<TextLine>> recognize_lines(const std::filesystem::path& image, const std::string& data_dir);

}  // namespace codecs
