// Bringing pictures in and handing them back: importing a picked picture (scaled down and stored
// as JPEG data) or PDF, saving a picture from the web into the image tree, reading a stored
// picture as a data URL, and converting an AVIF picture to PNG.
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"
#include "platform/data_folder.h"
#include "platform/shell.h"

namespace handlers::image_tree {

// import_file (filePath, fileName — not used): "user/images/<uuid>.<ext as written>". Pictures
// (jpg, jpeg, png, gif) are stored as JPEG data of quality 85 at most 2048 pixels on the longer
// side; a pdf is copied unchanged. Fails with "Invalid file type", "Unsupported file type" or the
// step's text.
core::Result<std::string> import_file(const std::string& file_path, const std::string& file_name,
                                      const platform::DataFolder& data);

// save_web_image (url): downloads the picture (http or https only, with time-outs and a size cap)
// into user/images/ as web_image[_n].<png|gif|webp|jpg>, records it and answers its relative path.
// A reply outside 200 to 299 stores nothing and fails with "Failed to download image: HTTP <status>".
core::Result<std::string> save_web_image(platform::AppHandle app, const std::string& url);

// The extension save_web_image stores a url's picture under.
std::string web_image_extension(std::string_view url);

// read_image_as_data_url (filePath): the file as "data:<type>;base64,<bytes>". The file must lie
// inside the data directory (a relative path is taken below it).
core::Result<std::string> read_image_as_data_url(const std::string& file_path, const platform::DataFolder& folder);

// The MIME type a data URL of this path gets (by its end, case-sensitive).
std::string_view data_url_mime_type(std::string_view path);

// convert_avif_to_png (imagePath): "user/temp/avfno/before_<uuid>.png". The picture must lie
// inside the data directory.
core::Result<std::string> convert_avif_to_png(const std::string& image_path, const platform::DataFolder& data);

}  // namespace handlers::image_tree
