/*
 * Checks which request paths are turned into content and which are refused, for three sources:
 * embedded pages, the advert cache in the data folder, and vendor libraries. Refusals from these
 * lookups share one form, "Not found: " followed by the path exactly as requested. The file tests
 * build small temporary trees, with a file outside the served folder that must stay out of reach.
 * A further test follows a backend address through `backend_origin` and checks the content
 * security policies built from such origins.
 */
#include "platform/asset_protocol.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "kit/temp_dir.h"

namespace {

TEST(AssetProtocol, ServesEmbeddedPagesByTheirCanonicalPath) {
    struct Case {
        const char* request;
        const char* file;
        const char* mime;
    };
    // The query and fragment are cut off and percent codes decoded before the lookup, so
    // "/logo%2Esvg" finds "logo.svg". A folder is answered with its index page, with or without
    // the final slash, and `path` names the file that was found.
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
    // The version script must carry the version this test was compiled with.
    EXPECT_NE(platform::resolve_asset("/version.js")->body.find(DOZEZAVIV_VERSION), std::string_view::npos);
}

TEST(AssetProtocol, RefusesPathsOutsideTheEmbeddedFiles) {
    // Dot segments and doubled slashes are refused, not tidied up: "/loading/../index.html" would
    // otherwise lead to a page that exists. Their encoded forms are refused as well, as are an
    // encoded zero byte, an encoded backslash (%5c) and the malformed code "%zz". The last two are
    // plain names that are not embedded.
    const char* refused[] = {
        "/../index.html",   "/loading/../index.html", "/%2e%2e/index.html", "/./index.html",
        "//index.html",     "/loading//index.html",   "/index.html%00.js",  "/..%5cindex.html",
        "/etc/passwd",      "/%zz",                    "/CMakeLists.txt",    "/missing.js",
    };
    for (const char* path : refused) {
        const auto asset = platform::resolve_asset(path);
        EXPECT_FALSE(asset.has_value()) << path;
        if (!asset) {
            // The message repeats the request undecoded, so "/%2e%2e/index.html" appears in it
            // just as it was sent.
            EXPECT_EQ(asset.error(), std::string("Not found: ") + path);
        }
    }
}

TEST(AssetProtocol, MimeTypesFollowTheExtension) {
    // The extension is compared without regard to case.
    EXPECT_EQ(platform::mime_type_for("a/B.CSS"), "text/css; charset=utf-8");
    EXPECT_EQ(platform::mime_type_for("model.wasm"), "application/wasm");
    EXPECT_EQ(platform::mime_type_for("README"), "application/octet-stream");
    // The dot belongs to the folder name, so the file has no extension and gets the general type.
    EXPECT_EQ(platform::mime_type_for("dir.v2/file"), "application/octet-stream");
}

TEST(AssetProtocol, ServesOnlyRegularFilesDirectlyInTheAdvertCacheFolder) {
    namespace fs = std::filesystem;
    testkit::TempDir temp;
    const fs::path data = temp.path();
    fs::create_directories(data / "ads_cache" / "sub");
    std::ofstream(data / "ads_cache" / "a1_x.png") << "png";
    std::ofstream(data / "ads_cache" / "sub" / "inner.png") << "png";
    std::ofstream(data / "secret.txt") << "s";
    // The link lies directly in the served folder and its target exists, so only a check for links
    // can refuse it.
    fs::create_symlink(data / "secret.txt", data / "ads_cache" / "link.png");

    const auto served = platform::resolve_data_file(data, "/ads_cache/a1_x.png?v=1");
    ASSERT_TRUE(served) << served.error();
    EXPECT_EQ(*served, data / "ads_cache" / "a1_x.png");
    // %5F is an underscore, so this names the same file as above.
    EXPECT_TRUE(platform::resolve_data_file(data, "/ads_cache/a1%5Fx.png"));

    // Besides ways out of the folder, this covers things that do exist inside it: the folder
    // itself, a subfolder, a file one level down and a link. "/ADS_CACHE" shows that the prefix is
    // matched by case.
    const char* refused[] = {
        "/ads_cache/",           "/ads_cache",          "/ads_cache/../secret.txt", "/ads_cache/%2e%2e/secret.txt",
        "/ads_cache/sub",        "/ads_cache/sub/inner.png", "/ads_cache/link.png", "/ads_cache//a1_x.png",
        "/secret.txt",           "/db/database.sqlite", "/ads_cache/a1_x.png%00",   "/ads_cache/missing.png",
        "/ads_cache/..%2fsecret.txt", "/ADS_CACHE/a1_x.png",
    };
    for (const char* path : refused) {
        const auto file = platform::resolve_data_file(data, path);
        EXPECT_FALSE(file) << path;
        if (!file) {
            EXPECT_EQ(file.error(), std::string("Not found: ") + path);
        }
    }

    // A cache folder that is itself a link out of the data folder is refused too.
    testkit::TempDir other;
    // The file really exists behind the link, so the refusal below cannot come from a missing
    // file.
    fs::create_directories(other.path() / "ads_cache");
    std::ofstream(other.path() / "ads_cache" / "x.png") << "x";
    testkit::TempDir linked;
    fs::create_directory_symlink(other.path() / "ads_cache", linked.path() / "ads_cache");
    EXPECT_FALSE(platform::resolve_data_file(linked.path(), "/ads_cache/x.png"));
    EXPECT_EQ(platform::mime_type_for("a1_x.webm"), "video/webm");
}

}  // namespace

