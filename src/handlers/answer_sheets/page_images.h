// The page images of answer-sheet evaluation: an uploaded file made into page images (a PDF one
// PNG per page, drawn by pdftoppm or else ImageMagick's convert; a photo one bounded JPEG), page
// data received as base64 or a data URL decoded, and a page image normalised to the JPEG a bundle
// stores. Every decoder is bounded: raster formats only, a pixel cap checked before decoding, and
// each rasteriser run under a deadline in a temporary folder that is removed on every path.
// Public for every writer of answer-sheet pages (the commands and the phone scan).
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace platform {
class AppHandle;
}

namespace handlers::answer_sheets {

// The current account key, or the empty text when none is known. Never fails.
std::string current_account_key_or_empty(const platform::AppHandle& app);

// What an uploaded file became: kind "pdf" with one PNG per page, or "image" with one JPEG.
struct PageImageSet {
    std::string kind;
    std::vector<std::string> pages;
};

// Empty bytes fail with "Uploaded file is empty". A PDF (folder::is_pdf_upload) is loaded ("Failed
// to load PDF: <cause>"), must have pages ("PDF has no pages"), is written as input.pdf into a new
// temporary folder ("Failed to create temp dir: ", "Failed to write temp PDF: "), and page n is
// drawn by `pdftoppm -png -f n -l n -scale-to 2480 <pdf> <temp>/out` (out-<n>.png), else by
// `convert -density 300 <pdf>[n-1] -background white -alpha remove -quality 90
// <temp>/convert_<n>.png`; a run that fails, ends by a signal, passes `raster_timeout` or leaves no
// file counts as not drawn, and a page neither draws fails the call with "Failed to rasterize PDF
// page <n>: install poppler-utils (pdftoppm) or ImageMagick". Anything else goes through
// folder::image_bytes_to_jpeg ("Failed to process image: <cause>").
core::Result<PageImageSet> document_to_page_images(std::string_view bytes, std::string_view file_name);
core::Result<PageImageSet> document_to_page_images(std::string_view bytes, std::string_view file_name,
                                                   std::chrono::milliseconds raster_timeout);

// The text after the last comma (all of it without one), trimmed, as standard base64. Fails with
// "Invalid page data: <cause>".
core::Result<std::string> decode_page_data(std::string_view text);

// The longest side a stored page keeps.
inline constexpr int kPageMaxSide = 2200;

// A raster picture (after folder::check_raster) fitted into 2200 x 2200 keeping its proportions
// (never enlarged), 8-bit RGB without alpha, as JPEG of quality 85. Fails with "Not a readable
// image: <cause>" ("too large" over the pixel cap) or "Failed to save page: <cause>".
core::Result<std::string> normalize_page_image(std::string_view bytes);

}  // namespace handlers::answer_sheets
