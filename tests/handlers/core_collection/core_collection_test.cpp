// The core collection through the dispatcher against a files host on 127.0.0.1: installing with
// progress events, the entry rules (unsafe entries, links, devices and clutter skipped), every
// refused download leaving the installed collection as it was, one download at a time and its
// cancel, the size caps, the installed check and the clutter clean-up.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/json.h"
#include "core_collection_fixtures.h"
#include "handlers/core_collection/core_collection.h"
#include "handlers/core_collection/core_collection_archive.h"
#include "kit/fake_http_server.h"
#include "kit/raw_http_server.h"
#include "kit/scoped_env.h"
#include "kit/test_app.h"

namespace {

namespace fs = std::filesystem;
using core::Json;
using core_collection_test::entry;
using core_collection_test::make_archive;
using core_collection_test::read_all;
using handlers::core_collection::EntryVerdict;

// Makes the parent folders first and replaces an existing file, so tests can lay out files in any
// order.
void touch(const fs::path& file, const std::string& text = "x") {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
}

// Every file below `folder` with its content, by relative path.
std::map<std::string, std::string> tree(const fs::path& folder) {
    std::map<std::string, std::string> files;
    // A missing folder gives an empty map, because the iterator would throw on it.
    if (!fs::exists(folder)) return files;
    for (const auto& item : fs::recursive_directory_iterator(folder)) {
        // The type check follows links, so a link to a file is listed with its target's content.
        // Folders are not listed, which is why tests that care about an empty folder check it
        // separately.
        if (item.is_regular_file()) files[fs::relative(item.path(), folder).string()] = read_all(item.path());
    }
    return files;
}

TEST(CoreCollectionEntries, RulesForEntryPaths) {
    struct Case {
        std::string path;
        EntryVerdict verdict;
        std::string rest;
    };
    // One leading "assets/" is cut, along with slashes left after it, so "assets//etc/passwd"
    // becomes "etc/passwd"; an absolute rest would replace the target folder when joined to it.
    // The prefix counts only at the very start, so "./assets/a.png" stays whole. A ".." part is
    // refused even where the path would stay inside, as in "a/..", but "a..b.png" is an ordinary
    // name.
    const Case cases[] = {
        {"assets/fonts/a.ttf", EntryVerdict::extract, "fonts/a.ttf"},
        {"fonts/a.ttf", EntryVerdict::extract, "fonts/a.ttf"},
        {"./assets/a.png", EntryVerdict::extract, "./assets/a.png"},
        {"assets//etc/passwd", EntryVerdict::extract, "etc/passwd"},
        {"assets/", EntryVerdict::extract, ""},
        {"/etc/passwd", EntryVerdict::unsafe, ""},
        {"../x", EntryVerdict::unsafe, ""},
        {"assets/a/../../x", EntryVerdict::unsafe, ""},
        {"a/..", EntryVerdict::unsafe, ""},
        {"__MACOSX/assets/a.png", EntryVerdict::clutter_path, ""},
        {"assets/._a.png", EntryVerdict::clutter_path, ""},
        {"._a.png", EntryVerdict::clutter_path, ""},
        {"assets/sub/.DS_Store", EntryVerdict::clutter_path, ""},
        {".DS_Store", EntryVerdict::clutter_name, ""},
        {"a..b.png", EntryVerdict::extract, "a..b.png"},
    };
    for (const Case& c : cases) {
        const auto plan = handlers::core_collection::plan_entry(c.path);
        EXPECT_EQ(plan.verdict, c.verdict) << c.path;
        // The rest stays empty for refused entries. It is also empty for "assets/", which is
        // extracted but names the target folder itself.
        EXPECT_EQ(plan.rest, c.rest) << c.path;
    }
}

// The first amount shows up only when the last argument is true. Megabytes get one decimal and
// gigabytes two, with 1024 MB to the gigabyte: a total of 2048 MB prints as "2.00 GB", while 1023
// MB still prints as "1023.0 MB".
TEST(CoreCollectionEntries, AmountsInMegabytesOrGigabytes) {
    using handlers::core_collection::format_download_amount;
    constexpr std::uint64_t kMb = 1048576;
    EXPECT_EQ(format_download_amount(0, 300 * kMb, false), "300.0 MB");
    EXPECT_EQ(format_download_amount(150 * kMb, 300 * kMb, true), "150.0 MB / 300.0 MB");
    EXPECT_EQ(format_download_amount(0, 2048 * kMb, false), "2.00 GB");
    EXPECT_EQ(format_download_amount(1024 * kMb, 2048 * kMb, true), "1.00 GB / 2.00 GB");
    EXPECT_EQ(format_download_amount(0, 1023 * kMb, false), "1023.0 MB");
}

class CoreCollection : public ::testing::Test {
protected:
    fs::path assets() const { return app.data_dir() / "user/resources/assets"; }
    fs::path download_file() const { return app.data_dir() / "temp/assets.tar.zst"; }
    // Lies outside the app's data folder, so the scripts and archives built here can't mix with
    // what a download leaves behind.
    fs::path work() const { return app.temp().path() / "fixtures"; }

