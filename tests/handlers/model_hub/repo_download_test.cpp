// Repository downloads from the fake hub: event names, the file filter, progress, statuses,
// cancels between files and within one, stalled bodies, hostile names, and an earlier copy of the
// model that a failed or cancelled download leaves alone.
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>

#include <gtest/gtest.h>

#include "core/whole_file.h"
#include "fakes/hub_fake.h"
#include "handlers/model_hub/payload.h"
#include "handlers/model_hub/repo_download.h"
#include "kit/fake_program.h"
#include "kit/scoped_env.h"
#include "kit/test_app.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A gate a fake's handler waits at until the test opens it.
struct Gate {
    std::mutex mutex;
    std::condition_variable opened_cv;
    // Nothing sets this back to false, so a gate once opened lets every later wait straight
    // through.
    bool opened = false;
    void open() {
        std::lock_guard lock(mutex);
        opened = true;
        opened_cv.notify_all();
    }
    void wait() {
        std::unique_lock lock(mutex);
        // The predicate covers both a gate opened before the wait began, when the notification is
        // already past, and a spurious wakeup.
        opened_cv.wait(lock, [&] { return opened; });
    }
};

class RepoDownload : public ::testing::Test {
protected:
    // TearDown runs before the fixture's members are destroyed, so a handler still waiting at the
    // gate is released while the gate and the fake site exist.
    void TearDown() override { gate_.open(); }
    // Payloads keep the order in which they were emitted, so front() and back() in the tests mean
    // the first and the last event of that name.
    std::vector<core::Json> events(const std::string& name) {
        std::vector<core::Json> out;
        for (const auto& emitted : app_.shell().emitted()) {
            if (emitted.event == name) out.push_back(emitted.payload);
        }
        return out;
    }
    // Payloads without a "status" key are passed over, such as the opening
    // {"Downloading":{"progress":0.0}}, so the first status can belong to the second event.
    std::vector<std::string> statuses(const std::string& name) {
        std::vector<std::string> out;
        for (const auto& event : events(name)) {
            if (event.contains("status")) out.push_back(event["status"]);
        }
        return out;
    }
    core::Result<core::Json> download(const std::string& model, const std::string& id) {
        return app_.invoke("download_hf_model", {{"modelName", model}, {"repoId", "o/r"}, {"token", "tok"}, {"downloadId", id}});
    }
    fs::path model_dir(const std::string& name) { return app_.data_dir() / "user" / "resources" / "model" / name; }
    void plant_earlier(const std::string& name) {
        fs::create_directories(model_dir(name));
        std::ofstream(model_dir(name) / "config.json") << "earlier";
    }
    // Two things must hold: config.json still has the planted text, and the folder that holds the
    // models has exactly one entry. The count catches a partial download left beside the model as
    // well as one moved over it.
    bool earlier_kept(const std::string& name) {
        auto text = core::read_whole_file(model_dir(name) / "config.json");
        return text && *text == "earlier" && std::distance(fs::directory_iterator(model_dir(name).parent_path()),
                                                           fs::directory_iterator()) == 1;
    }

    // The order matters. The hub must exist before hub_url_ reads its address, and the variable
    // must be set before the app is built. Destruction runs the other way, so the app goes first
    // and the gate, which the hub's handlers use, goes last.
    Gate gate_;
    testkit::FakeHub hub_;
    testkit::ScopedEnv hub_url_{"DOZEZAVIV_MODEL_HUB_URL", hub_.base_url()};
    testkit::TestApp app_;
};

TEST(RepoDownloadRules, EventNamesAndTheFileFilter) {
    using handlers::model_hub::sanitize_event_name;
    EXPECT_EQ(sanitize_event_name("llama/3.2 b"), "llama/3_2_b");
    // Each replaced character gives its own underscore, so " (1)" becomes "__1_": one for the
    // space and one for each bracket. The slash stays, as do letters outside ASCII, ":" and "-" in
    // the next case.
    EXPECT_EQ(sanitize_event_name("llama 3.2/q4 (1)"), "llama_3_2/q4__1_");
    EXPECT_EQ(sanitize_event_name("模型:a-b_c"), "模型:a-b_c");
    // README.md and the bare "onnx" fail on their extension, while "weights.BIN" shows that case
    // is ignored. The two names with ".." and the absolute one end in .json, which is otherwise
    // kept, so it is their path that rules them out. The names kept stay in the order given.
    EXPECT_EQ(handlers::model_hub::kept_repository_files({"README.md", "model.safetensors", "config.json", "tokenizer.model",
                                                         "weights.BIN", "onnx", "../up.json", "/etc/x.json",
                                                         "a/../../b.json", "sub/ok.bin"}),
              (std::vector<std::string>{"model.safetensors", "config.json", "tokenizer.model", "weights.BIN", "sub/ok.bin"}));
}

