// The casting file server: one small HTTP server for the whole run that serves the file being
// cast to renderers on the local network, with HEAD and byte ranges (a renderer seeks by asking
// for ranges). It serves one file at a time, under a random folder that changes with each cast
// and ends in the file's own name: "/<32 hex digits>/<name>.<ext>". A second cast swaps the file
// (downloads already running finish with the file they opened); every other path is 404.
// It listens on the LAN address at the port of the settings, starts on the first cast, moves when
// a later cast names another address or port, and stops when the state is destroyed at exit.
// Lives as a managed state (`cast_file_server(app)`).
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "core/result.h"
#include "platform/shell.h"

namespace handlers::casting {

// A checked request to serve a file.
struct CastFile {
    std::filesystem::path path;  // absolute
    std::string host;            // dotted IPv4
    int port = 0;                // 0: any free port
};

// Checks the file and the address. Fails with "File '<path>' does not exist", "File '<path>' is
// not a regular file" or "Failed to parse host address '<host>'".
core::Result<CastFile> prepare_cast_file(const std::string& file_path, const std::string& host, int port);

class CastFileServer {
public:
    CastFileServer();
    ~CastFileServer();  // stops listening and waits for the server thread
    CastFileServer(const CastFileServer&) = delete;
    CastFileServer& operator=(const CastFileServer&) = delete;

    // Serves `file` from now on, under a new random folder, listening first when needed. Answers
    // the URL renderers are given: "http://<host>:<port>/<folder>/<percent-encoded name>". Fails
    // with "Failed to stream: cannot listen on <host>:<port>".
    core::Result<std::string> serve(const CastFile& file);

    // The port listened on; 0 before the first cast.
    int port() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The application's one server, registered on first use.
std::shared_ptr<CastFileServer> cast_file_server(platform::AppHandle app);

// The Content-Type a file is served with, by its extension (any letter case); application/octet-
// stream for others.
std::string media_content_type(const std::filesystem::path& path);

}  // namespace handlers::casting