    // Some tests call this twice; the later archive then has to take the place of the earlier one
    // for the next download.
    void serve(const std::string& archive) {
        server.on("GET", "/assets.tar.zst", testkit::Reply{200, archive, "application/zstd"});
    }
    core::Result<Json> download() { return app.invoke("download_core_collection"); }
    // Keeps the order of emission, so tests can rely on the first, second and last event. It
    // covers what was emitted since the shell's record was last cleared.
    std::vector<Json> progress() {
        std::vector<Json> events;
        for (const auto& event : app.shell().emitted()) {
            if (event.event == "download_progress") events.push_back(event.payload);
        }
        return events;
    }
    // The installed collection before a download that must not touch it.
    void install_existing() {
        touch(assets() / "fonts/kept.ttf", "old font");
        touch(assets() / "stickers/star.png", "old star");
    }

    testkit::TestApp app;
    testkit::FakeHttpServer server;
    // Declared after the server because it needs its address, and destroyed before it. The app
    // already exists when the variable is set, so the host has to be read at download time; tests
    // that switch hosts midway depend on that too.
    testkit::ScopedEnv host{std::string(handlers::core_collection::kFilesHostVariable), server.base_url()};
};

TEST_F(CoreCollection, InstallsTheArchiveWithProgressAndAnnouncesIt) {
    // One file the archive will replace, one it does not hold and must leave alone, and a state
    // file in the temp folder that has to be gone after a successful install.
    touch(assets() / "fonts/a.ttf", "old");
    touch(assets() / "mine/keep.txt", "mine");
    touch(app.data_dir() / "temp/download_state.json", "{}");
    // Entries with and without the leading "assets/" land in the same folder. The two folder
    // entries do not count, so the answer says 3 files.
    serve(make_archive(work(), {entry("assets", "dir"), entry("assets/fonts", "dir"), entry("assets/fonts/a.ttf", "file", "new"),
                                entry("assets/stickers/s.png", "file", "png"), entry("borders/b.svg", "file", "svg")}));
    const auto answer = download();
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, "Core collection installed successfully (3 files)");
    EXPECT_EQ(tree(assets()), (std::map<std::string, std::string>{{"fonts/a.ttf", "new"},
                                                                   {"stickers/s.png", "png"},
                                                                   {"borders/b.svg", "svg"},
                                                                   {"mine/keep.txt", "mine"}}));
    EXPECT_FALSE(fs::exists(download_file()));
    EXPECT_FALSE(fs::exists(app.data_dir() / "temp/download_state.json"));

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/assets.tar.zst");
    // The server keeps header names in lower case, hence the lookup by "user-agent".
    EXPECT_EQ(requests[0].headers.find("user-agent")->second, "DozezaViv/1.0");

    const auto events = progress();
    // Four messages are certain: two at the start, one when the download ends, and the final one.
    // Others may come between them, so the third is searched for instead of being expected at a
    // fixed index.
    ASSERT_GE(events.size(), 4u);
    EXPECT_EQ(events.front(), Json({{"message", "Initializing download..."}, {"percent", 0.0}}));
    // The test archive is far below 0.05 MB, so its size rounds to "0.0 MB".
    EXPECT_EQ(events[1], Json({{"message", "Starting download... (0.0 MB total)"}, {"percent", 1.0}}));
    EXPECT_TRUE(std::ranges::find(events, Json({{"message", "Download complete, starting extraction..."}, {"percent", 50.0}})) != events.end());
    EXPECT_EQ(events.back(), Json({{"message", "Core collection installed successfully"}, {"percent", 100.0}}));

