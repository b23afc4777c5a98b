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
core::Result<std::string> rewrite_pdf_losslessly(std::string_view pdf);
core::Result<std::string> pdf_text_for_ai(std::string_view pdf);
core::Result<std::vector<std::string>> pdf_page_texts(const std::filesystem::path& file);
core::Result<std::vector<OutlineEntry>> pdf_outline(const std::filesystem::path& file);

}  // namespace codecs
