// What a phone sent to the Wi-Fi server, stored in the background after the phone was answered:
// the first part of the multipart body is taken out; a PDF becomes a folder of page images with
// the original PDF in the image tree; any other picture one JPEG "image_<uuid>.jpg" in
// user/images with an images row and a transfer entry. The outcome is the event "file_complete"
// ({"id","filePath","name"}) or "file_error" ({"error"}).
//
// Failure texts: "App data directory not found", "Failed to create user directory: <cause>",
// "Failed to create images directory: <cause>", "Could not extract file from multipart data",
// "Extracted file has zero bytes", "Failed to process PDF: <cause>", "Uploaded file is not an
// image or PDF. Detected type: <media type>", "Could not determine file type", "Failed to process
// image: <cause>", "Failed to write file: <cause>", "Failed to create image entry: <answer>".
// PDF causes: "Failed to load PDF: <cause>", "PDF has no pages", "Failed to create PDF folder:
// <cause>", "Failed to save original PDF: <cause>", "Failed to render page <i>: <cause>", "Failed
// to save page <i>: <cause>".
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "platform/shell.h"

namespace handlers::wifi {

// The offset of the first occurrence of `sought` in `buffer` (0 for an empty one), or none.
std::optional<std::size_t> find_subslice(std::string_view buffer, std::string_view sought);

struct ExtractedFile {
    std::string name;
    std::string content;
};

// The file of the first part of the multipart data: its filename="..." and its content up to the
// end marker (else the next delimiter, else the end of the data), the CRLF before it dropped.
std::optional<ExtractedFile> extract_multipart_file(std::string_view data, std::string_view boundary);

// The media type our signature table tells for the bytes ("image/jpeg", "application/zip", ...),
// or the empty view when no signature matches.
std::string_view detect_media_type(std::string_view bytes);

// The PDF's folder name: the upload's name with every trailing ".pdf", then ".PDF", removed.
std::string pdf_upload_name(std::string_view file_name);

struct RenderedPdf {
    std::string folder_id;
    std::string name;
    int pages = 0;
};

// The PDF's pages stored as <name>_page_<i>.png beside the original, each page drawn by pdftoppm
// at 2480 px, else by ImageMagick's convert at 300 dpi, else a white 2480 x 3508 page.
core::Result<RenderedPdf> render_pdf_upload_pages(platform::AppHandle app, const std::string& pdf_bytes,
                                                  const std::string& name);

// Stores the upload and reports the outcome as an event (never fails).
void process_wifi_upload(platform::AppHandle app, const std::string& data, const std::string& boundary);

}  // namespace handlers::wifi
