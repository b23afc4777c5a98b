// The media cache against fake feed and media servers on 127.0.0.1: new, unchanged, updated and
// discontinued adverts, offline answers, media types, failed and oversized downloads, refresh,
// and the caps on the feed, the adverts per sync and the cache's bytes.
#include "handlers/ads/ads_cache.h"

#include <fstream>

#include <gtest/gtest.h>

#include "ads_test_support.h"
#include "core/runtime.h"
#include "core/uuid.h"
#include "handlers/ads/ads_feed.h"
#include "kit/scoped_env.h"

namespace {

namespace fs = std::filesystem;
using namespace handlers::ads;

// Adds one helper to the shared fixture, whose fake server supplies both the feed and the media.
// Most tests set up replies, run a sync with context(), then compare three views: the answer, the
// cache file on disk and the requests the server saw.
class AdsCache : public adtest::AdsTest {
protected:
    // Makes the folder first, so a test can plant files before any sync has created the cache
    // directory. An existing file is overwritten.
    void write_file(const fs::path& path, const std::string& text) {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }
};

TEST_F(AdsCache, EmptyWithoutACacheFile) {
    EXPECT_EQ(get_cached_ads_body(context()).value(), kEmptyCache);
}

// Three syncs run on one cache folder, each building on the state left by the one before. The
// requests are cleared between them so that each count covers a single sync.
TEST_F(AdsCache, SynchronisesNewUnchangedUpdatedAndDiscontinuedAdverts) {
    serve_media("/m/a1.png", "PNG1");
    serve_media("/m/a2.gif", "GIF22", "image/gif");
    serve_feed({{"a1", "/m/a1.png"}, {"a2", "/m/a2.gif"}});
    const auto first = download_and_cache_ads_body(context());
    ASSERT_TRUE(first) << first.error();
    AdCache cache = cache_file();
    ASSERT_EQ(cache.ads.size(), 2u);
    const CachedAd a1 = cache.ads[0];
    const CachedAd a2 = cache.ads[1];
    // A media file is named id, underscore, UUID, extension. With a two-letter id the prefix takes
    // 3 characters and the UUID 36, so the extension starts at 3 + 36 = 39; the fixed offsets here
    // hold only for ids of that length.
    EXPECT_EQ(a1.local_media_path.substr(0, 3), "a1_");
    EXPECT_TRUE(core::is_uuid(a1.local_media_path.substr(3, 36))) << a1.local_media_path;
    EXPECT_EQ(a1.local_media_path.substr(39), ".png");
    EXPECT_EQ(a2.local_media_path.substr(39), ".gif");
    EXPECT_EQ(a2.file_size, 5u);
    EXPECT_EQ(a1.original_media_url, media_url("/m/a1.png"));
    // The answer is the compact form of what was just stored, so the caller need not list the
    // cache after a sync.
    EXPECT_EQ(*first, compact(to_json(cache)));
    EXPECT_EQ(media_requests(), 2u);

    // Unchanged feed, even with a new name: no download, records kept as they were.
    server.clear();
    auto renamed = std::vector<adtest::AdSpec>{{"a1", "/m/a1.png", "Renamed"}, {"a2", "/m/a2.gif"}};
    serve_feed(renamed);
    ASSERT_TRUE(download_and_cache_ads_body(context()));
    EXPECT_EQ(media_requests(), 0u);
    cache = cache_file();
    // An advert counts as unchanged when its media address is, so a new name alone does not reach
    // the cache: the old record stays whole.
    EXPECT_EQ(cache.ads[0].name, a1.name);
    EXPECT_EQ(cache.ads[0].local_media_path, a1.local_media_path);

    // a1 moves to new media; a2 leaves the feed.
    server.clear();
    serve_media("/m/a1-v2.webp", "WEBP", "image/webp");
    serve_feed({{"a1", "/m/a1-v2.webp"}});
    ASSERT_TRUE(download_and_cache_ads_body(context()));
    cache = cache_file();
    ASSERT_EQ(cache.ads.size(), 1u);
    // New media gets a new file name instead of overwriting the old file.
    EXPECT_NE(cache.ads[0].local_media_path, a1.local_media_path);
    EXPECT_EQ(cache.ads[0].local_media_path.substr(39), ".webp");
    EXPECT_EQ(cache.ads[0].original_media_url, media_url("/m/a1-v2.webp"));
    // Both the replaced file of a1 and the file of the departed a2 are deleted, so the folder does
    // not grow with each change of the feed.
    EXPECT_FALSE(fs::exists(cache_dir() / a1.local_media_path));
    EXPECT_FALSE(fs::exists(cache_dir() / a2.local_media_path));
    EXPECT_TRUE(fs::exists(cache_dir() / cache.ads[0].local_media_path));
}

TEST_F(AdsCache, ChoosesTheExtensionFromTheContentType) {
    struct Case {
        // Empty when the reply has no content type at all, which is different from an unknown one
        // but leads to the same extension.
        std::optional<std::string_view> type;
        const char* extension;
    };
    // An unlisted image type falls back to jpg and an unlisted video type to mp4; everything else
    // is bin, audio included. Matching is case-sensitive, so IMAGE/PNG is bin. Parameters after a
    // semicolon are ignored, but a control character inside the type makes it bin instead of the
    // image fallback.
    const Case cases[] = {
        {"image/png", "png"},       {"image/jpeg", "jpg"},        {"image/svg+xml", "jpg"},
        {"image/gif", "gif"},       {"image/webp", "webp"},       {"video/webm", "webm"},
        {"video/ogg", "ogg"},       {"video/quicktime", "mp4"},   {"audio/ogg", "bin"},
        {"IMAGE/PNG", "bin"},       {std::nullopt, "bin"},        {"image/p\x01ng", "bin"},
        {"text/html", "bin"},       {"image/png; charset=x", "png"},
    };
    for (const Case& c : cases) EXPECT_EQ(media_extension(c.type), c.extension) << c.type.value_or("(none)");

    // Through a real download too.
    serve_media("/m/v", "VID", "video/quicktime");
    // The address /m/v has no ending, so the .mp4 found below can only come from the content type.
    serve_feed({{"v1", "/m/v"}});
    ASSERT_TRUE(download_and_cache_ads_body(context()));
    EXPECT_EQ(cache_file().ads.at(0).local_media_path.substr(39), ".mp4");
}

TEST_F(AdsCache, MediaBehindARedirectIsCachedWithoutCredentials) {
    // The redirect itself is text/plain, so the .png ending expected below belongs to the reply
    // behind it.
    server.on("GET", "/m/moved", testkit::Reply{302, "", "text/plain", {{"Location", "/m/real.png"}}});
    serve_media("/m/real.png", "PNG!");
    serve_feed({{"r1", "/m/moved"}});
    ASSERT_TRUE(download_and_cache_ads_body(context()));
    const AdCache cache = cache_file();
    ASSERT_EQ(cache.ads.size(), 1u);
    EXPECT_EQ(cache.ads[0].file_size, 4u);
    EXPECT_TRUE(cache.ads[0].local_media_path.ends_with(".png"));
    // The record keeps the address from the feed, not the one redirected to. The next sync
    // compares with the feed's address, and storing the target would make the advert look changed
    // each time.
    EXPECT_EQ(cache.ads[0].original_media_url, media_url("/m/moved"));
    for (const auto& request : server.requests()) {
        EXPECT_EQ(request.headers.count("authorization"), 0u);
        EXPECT_EQ(request.headers.count("cookie"), 0u);
    }
}

// Being offline is an answer of the probe, not a failure. A sync then falls back to the cache,
// while a refresh, whose purpose is new data, reports an error.
TEST_F(AdsCache, OfflineThroughAnUnreachableProbeAnswersTheCache) {
    int closed_port = 0;
    {
        // The server is created only to obtain a port. It is gone at the end of the block, so a
        // connection to that port is refused.
        testkit::FakeHttpServer gone;
        closed_port = gone.port();
    }
    testkit::ScopedEnv probe("DOZEZAVIV_PROBE_URL",
                             "http://127.0.0.1:" + std::to_string(closed_port) + "/");
    AdsContext offline = context();
    // Puts the real probe in place of the fixture's. It finds the closed port through the
    // environment variable, so probe has to stay in scope for the whole test.
    offline.services.probe = default_ads_services().probe;
    // The star takes the value out of the result: an unreachable address gives a successful result
    // holding false.
    ASSERT_FALSE(*offline.services.probe());

    write_file(cache_dir() / "notes.png", "x");
    serve_feed({{"a1", "/m/a1.png"}});
    EXPECT_EQ(download_and_cache_ads_body(offline).value(), kEmptyCache);
    EXPECT_EQ(force_refresh_ads_body(offline).error(), "No internet connection available for refreshing ads");
    // A refresh must check the connection before it clears anything; otherwise a user who is
    // offline would lose the cached media and get nothing back.
    EXPECT_TRUE(fs::exists(cache_dir() / "notes.png"));
    // Not even the feed was asked for, although the server was ready to answer.
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(AdsCache, UnsuccessfulOrEmptyFeedLeavesTheCacheAlone) {
    serve_media("/m/a1.png", "PNG1");
    serve_feed({{"a1", "/m/a1.png"}});
    ASSERT_TRUE(download_and_cache_ads_body(context()));
    const AdCache before = cache_file();
    // The first round sends an advert marked as unsuccessful, the second a successful feed without
    // adverts. Neither may be read as "all adverts have been discontinued", which would empty the
    // cache.
    for (const bool success : {false, true}) {
        serve_feed(success ? std::vector<adtest::AdSpec>{} : std::vector<adtest::AdSpec>{{"b", "/m/b"}}, success);
        const auto answer = download_and_cache_ads_body(context());
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_EQ(*answer, compact(to_json(before)));
        EXPECT_EQ(cache_file().last_updated, before.last_updated);
    }
}

// One sync meets a missing file, an oversized one, a stalled one, a bad id and a bad address
// scheme, and must still store the good advert and succeed as a whole.
TEST_F(AdsCache, FailedDownloadsCostOnlyTheirAdvert) {
    // 2048 bytes against the limit of 1024 set below.
    testkit::Reply huge{200, std::string(2048, 'x'), "image/png"};
    server.on("GET", "/m/huge", huge);
    testkit::Reply slow{200, "", "image/png"};
    slow.chunks = {"a", "b"};
    // The pause of 3000 ms between chunks is well beyond the 500 ms timeout, so the download
    // breaks off while the body is being read; the message expected for slow says so.
    slow.chunk_delay = std::chrono::milliseconds(3000);
    server.on("GET", "/m/slow", slow);
    serve_media("/m/ok.png", "OK");
    AdsContext small = context();
    small.services.settings.max_media_bytes = 1024;
    small.services.settings.media_timeout = std::chrono::milliseconds(500);
    {
        // "../evil" cannot name a file; "ftp" has a media address that is not http.
        std::vector<adtest::AdSpec> ads = {{"gone", "/m/missing"}, {"big", "/m/huge"}, {"ok", "/m/ok.png"},
                                           {"../evil", "/m/ok.png"}, {"slow", "/m/slow"}};
        // The feed is put together by hand because the ftp advert needs its media address replaced
        // after ad_json has built it.
        core::Json list = core::Json::array();
        for (const auto& ad : ads) list.push_back(ad_json(ad));
        core::Json ftp = ad_json({"ftp", "/m/ok.png"});
        ftp["mediaUrl"] = "ftp://127.0.0.1/x";
        list.push_back(ftp);
        // The inner braces {1, 2} become a JSON array, the short form of a location. The total
        // says 5 while the list has six adverts: the number is not checked against the list.
        core::Json body = {{"success", true}, {"ads", list}, {"location", {1, 2}}, {"total", 5}, {"timestamp", "t"}};
        server.on("POST", "/ads/get", testkit::Reply{200, body.dump()});
    }
    // The reason for each skipped advert is only printed, not returned, so standard output is
    // captured around the sync. The capture ends before the first ASSERT, which could otherwise
    // leave the test with output still redirected.
    testing::internal::CaptureStdout();
    const auto answer = download_and_cache_ads_body(small);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(answer) << answer.error();
    const AdCache cache = cache_file();
    ASSERT_EQ(cache.ads.size(), 1u);
    EXPECT_EQ(cache.ads[0].id, "ok");
    EXPECT_NE(out.find("Failed to download ad gone: Failed to download media, status: 404 Not Found"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("Failed to download ad big: Media too large"), std::string::npos) << out;
    EXPECT_NE(out.find("Failed to download ad ftp: Failed to download media: "), std::string::npos) << out;
    EXPECT_NE(out.find("Failed to download ad slow: Failed to read response bytes: "), std::string::npos) << out;
    // Nothing but the cache file and the one media file is left in the folder.
    size_t files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(cache_dir())) ++files;
    // The count also catches a partial file left behind by the big or the slow download.
    EXPECT_EQ(files, 2u);
    EXPECT_FALSE(fs::exists(data_dir() / "evil_"));
}

// The cap cuts the feed, not the result: of n0 to n5 the first four are kept in feed order, and
// four media requests show that the other two were never downloaded.
TEST_F(AdsCache, KeepsTheFirstAdvertsOfALongFeedUpToThePerSyncCap) {
    std::vector<adtest::AdSpec> ads;
    for (int i = 0; i < 6; ++i) {
        const std::string id = "n" + std::to_string(i);
        serve_media("/m/" + id, "PNG" + id);
        ads.push_back({id, "/m/" + id});
    }
    serve_feed(ads);
    AdsContext capped = context();
    capped.services.settings.max_ads_per_sync = 4;
    ASSERT_TRUE(download_and_cache_ads_body(capped));
    const AdCache cache = cache_file();
    ASSERT_EQ(cache.ads.size(), 4u);
    for (size_t i = 0; i < cache.ads.size(); ++i) EXPECT_EQ(cache.ads[i].id, "n" + std::to_string(i));
    EXPECT_EQ(media_requests(), 4u);
}

TEST_F(AdsCache, RefusesAFeedLargerThanItsCapAndKeepsTheCache) {
    serve_media("/m/a1.png", "PNG1");
    serve_feed({{"a1", "/m/a1.png"}});
    ASSERT_TRUE(download_and_cache_ads_body(context()));
    const AdCache before = cache_file();

    serve_media("/m/b.png", "PNGB");
    // The third value is the advert's name; 8192 characters of it push the feed past the cap of
    // 4096 bytes set below.
    serve_feed({{"b", "/m/b.png", std::string(8192, 'x')}});
    AdsContext capped = context();
    capped.services.settings.max_feed_bytes = 4096;
    // Both calls are made before the loop body runs. The sync and the plain fetch obey the same
    // cap and report it with the same message, which names the limit.
    for (const auto& answer : {download_and_cache_ads_body(capped), fetch_ads_body(capped.services)}) {
        ASSERT_FALSE(answer);
        EXPECT_TRUE(answer.error().starts_with("Failed to get response text: ")) << answer.error();
        EXPECT_NE(answer.error().find("4096"), std::string::npos) << answer.error();
    }
    ASSERT_TRUE(fs::exists(cache_dir() / before.ads.at(0).local_media_path));
    EXPECT_EQ(compact(to_json(cache_file())), compact(to_json(before)));
    // The requests were not cleared, so the one counted is a1.png from the first sync; nothing was
    // downloaded for the refused feed.
    EXPECT_EQ(media_requests(), 1u);
}

TEST_F(AdsCache, KeepsTheFirstAdvertOfEachIdAndDownloadsNoDuplicate) {
    serve_media("/m/first.png", "FIRST");
    serve_media("/m/second.png", "SECOND");
    serve_media("/m/other.png", "OTHER");
    // d1 appears twice with different media, d2 twice with the same. The first entry wins in both
    // cases, and the later ones must not cost a request.
    serve_feed({{"d1", "/m/first.png"}, {"d1", "/m/second.png"}, {"d2", "/m/other.png"}, {"d2", "/m/other.png"}});
    ASSERT_TRUE(download_and_cache_ads_body(context()));
    const AdCache cache = cache_file();
    ASSERT_EQ(cache.ads.size(), 2u);
    EXPECT_EQ(cache.ads[0].id, "d1");
    EXPECT_EQ(cache.ads[0].original_media_url, media_url("/m/first.png"));
    EXPECT_EQ(cache.ads[1].id, "d2");
    for (const auto& request : server.requests()) EXPECT_NE(request.path, "/m/second.png");
    EXPECT_EQ(media_requests(), 2u);
    size_t files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(cache_dir())) ++files;
    // The two media files and cache.json.
    EXPECT_EQ(files, 3u);
}

// Two syncs with different caps: the first decides what may be downloaded, the second what may be
// kept.
TEST_F(AdsCache, StaysWithinTheCacheByteCap) {
    serve_media("/m/a", "AAAA");
    serve_media("/m/b", "BBBB");
    serve_media("/m/c", "CCCC");
    serve_media("/m/d", "DD");
    serve_feed({{"a", "/m/a"}, {"b", "/m/b"}, {"c", "/m/c"}, {"d", "/m/d"}});
    // Sums the sizes of the real files and leaves out cache.json, which does not count towards the
    // cap.
    const auto on_disk = [this] {
        uint64_t total = 0;
        for (const auto& entry : fs::directory_iterator(cache_dir())) {
            if (entry.path().filename() != "cache.json") total += entry.file_size();
        }
        return total;
    };
    // Joins the recorded ids in stored order, so a single comparison covers both the choice and
    // the order.
    const auto ids = [this] {
        std::string out;
        for (const CachedAd& ad : cache_file().ads) out += ad.id;
        return out;
    };

    // c does not fit in the 2 bytes left after a and b; the smaller d does.
    AdsContext capped = context();
    // Worked through: a and b make 8, c would make 12 and is refused, d makes exactly 10. Reaching
    // the cap is allowed, and one refusal does not end the sync.
    capped.services.settings.max_cache_bytes = 10;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(download_and_cache_ads_body(capped));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Failed to download ad c: Media cache is full"), std::string::npos) << out;
    EXPECT_EQ(ids(), "abd");
    EXPECT_EQ(on_disk(), 10u);

    // A lower cap: kept adverts come first, in feed order; what no longer fits is dropped and its
    // file deleted, and a full cache asks for nothing more.
    server.clear();
    serve_feed({{"a", "/m/a"}, {"b", "/m/b"}, {"c", "/m/c"}, {"d", "/m/d"}});
    // Now a makes 4, b would make 8 and is dropped, and d makes exactly 6. That leaves no room for
    // c, which is therefore not requested.
    capped.services.settings.max_cache_bytes = 6;
    ASSERT_TRUE(download_and_cache_ads_body(capped));
    EXPECT_EQ(ids(), "ad");
    EXPECT_EQ(on_disk(), 6u);
    EXPECT_EQ(media_requests(), 0u);
}

TEST_F(AdsCache, DeletesTheFilesOfRecordsNotCarriedOverAndNothingOutsideTheFolder) {
    // A cache with two records of one id, a record naming the cache file and one naming a link
    // that leads out of the folder.
    write_file(cache_dir() / "a1_one.png", "ONE");
    write_file(cache_dir() / "a1_two.png", "TWO");
    write_file(data_dir() / "secret.txt", "s");
    fs::create_symlink(data_dir() / "secret.txt", cache_dir() / "link.png");
    // Builds a stored record whose media address is on the fake server, so that it can match the
    // feed. The last two values are the caching time and the size; 3 is the length of "ONE" and of
    // "TWO".
    const auto record = [this](const std::string& id, const std::string& file, const std::string& media) {
        return CachedAd{id, id, "image", "u", file, media_url(media), "v", "l", 1, 3};
    };
    AdCache stored;
    // Only the first record matches the feed below. The other three are dropped, and each puts a
    // different question to the clean-up: an ordinary leftover file, the cache file itself, and a
    // link.
    stored.ads = {record("a1", "a1_one.png", "/m/one.png"), record("a1", "a1_two.png", "/m/two.png"),
                  record("gone", "cache.json", "/m/x"), record("link", "link.png", "/m/y")};
    ASSERT_TRUE(write_cache_file(cache_dir(), stored));

    serve_feed({{"a1", "/m/one.png"}});
    ASSERT_TRUE(download_and_cache_ads_body(context()));
    const AdCache cache = cache_file();
    ASSERT_EQ(cache.ads.size(), 1u);
    // The stored file is reused under its old name, without a download.
    EXPECT_EQ(cache.ads[0].local_media_path, "a1_one.png");
    EXPECT_TRUE(fs::exists(cache_dir() / "a1_one.png"));
    EXPECT_FALSE(fs::exists(cache_dir() / "a1_two.png"));
    // The link is left in place as well as its target: clean-up neither follows nor removes it.
    EXPECT_TRUE(fs::is_symlink(cache_dir() / "link.png"));
    EXPECT_TRUE(fs::exists(data_dir() / "secret.txt"));
    EXPECT_EQ(media_requests(), 0u);
}

TEST_F(AdsCache, CapsAreSettings) {
    // A default-constructed object holds the built-in limits; the environment matters only to
    // from_environment.
    const AdsSettings defaults;
    EXPECT_EQ(defaults.max_ads_per_sync, 50u);
    EXPECT_EQ(defaults.max_feed_bytes, 4u * 1024 * 1024);
    EXPECT_EQ(defaults.max_cache_bytes, 200u * 1024 * 1024);
    // These objects set the variables for as long as they live, so they need names and must still
    // exist when the settings are read below.
    testkit::ScopedEnv per_sync("DOZEZAVIV_ADS_MAX_PER_SYNC", "7");
    testkit::ScopedEnv feed("DOZEZAVIV_ADS_FEED_MAX_BYTES", "1000");
    testkit::ScopedEnv cache("DOZEZAVIV_ADS_CACHE_MAX_BYTES", "2000");
    const AdsSettings read = AdsSettings::from_environment();
    EXPECT_EQ(read.max_ads_per_sync, 7u);
    EXPECT_EQ(read.max_feed_bytes, 1000u);
    EXPECT_EQ(read.max_cache_bytes, 2000u);
}

TEST_F(AdsCache, ListingSkipsAdvertsWhoseFileIsGoneOrWhosePathIsUnsafe) {
    serve_media("/m/a1.png", "PNG1");
    serve_media("/m/a2.png", "PNG2");
    serve_feed({{"a1", "/m/a1.png"}, {"a2", "/m/a2.png"}});
    ASSERT_TRUE(download_and_cache_ads_body(context()));
    AdCache cache = cache_file();
    // Only the file goes; its record stays in the cache file, as if someone had deleted the media
    // by hand.
    fs::remove(cache_dir() / cache.ads[1].local_media_path);
    const auto listed = parse_ad_cache(get_cached_ads_body(context()).value());
    ASSERT_EQ(listed->ads.size(), 1u);
    EXPECT_EQ(listed->ads[0].id, "a1");
    // Listing filters its answer but does not repair the cache file, which still has both records.
    EXPECT_EQ(cache_file().ads.size(), 2u);

    // A stored path that leaves the folder is never followed.
    write_file(data_dir() / "secret.txt", "s");
    // The target really exists, so the advert can be left out only because of its path and not
    // because the file is missing.
    cache.ads[0].local_media_path = "../secret.txt";
    ASSERT_TRUE(write_cache_file(cache_dir(), cache));
    EXPECT_EQ(parse_ad_cache(get_cached_ads_body(context()).value())->ads.size(), 0u);
    // This feed no longer has a1, so the sync drops the altered record. Deleting that record's
    // file must not reach outside the folder.
    serve_feed({{"b1", "/m/a2.png"}});
    ASSERT_TRUE(download_and_cache_ads_body(context()));
    EXPECT_TRUE(fs::exists(data_dir() / "secret.txt"));
}

// A damaged cache file is an error for listing and for syncing; neither treats it as empty, which
// would overwrite it. Only the refresh, which does not need the old records, gets past it.
TEST_F(AdsCache, UnreadableCacheBlocksSyncUntilARefresh) {
    write_file(cache_dir() / "cache.json", "not json");
    write_file(cache_dir() / "notes", "keep");
    fs::create_directories(cache_dir() / "sub.d");
    serve_media("/m/a1.png", "PNG1");
    serve_feed({{"a1", "/m/a1.png"}});
    // 23 is the length of the fixed prefix; the parser's own words come after it.
    EXPECT_EQ(get_cached_ads_body(context()).error().substr(0, 23), "Failed to parse cache: ");
    EXPECT_EQ(download_and_cache_ads_body(context()).error().substr(0, 23), "Failed to parse cache: ");
    const auto refreshed = force_refresh_ads_body(context());
    ASSERT_TRUE(refreshed) << refreshed.error();
    EXPECT_EQ(cache_file().ads.size(), 1u);
    // The refresh does not wipe the folder blindly: a file without an extension and a folder with
    // a dot in its name both survive.
    EXPECT_TRUE(fs::exists(cache_dir() / "notes"));
    EXPECT_TRUE(fs::is_directory(cache_dir() / "sub.d"));
}

TEST_F(AdsCache, SafeFileNames) {
    for (const char* good : {"a1", "a1_x.png", "ad-7", ".hidden"}) EXPECT_TRUE(is_safe_file_name(good)) << good;
    // Two dots at the start are refused even when more follows, while a single dot, as in .hidden,
    // is accepted. The length 3 is given for "a\0b" because a string made from the literal alone
    // would stop at the zero byte and test just "a".
    for (const std::string& bad : {std::string(), std::string("."), std::string(".."), std::string("a/b"),
                                  std::string("a\\b"), std::string("..a"), std::string("a\0b", 3),
                                  std::string(201, 'a')}) {
        EXPECT_FALSE(is_safe_file_name(bad)) << bad;
    }
}

TEST_F(AdsCache, BackgroundSyncAnswersAtOnceAndSyncsLater) {
    core::Runtime runtime;
    serve_media("/m/a1.png", "PNG1");
    serve_feed({{"a1", "/m/a1.png"}});
    // The answer says only that the work was handed over; it carries no result of the sync.
    EXPECT_EQ(background_sync_ads_body(runtime, context()), "Background sync started");
    runtime.shutdown();  // lets the detached task finish
    EXPECT_EQ(cache_file().ads.size(), 1u);

    AdsContext failing = context();
    // The probe now returns an error instead of a yes or no. The answer is still the same, because
    // the failure comes to light only in the background task.
    failing.services.probe = [] { return core::Result<bool>(core::fail("probe broke")); };
    // A new runtime, as the first has been shut down.
    core::Runtime second;
    EXPECT_EQ(background_sync_ads_body(second, failing), "Background sync started");
}

// Three syncs and three refreshes compete for one folder. The danger is a refresh deleting a file
// that a sync has just recorded, or one cache file being written over another that names different
// files.
TEST_F(AdsCache, ConcurrentSyncsAndRefreshesLeaveEveryRecordedFileInPlace) {
    serve_media("/m/a1.png", "PNG1");
    serve_media("/m/a2.png", "PNG2");
    serve_feed({{"a1", "/m/a1.png"}, {"a2", "/m/a2.png"}});
    core::Runtime runtime;
    std::vector<core::Task<core::Result<std::string>>> tasks;
    for (int i = 0; i < 6; ++i) {
        // The number is captured by value, because the loop moves on while the tasks run.
        tasks.push_back(runtime.spawn([this, i] {
            return i % 2 == 0 ? download_and_cache_ads_body(context()) : force_refresh_ads_body(context());
        }));
    }
    // Waits for every task before the folder is inspected; each one has to succeed, not just the
    // last to finish.
    for (auto& task : tasks) ASSERT_TRUE(task.get());
    const AdCache cache = cache_file();
    ASSERT_EQ(cache.ads.size(), 2u);
    for (const CachedAd& ad : cache.ads) EXPECT_TRUE(fs::exists(cache_dir() / ad.local_media_path)) << ad.id;
}

}  // namespace
