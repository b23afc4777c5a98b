// Clean-up by age, cache figures and local addresses, on a cache folder written by the test.
#include "handlers/ads/ads_upkeep.h"

#include <chrono>
#include <fstream>

#include <gtest/gtest.h>

#include "ads_test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace handlers::ads;

// Builds caches with chosen ages, sizes and missing files, then checks what clean-up, figures and
// address lookup make of them. Ages are turned into timestamps by subtracting them from the
// current time in whole seconds, the unit the cache file stores. Most tests write a cache, call
// one function and read the file or folder back. Since the clock keeps running, an advert written
// with age zero may be a second old by the time it is checked.
int64_t now() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

class AdsUpkeep : public adtest::AdsTest {
protected:
    // Writes a cache of adverts named by id, each cached `age` seconds ago with `size` bytes, and
    // their media files unless `with_file` is false.
    struct Entry {
        std::string id;
        int64_t age;
        // The figure recorded in the cache file only; the media file itself always holds a single
        // byte.
        uint64_t size = 10;
        bool with_file = true;
    };
    AdCache write_cache(const std::vector<Entry>& entries, int64_t last_updated) {
        fs::create_directories(cache_dir());
        AdCache cache;
        cache.last_updated = last_updated;
        for (const Entry& e : entries) {
            CachedAd ad;
            ad.id = e.id;
            ad.name = "Ad " + e.id;
            ad.type = "image";
            ad.local_media_path = e.id + "_file.png";
            ad.cached_at = now() - e.age;
            ad.file_size = e.size;
            if (e.with_file) std::ofstream(cache_dir() / ad.local_media_path) << "x";
            cache.ads.push_back(ad);
        }
        // EXPECT is used because ASSERT returns without a value, which a function returning
        // AdCache cannot do.
        EXPECT_TRUE(write_cache_file(cache_dir(), cache));
        return cache;
    }
};

TEST_F(AdsUpkeep, CleanupDropsExpiredAdvertsAndCountsDeletedFiles) {
    // With a limit of 7 days, or 604800 seconds, the age of 691200 is expired and 86400 is kept.
    write_cache({{"old", 8 * 86400}, {"new", 86400}}, now());
    EXPECT_EQ(cleanup_old_cache_body(context(), 7).value(), "Cleaned up 1 old cached ads");
    EXPECT_FALSE(fs::exists(cache_dir() / "old_file.png"));
    EXPECT_TRUE(fs::exists(cache_dir() / "new_file.png"));
    const AdCache cache = cache_file();
    ASSERT_EQ(cache.ads.size(), 1u);
    EXPECT_EQ(cache.ads[0].id, "new");

    // The entry is dropped although its file is already missing, but the answer counts deleted
    // files and so says 0.
    write_cache({{"gone", 8 * 86400, 10, false}}, now());
    EXPECT_EQ(cleanup_old_cache_body(context(), 7).value(), "Cleaned up 0 old cached ads");
    EXPECT_TRUE(cache_file().ads.empty());

    write_cache({{"past", 1}, {"now", 0}}, 5);
    EXPECT_EQ(cleanup_old_cache_body(context(), 0).value(), "Cleaned up 1 old cached ads");
    EXPECT_EQ(cache_file().ads.size() + (cache_file().ads.empty() ? 1 : 0), 1u);  // "now" may have aged a second
    // Clean-up rewrites the list but keeps the stored update time; it does not stamp the current
    // one.
    EXPECT_EQ(cache_file().last_updated, 5);

    write_cache({{"ancient", 400 * 86400}}, 0);
    // The largest day count must mean that nothing expires. Multiplied by 86400 in 64 bits it
    // would wrap to -86400 when read as signed, putting the limit a day in the future and dropping
    // everything.
    EXPECT_EQ(cleanup_old_cache_body(context(), UINT64_MAX).value(), "Cleaned up 0 old cached ads");
    EXPECT_EQ(cache_file().ads.size(), 1u);
}

