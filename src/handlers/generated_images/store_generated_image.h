// The one way a picture that an image service produced as base64 becomes the user's: a PNG file in
// user/images/, an entry at the root of the image tree and a generated-image record under the
// current user key. The image commands here and the services that generate pictures call it.
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"
#include "platform/shell.h"

namespace handlers::generated_images {

// What a caller says about the file and what it logs.
struct GeneratedImageSave {
    std::string_view base64;  // standard base64, or a data URL ("data:image/png;base64,...")
    std::string_view prompt;
    // The file name; when empty, `name_prefix` + the prompt's slug + "-" + a fresh uuid + ".png".
    std::string_view file_name;
    std::string_view name_prefix;
    std::string_view length_line;   // logged with the number of decoded bytes
    std::string_view success_line;  // logged with the relative URL
};

// The prompt reduced for a file name: its alphanumeric and blank characters (Unicode classes), the
// words joined with "-", lower-cased, at most 30 bytes (never cutting a character), "image" when
// nothing is left. "A Cat, on a Hat!" gives "a-cat-on-a-hat".
std::string prompt_slug(std::string_view prompt);

// Saves the picture and answers its relative URL "user/images/<file name>". In order, each failure
// ending the save with what was done so far left in place:
//   the payload is the text after the first comma up to the next one (a data URL's prefix goes),
//     or the whole text; "Failed to decode base64: <cause>";
//   decoded in full as PNG, JPEG, GIF, WebP, BMP, ICO, TIFF, PNM, DDS, Radiance HDR or OpenEXR:
//     "Failed to load image from memory: <cause>";
//   "Failed to get app data directory"; "Failed to create output directory: <cause>";
//   the name: a given name must be one plain file name, a prefix must hold no path separator:
//     "Invalid file name";
//   the PNG (the decoded layout kept, whatever the name's extension) written atomically, so a
//     failure never leaves an empty or half file over an earlier one of that name:
//     "Failed to save image: <cause>" (floating-point samples, as Radiance HDR and OpenEXR give,
//     fail here) or "Failed to create file: <cause>";
//   the image-tree entry (a path already present counts as done): "Failed to create database entry";
//   the record: the store connection's error, "Failed to insert into generated_images table: <cause>".
core::Result<std::string> store_generated_image(platform::AppHandle app, const GeneratedImageSave& save);

}  // namespace handlers::generated_images
