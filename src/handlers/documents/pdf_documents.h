// PDF documents in the image tree: the document's folder entry, its stored PDF and its page
// images under user/images/documents/<pdf name>/, the bulk clean-up of PDF rows and the repair
// that recreates folder entries from the document folders on disk.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "db/pool.h"
#include "platform/data_folder.h"
#include "platform/shell.h"

namespace handlers::documents {

// Whether a PDF name may be used as one path level: not empty, not "." or "..", without "/",
// "\" or NUL. Other names are refused with "Invalid PDF name: <name>".
core::Result<void> check_pdf_name(std::string_view pdf_name);

// create_pdf_folder (pdfName): the id of the top-level folder entry of that name, recorded when
// missing. Fails with "Failed to lookup existing PDF folder: <cause>" or "Failed to create folder: <answer>".
core::Result<std::string> create_pdf_folder(const std::string& pdf_name);

// save_original_pdf (pdfData, pdfName): writes <name>/<name>.pdf; answers its relative path.
core::Result<std::string> save_original_pdf(platform::AppHandle app, const std::vector<std::uint8_t>& pdf_data,
                                            const std::string& pdf_name);

// save_pdf_page_image (imageData, pdfName, pageNumber, folderId): writes <name>_page_<n>.png and
// records it under the folder; answers the page row's id (the existing row's when the page was
// recorded before).
core::Result<std::string> save_pdf_page_image(platform::AppHandle app, const std::vector<std::uint8_t>& image_data,
                                              const std::string& pdf_name, std::uint64_t page_number,
                                              const std::string& folder_id);

// cleanup_pdf_entries: "Deleted <n> PDF entries"; fails with "Failed to delete entries: <cause>".
core::Result<std::string> cleanup_pdf_entries(db::PooledConnection conn);

// sync_pdf_folders_from_filesystem: the names of the folder entries it recreated.
std::vector<std::string> sync_pdf_folders_from_filesystem(const platform::DataFolder& data);

}  // namespace handlers::documents