    // Waits for up to five seconds, so the test does not depend on this event being out already
    // when the command answers.
    const auto extracted = app.shell().wait_for_emitted("core_collection_extracted", std::chrono::seconds(5));
    ASSERT_TRUE(extracted);
    EXPECT_EQ(extracted->payload, Json({{"success", true},
                                        {"message", "Core collection extraction completed successfully"},
                                        {"path", assets().string()},
                                        {"file_count", 3}}));
    const auto status = core::parse_json(read_all(app.data_dir() / "core_collection_status.json"));
    ASSERT_TRUE(status);
    EXPECT_EQ((*status)["installed"], true);
    // The ending "+00:00" pins the time stamp to UTC; the time itself differs from run to run.
    EXPECT_TRUE((*status)["timestamp"].get<std::string>().ends_with("+00:00"));
    EXPECT_EQ(app.invoke("check_core_collection_exists").value(), true);
}

TEST_F(CoreCollection, FollowsTheFilesHostsRedirect) {
    testkit::Reply moved{302, "", "text/plain"};
    // The second path answers with the archive and the first only with the 302, so a successful
    // install proves that the redirect was followed.
    moved.headers = {{"Location", server.base_url() + "/cdn/assets.tar.zst"}};
    server.on("GET", "/assets.tar.zst", moved);
    server.on("GET", "/cdn/assets.tar.zst", testkit::Reply{200, make_archive(work(), {entry("assets/a.png")}), "application/zstd"});
    EXPECT_EQ(download().value(), "Core collection installed successfully (1 files)");
}

TEST_F(CoreCollection, UnsafeEntriesLinksDevicesAndClutterAreSkipped) {
    const fs::path outside = app.temp().path() / "outside";
    // Three of the thirteen entries may be written: "link/through.txt", "doubled.txt" and
    // "good.png". The others are skipped one by one without failing the download, so one bad entry
    // does not cost the user the rest of the archive.
    serve(make_archive(work(), {
        entry("/" + (outside / "absolute.txt").string()),
        entry("../escape.txt"),
        entry("assets/../../escape2.txt"),
        entry("assets/link", "symlink", "", outside.string()),
        entry("assets/link/through.txt", "file", "through"),
        entry("assets/hard", "hardlink", "", "/etc/passwd"),
        entry("assets/pipe", "fifo"),
        entry("assets/device", "chr"),
        entry("__MACOSX/assets/._a.png"),
        entry("assets/._a.png"),
        entry("assets/sub/.DS_Store"),
        entry("assets//doubled.txt", "file", "doubled"),
        entry("assets/good.png", "file", "good"),
    }));
    const auto answer = download();
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, "Core collection installed successfully (3 files)");
    EXPECT_EQ(tree(assets()), (std::map<std::string, std::string>{
                                  {"link/through.txt", "through"}, {"doubled.txt", "doubled"}, {"good.png", "good"}}));
    // The link entry was skipped, so "link" became an ordinary folder when "through.txt" needed
    // one. Had the link been created, that file would have landed in the outside folder.
    EXPECT_FALSE(fs::is_symlink(assets() / "link"));
    // The outside folder was never created by the test, so its mere existence would mean that the
    // absolute entry or the link had been followed.
    EXPECT_FALSE(fs::exists(outside));
    EXPECT_FALSE(fs::exists(app.data_dir() / "user/resources/escape2.txt"));
    EXPECT_FALSE(fs::exists(app.data_dir() / "user/escape.txt"));
}