TEST_F(AdsUpkeep, CleanupWithoutACacheSaysSoAndAStoredPathNeverLeavesTheFolder) {
    EXPECT_EQ(cleanup_old_cache_body(context(), 7).value(), "No cache directory found");
    // The folder now exists without a cache file, which has an answer of its own.
    fs::create_directories(cache_dir());
    EXPECT_EQ(cleanup_old_cache_body(context(), 7).value(), "No cache file found");

    std::ofstream(data_dir() / "keep.png") << "k";
    AdCache cache = write_cache({{"x", 9 * 86400}}, now());
    // From the cache folder this leads to the keep.png written one level up. The advert is nine
    // days old and expired, yet that file must survive and not be counted.
    cache.ads[0].local_media_path = "../keep.png";
    ASSERT_TRUE(write_cache_file(cache_dir(), cache));
    EXPECT_EQ(cleanup_old_cache_body(context(), 7).value(), "Cleaned up 0 old cached ads");
    EXPECT_TRUE(fs::exists(data_dir() / "keep.png"));

    // Cuts the file down to incomplete JSON, which must be reported as an error and not treated
    // like a missing cache.
    std::ofstream(cache_dir() / "cache.json") << "{";
    EXPECT_EQ(cleanup_old_cache_body(context(), 7).error().substr(0, 23), "Failed to parse cache: ");
}

TEST_F(AdsUpkeep, FiguresCountWhatTheCacheFileLists) {
    EXPECT_EQ(get_ads_cache_info_body(context()).value(),
              R"({"cached_ads":0,"total_size":0,"last_updated":0,"cache_age_hours":0})");
    // 90 minutes is one and a half hours, and the age is cut down to whole hours, giving 1.
    const int64_t updated = now() - 90 * 60;
    // The second advert has no file but still counts: two adverts and 1000 + 2500 = 3500 bytes,
    // all taken from the cache file.
    write_cache({{"a", 10, 1000}, {"b", 20, 2500, false}}, updated);
    const core::Json info = core::parse_json(get_ads_cache_info_body(context()).value()).value();
    EXPECT_EQ(info["cached_ads"], 2);
    EXPECT_EQ(info["total_size"], 3500);
    EXPECT_EQ(info["last_updated"], updated);
    EXPECT_EQ(info["cache_age_hours"], 1);
    ASSERT_EQ(info["ads"].size(), 2u);
    EXPECT_EQ(info["ads"][1].dump().substr(0, 45), R"({"id":"b","name":"Ad b","type":"image","file_)");

    // Subtracting this time from the present would overflow a signed 64-bit integer; the call must
    // still give an answer.
    write_cache({}, INT64_MIN);
    EXPECT_TRUE(get_ads_cache_info_body(context()));
}

TEST_F(AdsUpkeep, LocalAddressesNameOnlyPresentFilesInTheFolder) {
    write_cache({{"a1", 0}}, now());
    // Capturing has to begin before the call, since the address is also printed to standard
    // output.
    testing::internal::CaptureStdout();
    EXPECT_EQ(get_local_ad_url_body(context(), "a1_file.png").value(), "dozezaviv://localhost/ads_cache/a1_file.png");
    EXPECT_NE(testing::internal::GetCapturedStdout().find(
                  "Generated asset URL: dozezaviv://localhost/ads_cache/a1_file.png"),
              std::string::npos);
    EXPECT_EQ(get_local_ad_url_body(context(), "nope.png").error(), "Cached file not found");
    // The file really exists, so the refusals below come from the form of the name and not from a
    // missing file.
    std::ofstream(data_dir() / "db.sqlite") << "x";
    for (const char* bad : {"../db.sqlite", "/etc/passwd", "", "..", "a/../../db.sqlite"}) {
        EXPECT_EQ(get_local_ad_url_body(context(), bad).error(), "Invalid cached file name") << bad;
    }
    AdsContext no_dir = context();
    // The advert's file is present, so the unavailable data folder is the only cause of failure,
    // and its error comes back unchanged.
    no_dir.data_dir = core::fail("Failed to get app data directory");
    EXPECT_EQ(get_local_ad_url_body(no_dir, "a1_file.png").error(), "Failed to get app data directory");
}

}  // namespace
