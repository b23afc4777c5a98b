// One phone upload: the parts of a multipart form turned into files in user/images/, image-tree
// entries and "upload-complete" events, and the JSON reply the upload page reads.
//
// Reply (status 200, keys in this order):
//   {"status": "success", "message": "File '<stored name>' uploaded and saved to database",
//    "result": {"id", "name", "path", "entry_type": "file"}}
//   {"status": "error", "message": <text>} with one of the texts
//   "Failed to get app data directory", "Failed to create directory: <cause>",
//   "No file found in upload", "Unsupported file type: <extension>", "Failed to create file: <cause>",
//   "Failed to read file: <cause>", "Failed to write file: <cause>", "Failed to flush file: <cause>",
//   "Failed to process upload: <answer of insert_image_entry>".
#pragma once

#include <string>
#include <string_view>

#include "core/json.h"
#include "handlers/upload_server/multipart_form.h"
#include "platform/shell.h"

namespace handlers::upload_server {

// The stem and the lower-cased extension of a sent file name, made safe to store: only the last
// component counts ("/" and "\" both separate), control characters are dropped, bytes that are not
// UTF-8 become "_", and a stem longer than 200 bytes is cut at a character boundary. A name with
// no point (or only a leading one) has no extension; a stem left empty by the cleaning becomes
// "upload".
struct SentFileName {
    std::string stem;
    std::string extension;
};
SentFileName split_sent_file_name(std::string_view sent_name);

// Whether `extension` (lower-cased) is one the server stores: png, jpg, jpeg, gif, webp, pdf.
bool is_accepted_upload_extension(std::string_view extension);

// Handles every part named "file" in order: stores it under unique_upload_filename's name,
// records it in the image tree (parent "0", type "file") and sends "upload-complete" with the entry
// to every window. The reply tells of the last part that got as far as its type check. A part
// whose data never ended is refused as unreadable and leaves no file behind.
core::Json handle_upload_request(const ParsedForm& form, platform::AppHandle app);

}  // namespace handlers::upload_server
