// What the advertisement tests share: a temp data folder, a fake advertisement and media server on
// 127.0.0.1, a context whose probe and location answer what the test sets, and feed builders.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json.h"
#include "handlers/ads/ads_cache.h"
#include "handlers/ads/ads_services.h"
#include "kit/fake_http_server.h"
#include "kit/temp_dir.h"

namespace adtest {

// Gives each test its own folder, fake server and adjustable surroundings, and turns short advert
// descriptions into the JSON a feed would carry. A test scripts the feed and media, passes
// context() to the code under test, then inspects the recorded requests or the cache file. The
// description's default name is built from its id, so id must stay declared before name: "a1"
// gives "Ad a1".
struct AdSpec {
    std::string id;
    std::string media_path;  // on the fake server
    std::string name = "Ad " + id;
};

class AdsTest : public ::testing::Test {
protected:
    testkit::TempDir temp;
    testkit::FakeHttpServer server;
    // The callbacks made in context() read this flag and the two coordinates below at the time of
    // the call, so a change also affects contexts that already exist.
    bool online = true;
    std::string latitude = "52.5";
    std::string longitude = "13.4";

    // Only the path is formed here. The folder is not created, and the tests for a missing cache
    // rely on that.
    std::filesystem::path data_dir() const { return temp.path() / "data"; }
    std::filesystem::path cache_dir() const { return data_dir() / "ads_cache"; }

    handlers::ads::AdsContext context() {
        handlers::ads::AdsServices services;
        services.settings.ads_server = server.base_url();
        // Must stay below the five-second chunk delay in the slow-body feed test, or that case
        // would no longer time out.
        services.settings.feed_timeout = std::chrono::milliseconds(3000);
        services.settings.media_timeout = std::chrono::milliseconds(3000);
        // Captures the fixture by pointer, so a context or a copy of its services must not be used
        // after the test object is gone.
        services.probe = [this] { return core::Result<bool>(online); };
        services.location = [this] { return core::Result<handlers::ads::LocationText>({latitude, longitude}); };
        return handlers::ads::AdsContext{services, data_dir()};
    }

    std::string media_url(const std::string& path) const { return server.base_url() + path; }

    core::Json ad_json(const AdSpec& ad) const {
        core::Json out = core::Json::object();
        out["id"] = ad.id;
        out["name"] = ad.name;
        out["type"] = "image";
        out["url"] = "https://example.com/" + ad.id;
        // Points at the fake server so that downloads stay on this machine; the example.com
        // addresses are only data in the feed.
        out["mediaUrl"] = media_url(ad.media_path);
        out["visit_register_url"] = server.base_url() + "/visit/" + ad.id;
        out["landing_url"] = "https://example.com/land/" + ad.id;
        return out;
    }

    // Scripts the feed to list `ads` (success true).
    void serve_feed(const std::vector<AdSpec>& ads, bool success = true) {
        core::Json list = core::Json::array();
        for (const AdSpec& ad : ads) list.push_back(ad_json(ad));
        core::Json feed = core::Json::object();
        feed["success"] = success;
        feed["ads"] = list;
        feed["location"] = {{"latitude", 52.5}, {"longitude", 13.4}};
        feed["total"] = ads.size();
        feed["timestamp"] = "2026-12-17T10:00:00Z";
        server.on("POST", "/ads/get", testkit::Reply{200, feed.dump()});
    }

    void serve_media(const std::string& path, const std::string& body, const std::string& type = "image/png") {
        server.on("GET", path, testkit::Reply{200, body, type});
    }

    size_t media_requests() const {
        size_t n = 0;
        // The feed is requested by POST and so is left out, but impressions also use GET and would
        // be counted as media.
        for (const auto& request : server.requests()) n += request.method == "GET" ? 1 : 0;
        return n;
    }

    // Both the result and the value inside it are unwrapped unchecked, so call this only once a
    // readable cache file exists.
    handlers::ads::AdCache cache_file() const {
        return *handlers::ads::read_cache_file(cache_dir()).value();
    }
};

}  // namespace adtest
