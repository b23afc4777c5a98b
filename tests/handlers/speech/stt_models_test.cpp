// Speech-to-text settings in app.db, the models folder, the catalogue and model downloads from the
// fake hub.
#include <fstream>

#include <gtest/gtest.h>

#include "db/settings_file.h"
#include "fakes/hub_fake.h"
#include "kit/fake_program.h"
#include "kit/scoped_env.h"
#include "kit/test_app.h"

namespace fs = std::filesystem;

namespace {

// Runs the speech-to-text commands against a real data folder and a local hub. Members are
// destroyed in reverse order, so the app goes before the hub that its downloads talk to.
class SttModels : public ::testing::Test {
protected:
    fs::path models() const { return app_.data_dir() / "parakeet"; }
    // Writes a file straight into the models folder, past the download command. The default
    // content is a single byte, for tests where the name alone matters.
    void put_model(const std::string& name, const std::string& bytes = "m") {
        fs::create_directories(models());
        // The stream is a temporary that closes at the end of this statement, so the bytes are on
        // disk before the next command looks at the folder.
        std::ofstream(models() / name) << bytes;
    }
    // Collects the payloads of the download progress events sent so far, in the order they were
    // emitted. Records of different files can be mixed, so callers filter by `filename`.
    std::vector<core::Json> records() {
        std::vector<core::Json> out;
        for (const auto& emitted : app_.shell().emitted()) {
            if (emitted.event == "parakeet_download_progress") out.push_back(emitted.payload);
        }
        return out;
    }
    // Waits for the download of `file` to send its last record.
    core::Json last_record(const std::string& file) {
        // Stays null until a finished record turns up. If none comes in time, the failure is noted
        // and null is returned, so the test goes on to its own comparisons.
        core::Json last;
        EXPECT_TRUE(testkit::poll_until([&] {
            for (const core::Json& record : records()) {
                // A later match replaces an earlier one, so when a name has been downloaded twice
                // the newest finished record wins.
                if (record["filename"] == file && record["done"] == true) last = record;
            }
            return !last.is_null();
        }));
        return last;
    }
    // Has the shape under which the fake hub serves what was put into the repository "o/r".
    std::string url(const std::string& file) { return hub_.base_url() + "/o/r/resolve/main/" + file; }