TEST_F(CoreCollection, AnExistingLinkInTheCollectionIsNotWrittenThrough) {
    const fs::path outside = app.temp().path() / "outside";
    fs::create_directories(outside);
    fs::create_directories(assets());
    // These links are in the collection before the download, so skipping link entries in the
    // archive is not enough: the existing path has to be checked as well. The file link points to
    // nothing yet, and writing through it would create its target.
    fs::create_directory_symlink(outside, assets() / "linked");
    fs::create_symlink(outside / "target.txt", assets() / "file_link.txt");
    serve(make_archive(work(), {entry("assets/linked/a.txt"), entry("assets/linked/made/", "dir"),
                                entry("assets/file_link.txt", "file", "over"), entry("assets/ok.txt")}));
    // Only "ok.txt" is written and counted; the three entries that lead through a link are passed
    // over.
    EXPECT_EQ(download().value(), "Core collection installed successfully (1 files)");
    // An empty folder also shows that the directory entry "linked/made/" was not created through
    // the link.
    EXPECT_TRUE(fs::is_empty(outside));

    // A link that stays inside is not written through either.
    touch(assets() / "real.txt", "real");
    fs::create_symlink(assets() / "real.txt", assets() / "inner_link.txt");
    serve(make_archive(work() / "inner", {entry("assets/inner_link.txt", "file", "over")}));
    // The one entry was skipped, yet the download reports success with 0 files. The link itself
    // must stay a link and not be replaced by a file.
    EXPECT_EQ(download().value(), "Core collection installed successfully (0 files)");
    EXPECT_TRUE(fs::is_symlink(assets() / "inner_link.txt"));
    EXPECT_EQ(read_all(assets() / "real.txt"), "real");
}

TEST_F(CoreCollection, RefusedDownloadsLeaveTheInstalledCollectionAsItWas) {
    struct Case {
        std::string name;
        std::string raw_reply;  // served by a raw server when set
        testkit::Reply reply;
        std::string error_start;
        std::string first_message;  // the "Starting download..." message, when the head passed
    };
    const std::string junk = "this is not an archive at all";
    // The final false leaves out compression, giving a valid tar that still must be refused, with
    // a message that names the reason.
    const std::string plain_tar = make_archive(work() / "plain", {entry("assets/a.txt")}, false);
    testkit::Reply chunked;
    // A chunked reply carries no Content-Length, so the size can't be known before the body
    // arrives.
    chunked.chunks = {"part one", "part two"};
    // Raw replies announce one length and send another. 2147483648 bytes are 2048 MB, shown as
    // "2.00 GB", and 314572800 are 300.0 MB; both are followed by the 5 bytes of "short". The last
    // case announces the largest signed 64-bit number and must be refused for that figure, since
    // hardly any data comes.
    const Case cases[] = {
        {"chunked", "", chunked, "Server did not provide file size", ""},
        {"not found", "", testkit::Reply{404, "gone", "text/plain"}, "Download failed with status: 404 Not Found", ""},
        {"2 GiB short", "HTTP/1.1 200 OK\r\nContent-Length: 2147483648\r\n\r\nshort", {},
         "Downloaded file is incomplete (5 of 2147483648 bytes). Please delete the file at " + download_file().string() +
             " and try again.",
         "Starting download... (2.00 GB total)"},
        {"300 MB short", "HTTP/1.1 200 OK\r\nContent-Length: 314572800\r\n\r\nshort", {},
         "Downloaded file is incomplete (5 of 314572800 bytes).", "Starting download... (300.0 MB total)"},
        {"empty", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", {}, "Downloaded file is empty. Please try again.",
         "Starting download... (0.0 MB total)"},
        {"junk", "", testkit::Reply{200, junk, "application/zstd"}, "Failed to create zstd decoder: ", ""},
        {"plain tar", "", testkit::Reply{200, plain_tar, "application/x-tar"},
         "Failed to create zstd decoder: the archive is not zstd compressed", ""},
        {"over the cap", "HTTP/1.1 200 OK\r\nContent-Length: 9223372036854775807\r\n\r\nshort", {},
         "Download too large: the archive is over the limit of", ""},
    };
    install_existing();
    // One snapshot serves all cases, so damage done by any of them would also show in the rounds
    // after it.
    const auto before = tree(assets());
    for (const Case& c : cases) {
        // Without this, events[1] below could belong to an earlier case.
        app.shell().clear_emitted();
        std::optional<testkit::RawHttpServer> raw;
        // Declared after the raw server, so at the end of each round the variable goes back to the
        // main server's address before the raw server is destroyed.
        std::optional<testkit::ScopedEnv> raw_host;
        if (!c.raw_reply.empty()) {
            raw.emplace(testkit::RawReply{c.raw_reply});
            raw_host.emplace(std::string(handlers::core_collection::kFilesHostVariable), raw->base_url());
        } else {
            server.on("GET", "/assets.tar.zst", c.reply);
        }
        const auto answer = download();
        ASSERT_FALSE(answer) << c.name;
        EXPECT_TRUE(answer.error().starts_with(c.error_start)) << c.name << ": " << answer.error();
        EXPECT_EQ(tree(assets()), before) << c.name;
        // Picks the cases where the downloaded file must be gone. The space in "Download "
        // matters: it matches "Download failed" and "Download too large" but not "Downloaded file
        // is empty", for which nothing is claimed here.
        if (c.error_start.starts_with("Downloaded file is incomplete") || c.error_start.starts_with("Server") ||
            c.error_start.starts_with("Download ")) {
            EXPECT_FALSE(fs::exists(download_file())) << c.name;
        }
        if (!c.first_message.empty()) {
            const auto events = progress();
            // The first event is the "Initializing" message, so the one with the size is at index
            // 1.
            ASSERT_GE(events.size(), 2u) << c.name;
            EXPECT_EQ(events[1]["message"], c.first_message) << c.name;
        }
        // A wait of zero looks only at events already emitted, which keeps the loop fast.
        EXPECT_FALSE(app.shell().wait_for_emitted("core_collection_extracted", std::chrono::milliseconds(0))) << c.name;
    }
    EXPECT_FALSE(fs::exists(app.data_dir() / "core_collection_status.json"));
}