TEST_F(RepoDownload, DownloadsTheKeptFilesWithProgressAndMovesThemIntoPlace) {
    plant_earlier("m");
    hub_.put("o/r", "config.json", {"{}"});
    hub_.put("o/r", "model.safetensors", {std::string(100'000, 'w'), 200, false});
    hub_.put("o/r", "README.md", {"read me"});
    // The second download runs only if the first one fails, because the assertion evaluates its
    // streamed message only then. It is there to get the error text.
    ASSERT_TRUE(download("m", "llama 3.2/q4 (1)")) << download("m", "x").error();
    const std::string name = "llama_3_2/q4__1_";
    EXPECT_EQ(events(name).front().dump(), R"({"Downloading":{"progress":0.0}})");
    // Progress counts kept files, not bytes: 1 of 2 gives 50 and 2 of 2 gives 100, although the
    // second file is far larger. README.md is not in the total.
    EXPECT_EQ(events(name + "_progress"), (std::vector<core::Json>{50.0, 100.0}));
    EXPECT_EQ(statuses(name).front(), "DOWNLOADING");
    EXPECT_EQ(events(name).back().dump(),
              R"({"message":"Download completed","status":"COMPLETED","event":"model_download","download_url":null})");
    EXPECT_EQ(events(name)[1]["message"], "Downloading config.json (1/2) - 100.0%");
    // The planted "earlier" text is gone, so a finished download replaces the old model. The count
    // of one entry below shows that nothing used on the way stays beside it.
    EXPECT_EQ(*core::read_whole_file(model_dir("m") / "config.json"), "{}");
    EXPECT_EQ(fs::file_size(model_dir("m") / "model.safetensors"), 100'000U);
    EXPECT_FALSE(fs::exists(model_dir("m") / "README.md"));
    EXPECT_EQ(std::distance(fs::directory_iterator(model_dir("m").parent_path()), fs::directory_iterator()), 1);
    // The loop covers the listing as well as the files, so the token has to go with both kinds of
    // request.
    for (const auto& request : hub_.requests()) EXPECT_EQ(testkit::header_value(request, "authorization"), "Bearer tok");
}

TEST_F(RepoDownload, FailuresKeepTheEarlierModel) {
    plant_earlier("m");
    hub_.server().on("GET", "/api/models/o/r/tree/main", testkit::json_reply(401, {{"error", "bad token"}}));
    EXPECT_EQ(download("m", "d").error(), "Failed to get repository files: 401 Unauthorized");
    // This listing is not empty, but the filter drops both names, one for its extension and one
    // for its path, and the download reports it as having no files.
    hub_.server().on("GET", "/api/models/o/r/tree/main",
                     testkit::json_reply(200, core::Json::array({{{"path", "README.md"}}, {{"path", "../x.json"}}})));
    EXPECT_EQ(download("m", "d").error(), "No files found in repository");
    hub_.server().on("GET", "/api/models/o/r/tree/main",
                     testkit::json_reply(200, core::Json::array({{{"path", "config.json"}}, {{"path", "gone.bin"}}})));
    // config.json downloads successfully before gone.bin answers 404, so the failure comes with
    // one new file already fetched. The earlier config.json must survive that, which rules out
    // writing straight into the model's folder.
    hub_.put("o/r", "config.json", {"new"});
    hub_.put("o/r", "gone.bin", {"", 404});
    EXPECT_EQ(download("m", "d").error(), "Failed to download: 404 Not Found");
    EXPECT_TRUE(earlier_kept("m"));
    // As a folder name, ".." would lead out of the folder that holds the models, so it is refused
    // as a name.
    EXPECT_EQ(app_.invoke("download_hf_model", {{"modelName", ".."}, {"repoId", "o/r"}, {"token", ""}, {"downloadId", "d"}})
                  .error(),
              "Invalid model name");

    testkit::ScopedEnv stall("DOZEZAVIV_MODEL_HUB_STALL_S", "1");
    testkit::RawHttpServer stalled(testkit::broken_hub_reply(std::string(1000, 's'), 1000, 100, true));
    // The listing set above still applies, so config.json arrives again and gone.bin is then
    // redirected to the second server. The error must name a chunk, not a status, because here the
    // failure lies in the body. Only its start is compared, since the rest is the transport's own
    // text.
    hub_.server().on("GET", "/o/r/resolve/main/gone.bin",
                     testkit::Reply{302, "", "text/plain", {{"Location", stalled.base_url() + "/gone.bin"}}});
    EXPECT_TRUE(download("m", "d").error().starts_with("Failed to download chunk: "));
    EXPECT_TRUE(earlier_kept("m"));
}

TEST_F(RepoDownload, ACancelBetweenFilesSendsCancelledAndKeepsTheEarlierModel) {
    plant_earlier("m");
    hub_.put("o/r", "config.json", {"new"});
    // Holding back the listing keeps the download at a point where no file has been started.
    hub_.server().on("GET", "/api/models/o/r/tree/main", [this](const testkit::RecordedRequest&) {
        gate_.wait();
        return testkit::json_reply(200, core::Json::array({{{"path", "config.json"}}}));
    });
    auto running = std::async(std::launch::async, [&] { return download("m", "c"); });
    // The cancel must not come before the download is under way: with none running, the same
    // command deletes the model's folder, as the end of this test shows.
    ASSERT_TRUE(hub_.server().wait_for_requests(1, 30s));
    ASSERT_TRUE(app_.invoke("cancel_hf_download", {{"modelName", "m"}, {"downloadId", "c"}}));
    EXPECT_TRUE(earlier_kept("m"));
    gate_.open();
    EXPECT_EQ(running.get().error(), "Download cancelled by user");
    // The poll allows for the event arriving after the command's answer. The empty check comes
    // first because back() needs at least one element.
    ASSERT_TRUE(testkit::poll_until([&] { return !statuses("c").empty() && statuses("c").back() == "CANCELLED"; }));
    EXPECT_TRUE(earlier_kept("m"));

    // Nothing is running under this id now, so the same command removes the model itself, the
    // earlier copy included.
    ASSERT_TRUE(app_.invoke("cancel_hf_download", {{"modelName", "m"}, {"downloadId", "c"}}));
    EXPECT_FALSE(fs::exists(model_dir("m")));
}

TEST_F(RepoDownload, ACancelWithinAFileStopsItWithoutCancelled) {
    plant_earlier("m");
    hub_.put("o/r", "config.json", {"new"});
    hub_.server().on("GET", "/api/models/o/r/tree/main",
                     testkit::json_reply(200, core::Json::array({{{"path", "config.json"}}, {{"path", "model.bin"}}})));
    testkit::Reply held;
    held.content_type = "application/octet-stream";
    held.chunks = {std::string(1000, 'a'), std::string(1000, 'b')};
    // The first 1,000 bytes go out at once and the second chunk waits at the gate, which leaves
    // model.bin half sent for as long as the test needs.
    held.before_chunk = [this](std::size_t index) {
        if (index == 1) gate_.wait();
        return true;
    };
    hub_.server().on("GET", "/o/r/resolve/main/model.bin", held);
    auto running = std::async(std::launch::async, [&] { return download("m", "w"); });
    // A progress message for file 2 of 2 shows that model.bin has begun, so the cancel falls
    // within a file and not between two.
    ASSERT_TRUE(testkit::poll_until([&] {
        for (const auto& event : events("w")) {
            if (event.value("message", "").starts_with("Downloading model.bin (2/2)")) return true;
        }
        return false;
    }));
    ASSERT_TRUE(app_.invoke("cancel_hf_download", {{"modelName", "m"}, {"downloadId", "w"}}));
    // The gate is still closed here, so the download has to end without receiving the second
    // chunk. TearDown releases the handler afterwards.
    EXPECT_EQ(running.get().error(), "Download cancelled by user");
    // Unlike a cancel between files, this one sends no CANCELLED event, so the last status stays
    // the one from the progress messages.
    EXPECT_EQ(statuses("w").back(), "DOWNLOADING");
    EXPECT_TRUE(earlier_kept("m"));
}

}  // namespace
