// The building blocks of the memory library's page PDFs: a page image loaded and re-encoded as a
// bounded JPEG, pages packed into a PDF at 150 dpi, PDF files written beside their final place and
// renamed into it, the "memory-attach-progress" event, and the text-layer check with its marker
// file beside the PDF.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "codecs/codec_table.h"
#include "core/result.h"

namespace platform {
class AppHandle;
}

namespace handlers::memory_pages {

using ::codecs::PageJpeg;
using ::codecs::PictureSize;

// The event every long memory PDF job sends.
inline constexpr std::string_view kAttachProgressEvent = "memory-attach-progress";
// Page images placed in PDFs: longer side and JPEG quality.
inline constexpr int kPdfImageLimit = 1600;
inline constexpr int kPdfImageQuality = 72;

// The size a page image of `source` gets with `limit` on its longer side: unchanged when the longer
// side is within the limit, else both sides times limit / longer side (single precision), rounded
// half away from zero, at least 1.
PictureSize page_fit(PictureSize source, int limit);

// The page image at `file` as JPEG of `quality`, scaled by page_fit. Fails with "Open page image
// failed (<file>): <cause>", "Detect page image format failed: <cause>", "Decode page image
// failed: <cause>" or "JPEG encode failed: <cause>" (and the codecs module's text when it cannot
// be loaded).
core::Result<PageJpeg> load_page_jpeg(const std::filesystem::path& file, int limit, int quality);

// A page side in millimetres for `pixels` at 150 dpi: pixels x 25.4 / 150 in single precision.
float page_mm(int pixels);

// Sends {"key", "stage", "done", "total"} as "memory-attach-progress" to every window.
void emit_attach_progress(const platform::AppHandle& app, std::string_view key, std::string_view stage,
                          std::uint64_t done, std::uint64_t total);

// A PDF page of each JPEG, sized to it at 150 dpi, with `text_layers[i]` (PDF operators, may be
// empty or missing) written before the image. Fails with "Write PDF failed: <cause>".
core::Result<std::string> pack_pages(const std::vector<PageJpeg>& images, const std::vector<std::string>& text_layers,
                                     std::string_view title);

// Writes `bytes` to a new file beside `path` and renames it over `path`, so a failure never
// damages what is there. Creates the folder ("Create PDF dir failed: <cause>"); a failure to make
// the new file reads `create_failure` + cause, one to write or rename it `write_failure` + cause.
core::Result<void> write_beside(const std::filesystem::path& path, std::string_view bytes,
                                std::string_view create_failure, std::string_view write_failure);

// The marker beside a PDF: its name with the last extension replaced by "pdf.textlayer".
std::filesystem::path text_layer_marker(const std::filesystem::path& pdf);

// True when the PDF's text holds at least 40 words; the answer is kept in the marker, keyed by the
// PDF's size and modification time in whole seconds, and read from it while they hold. Never
// fails: an unreadable PDF has no text layer.
bool pdf_has_text_layer(const std::filesystem::path& pdf);

// pdf_has_text_layer on the runtime's pool; "Text layer check failed: <why>" when it did not end.
core::Result<bool> check_text_layer_async(const platform::AppHandle& app, const std::filesystem::path& pdf);

}  // namespace handlers::memory_pages
