// The file-share commands through the dispatcher: the port walk and its failures, the records of
// share_file and share_podcast_folder, and the server's restart and stop.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "handlers/file_share/file_share_fixture.h"
#include "handlers/file_share/file_share_state.h"

namespace {

using file_share_test::FileShareTest;

// Drives the start, share and stop commands of the file-share server and checks the records or
// errors they answer. SetUp finds a run of five free ports, and tests hold some of them or switch
// to a new run to steer which port the server takes. Records are compared with the fixture's
// hand-set clock and URL, and a stop or restart is confirmed through the state or a raw request.
TEST_F(FileShareTest, StartTakesTheFirstFreePortOfTheList) {
    const int held = file_share_test::hold_port(first_port_);
    ASSERT_GE(held, 0);
    EXPECT_EQ(start(), "http://127.0.0.1:" + std::to_string(first_port_ + 1));
    EXPECT_EQ(get("/share/x").substr(0, 15), "HTTP/1.1 200 OK");
    ::close(held);
}

TEST_F(FileShareTest, AllPortsTakenIsRefused) {
    // Shortens the list to two ports, so the two held below fill it and the walk has nowhere left
    // to go.
    testkit::ScopedEnv count(std::string(handlers::file_share::kFileSharePortCountVariable), "2");
    const int first = file_share_test::hold_port(first_port_);
    const int second = file_share_test::hold_port(first_port_ + 1);
    auto answer = app_->invoke("start_file_share_server");
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), "All ports are in use. Please restart the application.");
    ::close(first);
    ::close(second);
}

TEST_F(FileShareTest, ShareFileAnswersItsRecordAndNeedsTheServer) {
    const auto path = write_file("notes.txt", "twelve bytes");
    struct Case {
        std::string name;
        std::string file_path;
        bool started;
        std::string error_start;
    };
    // The first case uses a file that exists, so only the missing server can refuse it. An empty
    // path gets the name error and not the size error, so the name is checked first. The size
    // error is followed by a reason, hence the comparison by prefix.
    const Case cases[] = {
        {"not started", path.string(), false, "Server not started"},
        {"missing file", (files_dir() / "absent.txt").string(), true, "Failed to get file size: "},
        {"no file name", "", true, "Invalid file name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.started) start();
        auto answer = app_->invoke("share_file", core::Json{{"filePath", c.file_path}});
        ASSERT_FALSE(answer.has_value());
        EXPECT_TRUE(answer.error().starts_with(c.error_start)) << answer.error();
        // Stops after each case, so that no case inherits a running server.
        app_->invoke("stop_file_share_server");
    }

    start();
    const core::Json first = share(path);
    // The same path shared again gives a second record with its own id.
    const core::Json second = share(path);
    ASSERT_TRUE(first.is_object());
    std::vector<std::string> keys;
    for (const auto& [key, value] : first.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "size", "url", "expires_at", "download_count", "path"}));
    EXPECT_NE(first["id"], second["id"]);
    EXPECT_EQ(first["id"].get<std::string>().size(), 36u);
    EXPECT_EQ(first["name"], "notes.txt");
    EXPECT_EQ(first["size"], 12);
    EXPECT_EQ(first["url"], url_ + "/share/" + first["id"].get<std::string>());
    // Exact, because the clock moves only when a test changes it.
    EXPECT_EQ(first["expires_at"], now_.load() + 3600);
    EXPECT_EQ(first["download_count"], 0);
    EXPECT_EQ(first["path"], path.string());

    // A stop clears the shares and the URL.
    app_->invoke("stop_file_share_server");
    auto after_stop = app_->invoke("share_file", core::Json{{"filePath", path.string()}});
    ASSERT_FALSE(after_stop.has_value());
    EXPECT_EQ(after_stop.error(), "Server not started");
    // Asks the state directly, since the refused command alone shows only that the URL is gone.
    EXPECT_FALSE(state_->find_file(first["id"].get<std::string>()).has_value());
}

TEST_F(FileShareTest, PodcastFolderStripsItsPrefixesAndRestartsTheServer) {
    const auto folder = app_->data_dir() / "user" / "resources" / "podcasts" / "x";
    std::filesystem::create_directories(folder);
    start();
    const int old_port = port_;
    // The running server still holds old_port, so the new run cannot contain it and a restart must
    // land elsewhere.
    const int new_first = file_share_test::free_ports(5);
    set_first_port(new_first);

    auto answer = app_->invoke("share_podcast_folder",
                               core::Json{{"folderPath", "podcasts/podcasts/x"}, {"currentFile", "ep1.mp3"}});
    ASSERT_TRUE(answer.has_value()) << answer.error();
    const std::string id = (*answer)["id"].get<std::string>();
    // Both leading "podcasts/" parts are dropped, which leaves "x" as the name and as the folder
    // below the podcasts directory.
    EXPECT_EQ((*answer)["name"], "x");
    EXPECT_EQ((*answer)["size"], 0);
    EXPECT_EQ((*answer)["url"], "http://127.0.0.1:" + std::to_string(new_first) + "/mobile-player/" + id);
    EXPECT_EQ((*answer)["path"], folder.string());
    // Status 0 means that no reply came: the old listener is gone after the restart.
    EXPECT_EQ(upload_test::raw_exchange("127.0.0.1", old_port, "GET /share/x HTTP/1.1\r\n\r\n").status, 0);

    auto missing = app_->invoke("share_podcast_folder", core::Json{{"folderPath", "podcasts/y"}, {"currentFile", ""}});
    ASSERT_FALSE(missing.has_value());
    // The message names the folder after its prefix is stripped.
    EXPECT_EQ(missing.error(), "Folder not found: y");
}

}  // namespace