    testkit::FakeHub hub_;
    testkit::TestApp app_;
};

TEST_F(SttModels, SettingsRecordDefaultBlankAndNonJson) {
    // The command answers one JSON string that holds the settings text, not an object. Comparing
    // it therefore covers key order and spacing too.
    const std::string kDefault = R"({"model_path":"","language":"en","vad_threshold":0.5,"silence_ms":800})";
    EXPECT_EQ(*app_.invoke("get_stt_config"), kDefault);
    // Blank text can be saved, but it reads back as the defaults.
    ASSERT_TRUE(app_.invoke("save_stt_config", {{"config", "   "}}));
    EXPECT_EQ(*app_.invoke("get_stt_config"), kDefault);
    // Text that is not JSON is accepted and returned unchanged, so neither saving nor reading may
    // depend on parsing it.
    ASSERT_TRUE(app_.invoke("save_stt_config", {{"config", "not json {"}}));
    EXPECT_EQ(*app_.invoke("get_stt_config"), "not json {");
    // Stored under "current_user" without an account, exactly as sent.
    EXPECT_EQ(*db::read_setting(app_.data_dir(), db::SettingGroup::SpeechToText, "current_user"), "not json {");
    const core::Json status = *app_.invoke("parakeet_stt_status");
    EXPECT_EQ(status, (core::Json{{"ready", false}, {"binary_present", false}, {"model_path", nullptr}}));
    // The dump also fixes the order of the keys in the reply.
    EXPECT_EQ(status.dump(), R"({"ready":false,"binary_present":false,"model_path":null})");
}

TEST_F(SttModels, ModelPathResolvesDirectlyOrByItsNameInTheModelsFolder) {
    put_model("here.gguf");
    // This model lies outside the models folder and can be found only through its full path.
    const fs::path elsewhere = app_.temp().path() / "elsewhere.gguf";
    std::ofstream(elsewhere) << "x";
    struct Case {
        std::string config;
        core::Json expected;
    };
    // A path that exists is used after its outer spaces are trimmed. One that is gone falls back
    // to its file name in the models folder, so "/gone/old/here.gguf" finds here.gguf. The last
    // three name that same present file yet give null: a missing key, a threshold given as text or
    // a negative silence makes the whole record unusable.
    const Case cases[] = {
        {R"({"model_path":"  )" + elsewhere.string() + R"(  ","language":"en","vad_threshold":0.5,"silence_ms":800})",
         elsewhere.string()},
        {R"({"model_path":"/gone/old/here.gguf","language":"en","vad_threshold":0.5,"silence_ms":800})",
         (models() / "here.gguf").string()},
        {R"({"model_path":"/gone/old/other.gguf","language":"en","vad_threshold":0.5,"silence_ms":800})", nullptr},
        {R"({"model_path":"","language":"en","vad_threshold":0.5,"silence_ms":800})", nullptr},
        {R"({"model_path":"/gone/here.gguf","language":"en","vad_threshold":0.5})", nullptr},
        {R"({"model_path":"/gone/here.gguf","language":"en","vad_threshold":"0.5","silence_ms":800})", nullptr},
        {R"({"model_path":"/gone/here.gguf","language":"en","vad_threshold":0.5,"silence_ms":-1})", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.config);
        // The cases share one app, and each save replaces the settings of the case before.
        ASSERT_TRUE(app_.invoke("save_stt_config", {{"config", c.config}}));
        EXPECT_EQ((*app_.invoke("parakeet_stt_status"))["model_path"], c.expected);
    }
}

TEST_F(SttModels, FolderListingAndDeletion) {
    // Asking for the folder must also leave it existing on disk, which the next line checks before
    // this test has put any file there.
    EXPECT_EQ(*app_.invoke("get_parakeet_models_dir"), models().string());
    EXPECT_TRUE(fs::is_directory(models()));
    // Among a partial file, an upper-case extension, another file type and a folder, this is the
    // one entry that may be listed. Its five bytes are the size expected below.
    put_model("a.gguf", "12345");
    put_model("a.gguf.part");
    put_model("a.GGUF");
    put_model("notes.txt");
    fs::create_directories(models() / "sub.gguf.d");
    const core::Json listed = *app_.invoke("list_parakeet_models");
    ASSERT_EQ(listed.size(), 1U) << listed.dump();
    EXPECT_EQ(listed[0].dump(),
              core::Json({{"name", "a.gguf"}, {"path", (models() / "a.gguf").string()}, {"size", 5}}).dump());

    const fs::path outside = app_.temp().path() / "keep.gguf";
    std::ofstream(outside) << "keep";
    // Deleting through this link must remove the link itself and leave the file it points to.
    fs::create_symlink(outside, models() / "link.gguf");
    struct Case {
        std::string name;
        std::optional<std::string> error;
    };
    // Deleting a missing file counts as success, and so does deleting a file that is not a model.
    // A name that could lead out of the folder, or that names no file, is refused: "../keep.gguf",
    // the empty name, the dot names and an absolute path.
    const Case cases[] = {
        {"notes.txt", std::nullopt}, {"missing.gguf", std::nullopt}, {"link.gguf", std::nullopt},
        {"../keep.gguf", "invalid model filename"}, {"", "invalid model filename"}, {".", "invalid model filename"},
        {"..", "invalid model filename"}, {outside.string(), "invalid model filename"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto answer = app_.invoke("delete_parakeet_model", {{"filename", c.name}});
        if (c.error) {
            EXPECT_EQ(answer.error(), *c.error);
        } else {
            ASSERT_TRUE(answer) << answer.error();
            EXPECT_TRUE(answer->is_null());
        }
    }
    EXPECT_FALSE(fs::exists(models() / "notes.txt"));
    EXPECT_FALSE(fs::is_symlink(models() / "link.gguf"));
    EXPECT_TRUE(fs::exists(outside));
    EXPECT_TRUE(fs::exists(models() / "a.gguf"));
    // A folder is never removed.
    EXPECT_FALSE(app_.invoke("delete_parakeet_model", {{"filename", "sub.gguf.d"}}));
    EXPECT_TRUE(fs::is_directory(models() / "sub.gguf.d"));
}

TEST_F(SttModels, CatalogueNamesTheFourModelsOnTheHostingSite) {
    // The address ends in a slash, yet the expected links have a single slash after the port, so
    // the join must not double it.
    testkit::ScopedEnv hub("DOZEZAVIV_MODEL_HUB_URL", "http://127.0.0.1:9/");
    const core::Json catalog = *app_.invoke("get_parakeet_catalog");
    ASSERT_EQ(catalog.size(), 4U);
    EXPECT_EQ(catalog[0].dump(),
              R"({"name":"Parakeet TDT-CTC 110M","size":"0.27 GB","file":"tdt_ctc-110m-f16.gguf",)"
              R"("url":"http://127.0.0.1:9/dozezaviv/parakeet-cpp-gguf/resolve/main/tdt_ctc-110m-f16.gguf?download=true",)"
              R"("streaming":false,"recommended":true})");
    EXPECT_EQ(catalog[1]["file"], "realtime_eou_120m-v1-f16.gguf");
    EXPECT_EQ(catalog[1]["streaming"], true);
    EXPECT_EQ(catalog[2]["file"], "ctc-0.6b-q8_0.gguf");
    EXPECT_EQ(catalog[3]["file"], "tdt_ctc-1.1b-q4_k.gguf");
    EXPECT_EQ(catalog[3]["size"], "0.8 GB");
}

TEST_F(SttModels, DownloadsSendProgressEveryFourMillionBytesAndOneLastRecord) {
    hub_.put("o/r", "small.gguf", {std::string(3'000'000, 's')});
    // Ten million bytes pass the marks at four and eight million. The progress records for this
    // reply carry a total of 0, as checked below.
    hub_.put("o/r", "big.gguf", {std::string(10'000'000, 'b'), 200, false});
    // Both downloads are started before either is waited for, so they may overlap. The command
    // answers with the target path, while the outcome arrives later in the last record.
    auto small = app_.invoke("download_parakeet_model", {{"url", url("small.gguf")}, {"filename", "small.gguf"}});
    auto big = app_.invoke("download_parakeet_model", {{"url", url("big.gguf")}, {"filename", "big.gguf"}});
    ASSERT_TRUE(small) << small.error();
    ASSERT_TRUE(big) << big.error();
    EXPECT_EQ(*small, (models() / "small.gguf").string());
    // The last record of a success does not count bytes: it says 1 of 1 for a file of three
    // million.
    EXPECT_EQ(last_record("small.gguf").dump(),
              core::Json({{"filename", "small.gguf"}, {"downloaded", 1}, {"total", 1}, {"percentage", 100.0F},
                          {"done", true}, {"error", nullptr}, {"path", *small}}).dump());
    EXPECT_EQ(last_record("big.gguf")["path"], *big);
    // The marks are kept apart by file because records of the two downloads can arrive
    // interleaved.
    std::vector<std::uint64_t> small_marks;
    std::vector<std::uint64_t> big_marks;
    for (const core::Json& record : records()) {
        (record["filename"] == "small.gguf" ? small_marks : big_marks).push_back(record["downloaded"]);
        if (record["filename"] == "big.gguf" && record["done"] == false) {
            EXPECT_EQ(record["total"], 0);
        }
    }
    // Three million bytes never reach the first mark, so the last record is the only one.
    EXPECT_EQ(small_marks, std::vector<std::uint64_t>{1});
    // Two progress records and the last one. A mark is noticed after a block has been read, so the
    // count may overshoot it, and the upper bounds leave less than a million bytes for that.
    ASSERT_EQ(big_marks.size(), 3U);
    EXPECT_GE(big_marks[0], 4'000'000U);
    EXPECT_LT(big_marks[0], 5'000'000U);
    EXPECT_GE(big_marks[1], 8'000'000U);
    EXPECT_LT(big_marks[1], 9'000'000U);
    EXPECT_EQ(fs::file_size(models() / "big.gguf"), 10'000'000U);
    EXPECT_FALSE(fs::exists(models() / "big.gguf.part"));
}

TEST_F(SttModels, APresentFileSendsOneRecordWithoutARequest) {
    put_model("have.gguf");
    auto answer = app_.invoke("download_parakeet_model", {{"url", url("have.gguf")}, {"filename", "have.gguf"}});
    ASSERT_TRUE(answer);
    // There is no waiting here: for a present file the record must have been sent by the time the
    // command returns.
    ASSERT_EQ(records().size(), 1U);
    EXPECT_EQ(records()[0]["path"], *answer);
    EXPECT_EQ(records()[0]["done"], true);
    EXPECT_TRUE(hub_.requests().empty());
}

TEST_F(SttModels, DownloadFailuresAndRefusals) {
    // A refusal by the hub does not fail the command. It shows up in the last record, where `path`
    // is null and `error` holds the status.
    hub_.put("o/r", "gone.gguf", {"", 404});
    ASSERT_TRUE(app_.invoke("download_parakeet_model", {{"url", url("gone.gguf")}, {"filename", "gone.gguf"}}));
    EXPECT_EQ(last_record("gone.gguf").dump(),
              core::Json({{"filename", "gone.gguf"}, {"downloaded", 0}, {"total", 0}, {"percentage", 0.0F},
                          {"done", true}, {"error", "HTTP 404 Not Found"}, {"path", nullptr}}).dump());
    EXPECT_FALSE(fs::exists(models() / "gone.gguf"));

    // This server breaks the transfer off. The wording of the error is left open; what counts is
    // that there is one and that no file appears under the final name.
    testkit::RawHttpServer cut(testkit::broken_hub_reply(std::string(1000, 'c'), 1000, 100, false));
    ASSERT_TRUE(app_.invoke("download_parakeet_model", {{"url", cut.base_url() + "/cut.gguf"}, {"filename", "cut.gguf"}}));
    EXPECT_FALSE(last_record("cut.gguf")["error"].get<std::string>().empty());
    EXPECT_FALSE(fs::exists(models() / "cut.gguf"));

    // A second download of a file in flight is refused; another file is accepted.
    testkit::RawHttpServer stalled(testkit::broken_hub_reply(std::string(1000, 's'), 1000, 100, true));
    // Must be set before the download starts. It keeps the wait for the stalled transfer short
    // enough for `last_record` to see it fail.
    testkit::ScopedEnv stall("DOZEZAVIV_MODEL_DOWNLOAD_STALL_S", "2");
    const core::Json args{{"url", stalled.base_url() + "/slow.gguf"}, {"filename", "slow.gguf"}};
    ASSERT_TRUE(app_.invoke("download_parakeet_model", args));
    EXPECT_EQ(app_.invoke("download_parakeet_model", args).error(), "model is already downloading");
    // The lock is held per file name, so a different file can be fetched while "slow.gguf" is
    // still pending.
    hub_.put("o/r", "other.gguf", {"other"});
    ASSERT_TRUE(app_.invoke("download_parakeet_model", {{"url", url("other.gguf")}, {"filename", "other.gguf"}}));
    EXPECT_EQ(last_record("other.gguf")["error"], nullptr);
    EXPECT_FALSE(last_record("slow.gguf")["error"].is_null());
    // Once it has ended the name is free again.
    EXPECT_TRUE(testkit::poll_until([&] {
        // The last record may be seen before the name is released, so the request is repeated
        // until it is accepted. Polling stops at the first acceptance, which starts exactly one
        // new download.
        return app_.invoke("download_parakeet_model", {{"url", url("none.gguf")}, {"filename", "slow.gguf"}}).has_value();
    }));
    // The stalled attempt and the accepted one each leave a finished record. Waiting for both
    // means that no download of this name is still running when the test goes on.
    EXPECT_TRUE(testkit::poll_until([&] {
        std::size_t ended = 0;
        for (const core::Json& record : records()) ended += record["filename"] == "slow.gguf" && record["done"] == true;
        return ended == 2;
    }));

    // Covers a path upwards, a wrong extension, a dot name, an empty name and both kinds of slash.
    // The backslash is refused even where it is an ordinary character in file names.
    for (const std::string name : {"../x.gguf", "x.bin", ".", "", "a\\b.gguf", "sub/x.gguf"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(app_.invoke("download_parakeet_model", {{"url", url("x.gguf")}, {"filename", name}}).error(),
                  "invalid model filename");
    }
    // The names are checked before the network is used, so the hub never saw a request for this
    // file.
    EXPECT_EQ(hub_.requests_for("/o/r/resolve/main/x.gguf"), 0U);
}

}  // namespace
