#include "platform/asset_protocol.h"

#include <gtest/gtest.h>

namespace {

TEST(AssetProtocol, ServesEmbeddedPagesByTheirCanonicalPath) {
    struct Case {
        const char* request;
        const char* file;
        const char* mime;
    };
    const Case cases[] = {
        {"/", "index.html", "text/html; charset=utf-8"},
        {"/index.html", "index.html", "text/html; charset=utf-8"},
        {"/loading", "loading/index.html", "text/html; charset=utf-8"},
        {"/loading/", "loading/index.html", "text/html; charset=utf-8"},
        {"/bridge.js?v=2#top", "bridge.js", "text/javascript; charset=utf-8"},
        {"/logo%2Esvg", "logo.svg", "image/svg+xml"},
        {"/version.js", "version.js", "text/javascript; charset=utf-8"},
    };
    for (const auto& c : cases) {
        const auto asset = platform::resolve_asset(c.request);
        ASSERT_TRUE(asset.has_value()) << c.request << ": " << asset.error();
        EXPECT_EQ(asset->path, c.file) << c.request;
        EXPECT_EQ(asset->mime, c.mime) << c.request;
        EXPECT_FALSE(asset->body.empty()) << c.request;
    }
    EXPECT_NE(platform::resolve_asset("/version.js")->body.find(DOZEZAVIV_VERSION), std::string_view::npos);
}

TEST(AssetProtocol, RefusesPathsOutsideTheEmbeddedFiles) {
    const char* refused[] = {
        "/../index.html",   "/loading/../index.html", "/%2e%2e/index.html", "/./index.html",
        "//index.html",     "/loading//index.html",   "/index.html%00.js",  "/..%5cindex.html",
        "/etc/passwd",      "/%zz",                    "/CMakeLists.txt",    "/missing.js",
    };
    for (const char* path : refused) {
        const auto asset = platform::resolve_asset(path);
        EXPECT_FALSE(asset.has_value()) << path;
        if (!asset) {
            EXPECT_EQ(asset.error(), std::string("Not found: ") + path);
        }
    }
}

TEST(AssetProtocol, MimeTypesFollowTheExtension) {
    EXPECT_EQ(platform::mime_type_for("a/B.CSS"), "text/css; charset=utf-8");
    EXPECT_EQ(platform::mime_type_for("model.wasm"), "application/wasm");
    EXPECT_EQ(platform::mime_type_for("README"), "application/octet-stream");
    EXPECT_EQ(platform::mime_type_for("dir.v2/file"), "application/octet-stream");
}

}  // namespace