TEST_F(CoreCollection, OneDownloadAtATimeAndACancelStopsIt) {
    // Announces 1000 bytes but sends 10, so the first download can't complete and stays open until
    // it is cancelled.
    testkit::RawHttpServer slow(testkit::RawReply{"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n0123456789", true});
    testkit::ScopedEnv slow_host(std::string(handlers::core_collection::kFilesHostVariable), slow.base_url());
    install_existing();
    const auto before = tree(assets());
    // The command blocks until the download ends, so it runs on a second thread while this one
    // tries another download and then cancels.
    auto first = std::async(std::launch::async, [this] { return download(); });
    // The request reaching the server proves that the download is under way; checking running()
    // earlier would race with the thread's start.
    ASSERT_TRUE(slow.wait_for_requests(1, std::chrono::seconds(30)));
    const auto downloads = handlers::core_collection::core_collection_downloads(app.shell().app());
    EXPECT_TRUE(downloads->running());
    EXPECT_EQ(download().error(), "A core collection download is already running");
    downloads->cancel();
    ASSERT_EQ(first.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(first.get().error(), "Core collection download was cancelled");
    // The flag must be clear again, or the download at the end of this test would be refused as
    // already running.
    EXPECT_FALSE(downloads->running());
    EXPECT_FALSE(fs::exists(download_file()));
    EXPECT_EQ(tree(assets()), before);

    serve(make_archive(work(), {entry("assets/after.png")}));
    // Overrides the slow server's address for the rest of the test and is undone before slow_host,
    // so the two settings unwind in order.
    testkit::ScopedEnv back(std::string(handlers::core_collection::kFilesHostVariable), server.base_url());
    EXPECT_EQ(download().value(), "Core collection installed successfully (1 files)");
}

// Each file has 80 bytes, so the first fits under 100 and the second would bring the total to 160.
TEST_F(CoreCollection, UnpackedSizeIsCapped) {
    testkit::ScopedEnv cap(std::string(handlers::core_collection::kCoreCollectionMaxUnpackedVariable), "100");
    serve(make_archive(work(), {entry("assets/one.bin", "file", std::string(80, 'a')),
                                entry("assets/two.bin", "file", std::string(80, 'b'))}));
    EXPECT_EQ(download().error(), "Extraction stopped: the archive unpacks to more than 100 bytes");
    // What was unpacked before the stop stays, but no part of the second file may be left. Unlike
    // a refused download, a stopped extraction can therefore change the collection.
    EXPECT_EQ(tree(assets()), (std::map<std::string, std::string>{{"one.bin", std::string(80, 'a')}}));
}

TEST_F(CoreCollection, ExtractionProgressEveryHundredFiles) {
    std::vector<nlohmann::json> entries;
    // With 250 files there are two full hundreds, so messages are due at 100 and 200. Each hundred
    // adds 10 percent to the 50 where extraction starts, giving 60 and 70.
    for (int i = 0; i < 250; ++i) entries.push_back(entry("assets/f" + std::to_string(i) + ".txt"));
    serve(make_archive(work(), entries));
    EXPECT_EQ(download().value(), "Core collection installed successfully (250 files)");
    const auto events = progress();
    const auto has = [&](const std::string& message, double percent) {
        return std::ranges::find(events, Json({{"message", message}, {"percent", percent}})) != events.end();
    };
    EXPECT_TRUE(has("Extracting files... (100 files)", 60.0));
    EXPECT_TRUE(has("Extracting files... (200 files)", 70.0));
}

TEST_F(CoreCollection, AnArchiveWithNothingToWriteFails) {
    serve(make_archive(work(), {entry("__MACOSX/x"), entry("assets/.DS_Store"), entry("../up.txt")}));
    // Clutter and unsafe entries write nothing, and an archive made up of those alone is an error.
    // The folder entry below is enough for success, although it also counts 0 files.
    EXPECT_EQ(download().error(), "Extraction failed: No files were extracted");
    serve(make_archive(work() / "dirs", {entry("assets/empty", "dir")}));
    EXPECT_EQ(download().value(), "Core collection installed successfully (0 files)");
    EXPECT_TRUE(fs::is_directory(assets() / "empty"));
}

TEST_F(CoreCollection, CheckReadsTheStatusFileThenCountsTopLevelEntries) {
    EXPECT_EQ(app.invoke("check_core_collection_exists").value(), false);
    // Nine entries are one short of the ten that count as installed. An unreadable status file and
    // one that says false both lead on to this count.
    for (int i = 0; i < 9; ++i) touch(assets() / ("f" + std::to_string(i)));
    touch(app.data_dir() / "core_collection_status.json", "not json");
    EXPECT_EQ(app.invoke("check_core_collection_exists").value(), false);
    touch(app.data_dir() / "core_collection_status.json", R"({"installed": false})");
    EXPECT_EQ(app.invoke("check_core_collection_exists").value(), false);
    // Brings the count to ten. An empty folder counts as much as a file, because only the top
    // level is looked at.
    fs::create_directories(assets() / "tenth");
    EXPECT_EQ(app.invoke("check_core_collection_exists").value(), true);
    // A successful count rewrites the status file. From then on the file alone decides, so the
    // last check stays true even after the folder is deleted.
    EXPECT_EQ(core::parse_json(read_all(app.data_dir() / "core_collection_status.json")).value()["installed"], true);
    fs::remove_all(assets());
    EXPECT_EQ(app.invoke("check_core_collection_exists").value(), true);
}

TEST_F(CoreCollection, CleanupDeletesClutterOnly) {
    // A missing folder is an ordinary answer and not a rejection, so a fresh install can run the
    // clean-up.
    EXPECT_EQ(app.invoke("cleanup_junk_files").value(), "Assets directory does not exist");
    touch(assets() / "a/.DS_Store");
    touch(assets() / "b/Thumbs.db");
    touch(assets() / "__MACOSX/x/._y");
    touch(assets() / "b/keep.png");
    // The three are ".DS_Store", "Thumbs.db" and the "__MACOSX" folder, which counts once together
    // with the "._y" inside it.
    EXPECT_EQ(app.invoke("cleanup_junk_files").value(), "Deleted 3 junk files/folders");
    EXPECT_EQ(tree(assets()), (std::map<std::string, std::string>{{"b/keep.png", "x"}}));
    EXPECT_FALSE(fs::exists(assets() / "__MACOSX"));
    EXPECT_EQ(app.invoke("cleanup_junk_files").value(), "No junk files found");
}

}  // namespace
