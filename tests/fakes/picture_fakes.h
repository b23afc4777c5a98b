// Fake picture services on 127.0.0.1 for the open image search and the board part models. While
// one lives, the settings point at it:
//   FakePictureCatalogues: the Wikimedia Commons API (GET /w/api.php, "query"."pages" as an object
//     of page objects with "index", "title" and "imageinfo"[0]) and the Openverse image search
//     (GET /v1/images/, "results" with "url", "title", "foreign_landing_url", "source", "width",
//     "height", "license"). Each answers what the test set; `down()` points a catalogue's setting
//     at a closed port.
//   FakePartCatalogue: the part catalogue's content host, named "localhost" (the setting), serving
//     the model files the test set at their paths; anything else is 404.
// Every request is recorded on the servers.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/json.h"
#include "kit/fake_http_server.h"
#include "kit/scoped_env.h"

namespace testkit {

class FakePictureCatalogues {
public:
    FakePictureCatalogues();

    FakeHttpServer& commons() { return commons_; }
    FakeHttpServer& openverse() { return openverse_; }
    // The Commons answer's "query"."pages" object, and the Openverse answer's "results".
    void set_commons_pages(const core::Json& pages);
    void set_openverse_results(const core::Json& results);
    // The catalogue's setting names a port nothing listens on.
    void commons_down();
    void openverse_down();

    // A Commons page with a thumbnail of this size at "https://commons.test/<name>".
    static core::Json commons_page(const std::string& title, std::optional<int> index, int width, int height,
                                   const std::string& name);
    // An Openverse result at "https://openverse.test/<name>".
    static core::Json openverse_result(const std::string& name, const std::optional<std::string>& license);

private:
    FakeHttpServer commons_;
    FakeHttpServer openverse_;
    std::optional<ScopedEnv> commons_env_;
    std::optional<ScopedEnv> openverse_env_;
};

class FakePartCatalogue {
public:
    FakePartCatalogue();

    FakeHttpServer& server() { return server_; }
    // "http://localhost:<port>" followed by `path` (which begins with "/").
    std::string address(const std::string& path) const;
    // Serves these bytes at the path (as the server decodes it).
    void serve(const std::string& path, const std::string& bytes);

private:
    FakeHttpServer server_;
    ScopedEnv host_env_;
};

}  // namespace testkit
