// Model downloads from the fake hub: present files, progress, failures, cancel, stalls, and a file
// two models share.
#include <fstream>

#include <gtest/gtest.h>

#include "fakes/hub_fake.h"
#include "kit/fake_program.h"
#include "kit/scoped_env.h"
#include "kit/test_app.h"
#include "local_server_support.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Runs the download commands of a test app against a fake hub and judges them by the command's
// answer, the progress records emitted by the app's shell, and the files left in the data folder.
// An accepted download goes on after its command has answered, so a test waits for a record whose
// `done` is true before it looks at the outcome. The hub is declared before the app and so
// outlives it, which matters because a download may still be talking to it. The record list
// belongs to the app, so each test starts with an empty one.
class ModelDownloads : public ::testing::Test {
protected:
    // Builds a new snapshot on each call, in order of emission, so `back()` is the newest record
    // and a polling caller must call again to see later ones.
    std::vector<core::Json> records(const std::string& event) {
        std::vector<core::Json> out;
        for (const auto& emitted : app_.shell().emitted()) {
            if (emitted.event == event) out.push_back(emitted.payload);
        }
        return out;
    }
    // Failures and cancels also end with `done` true, so this returns for them too. It looks at
    // the newest record only, which is enough while a single download runs. The check is an EXPECT
    // because ASSERT macros can't be used in a function that returns a value.
    core::Json last_record(const std::string& event) {
        EXPECT_TRUE(testkit::poll_until([&] {
            const auto all = records(event);
            return !all.empty() && all.back()["done"] == true;
        }));
        return records(event).back();
    }
    std::string url(const std::string& path) { return hub_.base_url() + "/o/r/resolve/main/" + path; }

    testkit::FakeHub hub_;
    testkit::TestApp app_;
};

TEST_F(ModelDownloads, AFilePresentAlreadyIsAnsweredWithoutARequest) {
    fs::create_directories(app_.data_dir() / "ziver");
    // The name alone decides: a one-byte file that is no real model still counts as present. The
    // temporary stream closes at the end of the statement, so the file is complete before the
    // command runs.
    std::ofstream(app_.data_dir() / "ziver" / "m.gguf") << "x";
    auto answer = app_.invoke("download_llama_model", {{"url", url("m.gguf")}, {"filename", "m.gguf"}});
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, (app_.data_dir() / "ziver" / "m.gguf").string());
    // A listener gets a record with the path even when nothing was fetched, and it is there as
    // soon as the command has answered.
    EXPECT_EQ(records("llama_download_progress").back()["path"], *answer);
    EXPECT_TRUE(hub_.requests().empty());
    EXPECT_EQ(app_.invoke("download_llama_model", {{"url", url("m")}, {"filename", "../m.gguf"}}).error(),
              "invalid model filename");
}

TEST_F(ModelDownloads, TenMillionBytesSendTwoProgressRecordsThenTheProjector) {
    // Records come at steps of 4,000,000 bytes: 10,000,000 passes 4,000,000 and 8,000,000 but not
    // 12,000,000, hence two for the model.
    hub_.put("o/r", "big.gguf", {std::string(10'000'000, 'b')});
    hub_.put("o/r", "proj.gguf", {"projector"});
    auto answer = app_.invoke("download_llama_model",
                              {{"url", url("big.gguf")}, {"filename", "big.gguf"}, {"mmprojUrl", url("proj.gguf")}});
    ASSERT_TRUE(answer) << answer.error();
    const core::Json done = last_record("llama_download_progress");
    EXPECT_EQ(done["path"], *answer);
    std::vector<std::uint64_t> marks;
    for (const core::Json& record : records("llama_download_progress")) marks.push_back(record["downloaded"]);
    ASSERT_EQ(marks.size(), 4U);
    // The lower bound is the step itself. The upper one leaves room for a step being noticed only
    // once some bytes beyond it have arrived.
    EXPECT_GE(marks[0], 4'000'000U);
    EXPECT_LT(marks[0], 5'000'000U);
    EXPECT_GE(marks[1], 8'000'000U);
    EXPECT_LT(marks[1], 9'000'000U);
    EXPECT_EQ(marks[2], 99U);
    EXPECT_EQ(fs::file_size(app_.data_dir() / "ziver" / "big.gguf"), 10'000'000U);
    // The projector takes its name from the model, not from the hub: `big.gguf` gives
    // `big.mmproj.gguf`.
    EXPECT_EQ(*core::read_text_file(app_.data_dir() / "ziver" / "big.mmproj.gguf"), "projector");
}

