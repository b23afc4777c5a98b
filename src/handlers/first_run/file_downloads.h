// Two downloads from an address the web interface gives:
//
// Commands:
//   downloading_files (name, url, id); "File unzipped successfully to". The file goes to
//     user/model/<name, "/" and blanks made "_">/<last URL segment>; the whole percentage is sent
//     under the sanitised id each time it changes. Then a new `system` row, and the first-run
//     setup on user/resources (its failure only logged). A failed chunk fails the command and
//     deletes the file. Errors: "Invalid model name: <name>", "Failed to resolve user data dir",
//     "Failed to create model directory: <why>", "Failed to send request: <why>", "Failed to
//     download file: HTTP Error <status>", "Failed to create file: <why>", "Failed to download
//     chunk: <why>", "Download cancelled", "Error saving new user".
//   fetch_and_unzip_assets_from_url (url); the outcome text, failures included: the file goes
//     to user/resources/assets/<last URL segment>; a .zip is unpacked (checked, unsafe entries
//     refuse the archive before anything is written) beside it into its stem's folder, deleted,
//     and each subfolder indexed. Rejects only with "Failed to resolve user data dir".
#pragma once

#include <string>

#include "core/result.h"
#include "platform/shell.h"

namespace handlers::first_run {

core::Result<std::string> downloading_files(std::string name, std::string url, std::string id,
                                            platform::AppHandle app);

core::Result<std::string> fetch_and_unzip_assets_from_url(std::string url, platform::AppHandle app);

}  // namespace handlers::first_run
