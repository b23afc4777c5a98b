// Local photo-to-3D's outside world for tests: a files host on 127.0.0.1 serving a uv release
// (a tar.gz or zip whose "uv" is a shell script) and model-code zips, and the scripted programs the
// install runs: uv makes venv/bin/python, a runner that answers the prefetch with progress lines.
//
// The scripted uv: "venv ... <path>" makes <path>/bin/python; "pip install ..." succeeds unless
// FAKE_UV_PIP_FAIL is set, when it writes 30 numbered lines to standard error and exits 1. Every
// call is appended to "<uv folder>/calls". The runner's prefetch writes PROGRESS 2, 5, 80 and 100;
// with the file "hang" beside it, it writes its pid there and sleeps instead.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "kit/fake_http_server.h"

namespace testkit {

// One zip entry: name, content, Unix mode bits (0 records none).
struct FakeZipEntry {
    std::string name;
    std::string content;
    unsigned mode = 0;
};

// Writes a zip archive of `entries` (names as given, "../" included) to `path`.
void write_fake_zip(const std::filesystem::path& path, const std::vector<FakeZipEntry>& entries);

class FakeLocal3dHost {
public:
    // Serves "/uv.tar.gz", "/uv.zip", "/model.zip" (a good model code zip whose folder
    // "hy3dgen" holds "__init__.py" and a "tool.sh" recorded 0777), "/model-escape.zip" (with an
    // entry "../escaped.txt") and 404 elsewhere. `scratch` is a folder to build the archives in.
    explicit FakeLocal3dHost(const std::filesystem::path& scratch);

    std::string url(const std::string& path) const { return server_.base_url() + path; }
    FakeHttpServer& server() { return server_; }
    const std::string& bytes(const std::string& path) const;

    // The scripted uv and runner texts (also written into the archives).
    static std::string uv_script();
    static std::string runner_script();

private:
    FakeHttpServer server_;
    std::vector<std::pair<std::string, std::string>> files_;
};

}  // namespace testkit