TEST_F(ModelDownloads, FailuresEndWithTheirTexts) {
    hub_.put("o/r", "gone.gguf", {"", 404});
    // The command itself succeeds; the 404 shows up only in the final record.
    ASSERT_TRUE(app_.invoke("download_llama_model", {{"url", url("gone.gguf")}, {"filename", "gone.gguf"}}));
    EXPECT_EQ(last_record("llama_download_progress")["error"], "HTTP 404 Not Found");
    EXPECT_FALSE(fs::exists(app_.data_dir() / "ziver" / "gone.gguf.part"));

    testkit::ScopedEnv stall("DOZEZAVIV_MODEL_DOWNLOAD_STALL_S", "1");
    testkit::RawHttpServer stalled(testkit::broken_hub_reply(std::string(1000, 's'), 1000, 100, true));
    ASSERT_TRUE(app_.invoke("download_sd_model", {{"url", stalled.base_url() + "/s.gguf"}, {"filename", "s.gguf"},
                                                  {"components", core::Json::array()}}));
    const core::Json failed = last_record("sd_download_progress");
    // Image downloads put the file name before the reason. Only that prefix is compared, so the
    // wording of the reason may change.
    EXPECT_TRUE(failed["error"].get<std::string>().starts_with("s.gguf: ")) << failed.dump();
    EXPECT_FALSE(fs::exists(app_.data_dir() / "image" / "s.gguf"));
}

TEST_F(ModelDownloads, ACancelStopsAStalledDownloadAndFreesTheName) {
    testkit::RawHttpServer stalled(testkit::broken_hub_reply(std::string(1000, 's'), 1000, 100, true));
    const core::Json args{{"url", stalled.base_url() + "/c.gguf"}, {"filename", "c.gguf"},
                          {"components", core::Json::array()}};
    ASSERT_TRUE(app_.invoke("download_sd_model", args));
    EXPECT_EQ(app_.invoke("download_sd_model", args).error(), "model is already downloading");
    // The cancel must meet a transfer that has begun. Without both waits, the missing `c.part` at
    // the end could simply mean that it had never been created.
    ASSERT_TRUE(stalled.wait_for_requests(1, 10s));
    ASSERT_TRUE(testkit::poll_until([&] { return fs::exists(app_.data_dir() / "image" / "c.part"); }));
    ASSERT_TRUE(app_.invoke("cancel_sd_download", {{"filename", "c.gguf"}}));
    const core::Json cancelled = last_record("sd_download_progress");
    EXPECT_EQ(cancelled["error"], "cancelled");
    EXPECT_FALSE(fs::exists(app_.data_dir() / "image" / "c.part"));
    // Cancelling a name that isn't being downloaded counts as success.
    EXPECT_TRUE(app_.invoke("cancel_sd_download", {{"filename", "never.gguf"}}));
}

TEST_F(ModelDownloads, TwoModelsSharingAVaeFetchItOnce) {
    hub_.put("o/r", "vae.safetensors", {std::string(2'000'000, 'v')});
    hub_.put("o/r", "a.gguf", {"a"});
    hub_.put("o/r", "b.gguf", {"b"});
    const core::Json vae = core::Json::array({{{"role", "vae"}, {"file", "vae.safetensors"}, {"url", url("vae.safetensors")}}});
    ASSERT_TRUE(app_.invoke("download_sd_model", {{"url", url("a.gguf")}, {"filename", "a.gguf"}, {"components", vae}}));
    ASSERT_TRUE(app_.invoke("download_sd_model", {{"url", url("b.gguf")}, {"filename", "b.gguf"}, {"components", vae}}));
    // Two downloads report under the same event, so a newest record with `done` true says nothing
    // about the other one. The final records are counted instead.
    ASSERT_TRUE(testkit::poll_until([&] {
        int done = 0;
        for (const core::Json& record : records("sd_download_progress")) done += record["done"] == true ? 1 : 0;
        return done == 2;
    }));
    for (const core::Json& record : records("sd_download_progress")) {
        if (record["done"] == true) {
            EXPECT_TRUE(record["error"].is_null()) << record.dump();
            // Files are counted from 0, so 1 is the second of model and VAE. Both downloads must
            // end there, including the one that didn't fetch the VAE itself.
            EXPECT_EQ(record["file_index"], 1);
        }
    }
    EXPECT_EQ(hub_.requests_for("/o/r/resolve/main/vae.safetensors"), 1U);
    EXPECT_EQ(fs::file_size(app_.data_dir() / "image" / "vae.safetensors"), 2'000'000U);
    // `a.gguf` is already on disk by now, yet the command fails: component names are checked even
    // when the model needs no download.
    EXPECT_EQ(app_.invoke("download_sd_model", {{"url", url("x")}, {"filename", "a.gguf"},
                                                {"components", core::Json::array({{{"role", "vae"}, {"file", "v.bin"}, {"url", "u"}}})}})
                  .error(),
              "invalid component filename: v.bin");
}

}  // namespace
