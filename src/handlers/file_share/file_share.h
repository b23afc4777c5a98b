// The file-share commands: the server (file_share_routes.h) on the server core in raw mode, bound
// to the first free port of the list (FileShareSettings: 3031 to 3035), and the shares it serves.
//
// start_file_share_server (async, no arguments): a running server's listener is closed first (its
// connections finish) and the URL cleared; answers "http://<LAN address>:<port>". Fails with
// "Failed to get local IP: <cause>", "All ports are in use. Please restart the application." (the
// last port in use) or "Failed to start server: <cause>". The shares stay.
// share_file (async; filePath): shares the file; answers its SharedFileInfo with the URL
// "<server>/share/<id>". Fails with "Invalid file name", "Failed to get file size: <cause>" or
// "Server not started".
// stop_file_share_server (async): closes the server, clears the URL and every share; null.
// share_podcast_folder (async; folderPath, currentFile unused): the folder
// <data>/user/resources/podcasts/<folderPath without its leading "podcasts/" prefixes>; restarts the
// server and answers a SharedFileInfo (size 0) with the URL "<server>/mobile-player/<id>". Fails
// with "Folder not found: <name>" or a start's text.
#pragma once

#include <string>

#include "core/json.h"
#include "core/result.h"
#include "platform/data_folder.h"
#include "platform/shell.h"

namespace handlers::file_share {

core::Result<std::string> start_file_share_server(platform::AppHandle app);
core::Result<core::Json> share_file(std::string filePath, platform::AppHandle app);
void stop_file_share_server(platform::AppHandle app);
core::Result<core::Json> share_podcast_folder(std::string folderPath, std::string currentFile,
                                              platform::DataFolder data, platform::AppHandle app);

}  // namespace handlers::file_share
