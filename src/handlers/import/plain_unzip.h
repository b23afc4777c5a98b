// file_unzip_to_app_data: a plain (not encrypted) zip archive is unpacked next to itself, into a
// folder named after the archive without its extension (x/pack.zip into x/pack/).
//
// The archive is outside input and is checked whole before anything is written
// (core/zip_unpack.h): an entry named outside the folder refuses the archive with "Invalid file
// path in archive", a link, device, pipe or socket entry with "Invalid file type in archive", two
// entries naming one place with "Duplicate entry in archive: <name>", and the entry count and
// unpacked size are capped ("Archive has too many entries (<n>)", "Archive
// unpacks to more than <max> bytes"). Files of the same name in the folder are replaced; a link
// in the folder is never followed.
//
// Command (synchronous): file_unzip_to_app_data (zipFilePath) answers "hello". Other failures:
// "Invalid zip file path" (no file name, or no extension to drop), "Failed to open zip archive:
// <cause>", "Failed to read <entry>: <cause>", "Failed to create <path>: <cause>", "Failed to
// write <path>: <cause>"; files written before such a failure stay.
#pragma once

#include <string>

#include "core/result.h"

namespace handlers::import {

core::Result<std::string> file_unzip_to_app_data(const std::string& zip_file_path);

}  // namespace handlers::import