TEST(AssetProtocol, AdmitsOnlyAPlainHttpBackendOriginIntoThePolicy) {
    struct Case {
        const char* url;
        std::optional<std::string> origin;
    };
    // An accepted address is cut down to scheme, host and port: the scheme and host become lower
    // case, a missing port is written out (443 for https), and the path, query and fragment go.
    // Addresses with a user name are refused, and so are those with a semicolon or a quote, since
    // a semicolon would end the directive in the policy and let the rest add a new one.
    const Case cases[] = {
        {"https://api.duzive.app", "https://api.duzive.app:443"},
        {"http://127.0.0.1:8123/base/", "http://127.0.0.1:8123"},
        {"HTTPS://Exams.Example.test:8443/x?y#z", "https://exams.example.test:8443"},
        {"http://[::1]:9000", "http://[::1]:9000"},
        {"ftp://files.example.test", std::nullopt},
        {"javascript:alert(1)", std::nullopt},
        {"https://a.test;script-src *", std::nullopt},
        {"https://a.test'unsafe-inline'", std::nullopt},
        {"https://user@a.test", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(platform::backend_origin(c.url), c.origin) << c.url;

    EXPECT_EQ(platform::content_security_policy(std::nullopt), platform::kContentSecurityPolicy);
    // The backend's origin goes into the image, connection and media sources, but not into the
    // script sources. The `media-src` directive appears only when there is a backend.
    EXPECT_EQ(platform::content_security_policy("http://127.0.0.1:8123"),
              "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data: http://127.0.0.1:8123; "
              "connect-src 'self' http://127.0.0.1:8123 http://127.0.0.1:* http://[::1]:*; worker-src 'self'; "
              "media-src 'self' http://127.0.0.1:8123");
    // The second origin is added to `connect-src` alone, between the backend and the loopback
    // entries.
    EXPECT_EQ(platform::content_security_policy("https://exams.example.test:443", "https://openrouter.ai:443"),
              "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data: "
              "https://exams.example.test:443; connect-src 'self' https://exams.example.test:443 "
              "https://openrouter.ai:443 http://127.0.0.1:* http://[::1]:*; worker-src 'self'; "
              "media-src 'self' https://exams.example.test:443");
    EXPECT_EQ(platform::content_security_policy(std::nullopt, "https://openrouter.ai:443"),
              "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; connect-src 'self' "
              "https://openrouter.ai:443 http://127.0.0.1:* http://[::1]:*; worker-src 'self'");
}

namespace {

TEST(AssetProtocol, ServesVendorFilesOnlyInsideTheirLibrary) {
    const testkit::TempDir dir;
    std::filesystem::create_directories(dir.path() / "lib" / "sub");
    std::filesystem::create_directories(dir.path() / "lib" / "folder");
    std::ofstream(dir.path() / "lib" / "a.js") << "a";
    std::ofstream(dir.path() / "lib" / "sub" / "b.js") << "b";
    std::ofstream(dir.path() / "secret.txt") << "s";
    // The first path part after "/vendor/" is looked up among these names, and the rest is taken
    // relative to that library's folder.
    const platform::VendorLibrary libraries[] = {{"lib", dir.path() / "lib"}};

    EXPECT_EQ(platform::resolve_vendor_file(libraries, "/vendor/lib/a.js?v=1").value(), dir.path() / "lib" / "a.js");
    // %2F is decoded into a separator, so this reaches a file in a subfolder, which a library may
    // have and the advert cache may not.
    EXPECT_EQ(platform::resolve_vendor_file(libraries, "/vendor/lib/sub%2Fb.js").value(),
              dir.path() / "lib" / "sub" / "b.js");
    // "secret.txt" exists beside the library folder, so a path that climbed out would find it. The
    // others include a folder in place of a file, a library not in the list, a path without the
    // "/vendor" prefix and a raw backslash.
    const char* refused[] = {
        "/vendor/lib/../secret.txt", "/vendor/lib/%2E%2E/secret.txt", "/vendor/lib//a.js", "/vendor/lib/folder",
        "/vendor/lib/missing.js",    "/vendor/other/a.js",            "/vendor/lib",       "/vendor/",
        "/lib/a.js",                 "/vendor/lib/a.js%00",           "/vendor/lib\\a.js", "",
    };
    for (const char* path : refused) {
        const auto file = platform::resolve_vendor_file(libraries, path);
        ASSERT_FALSE(file.has_value()) << path;
        EXPECT_EQ(file.error(), std::string("Not found: ") + path);
    }
}

TEST(AssetProtocol, KnowsThePdfRendererAndTheWorkbookWriter) {
    // This is the program's own list, not a made-up one, so the two paths below must lead to files
    // present where the test runs.
    const auto libraries = platform::vendor_libraries();
    for (const char* path : {"/vendor/pdf/pdf.js", "/vendor/pdf/pdf.worker.js"}) {
        EXPECT_TRUE(platform::resolve_vendor_file(libraries, path).has_value()) << path;
    }
    // Only the name is looked for here, through the `name` projection; no file of this library is
    // resolved.
    EXPECT_NE(std::ranges::find(libraries, std::string_view("exceljs"), &platform::VendorLibrary::name), libraries.end());
}

}  // namespace
