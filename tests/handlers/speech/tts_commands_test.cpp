// The text-to-speech commands through the dispatcher: the models folder and voices, downloads from
// the fake hub, tts_speak and the speech server over loopback, on the generated stand-in model.
#include <fstream>

#include <gtest/gtest.h>

#include "core/base64.h"
#include "fakes/hub_fake.h"
#include "kit/fake_program.h"
#include "kit/test_app.h"
#include "handlers/speech/tts_server.h"
#include "net/http_client.h"
#include "net/server_core.h"

namespace fs = std::filesystem;

namespace {

const fs::path kModels = DOZEZAVIV_SPEECH_MODELS_DIR;

// Drives the text-to-speech commands through a whole app and reads their results from answers,
// emitted events, files and HTTP replies. The hub is declared first and so outlives the app.
class TtsCommands : public ::testing::Test {
protected:
    // Runs before the members are destroyed, so a server that a test left running, even after a
    // failed ASSERT, is stopped while the app still exists. The answer is ignored because many
    // tests never start one.
    ~TtsCommands() override { (void)app_.invoke("stop_tts_server"); }

    fs::path models() const { return app_.data_dir() / "tts-models"; }
    // Copies the whole model with its subfolders into the default folder. Overwriting is allowed
    // so that the call also works where files are already present.
    void install_model() {
        fs::create_directories(models());
        fs::copy(kModels, models(), fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    }
    // Gives the payloads of the download events sent since the app started or since the events
    // were last cleared.
    std::vector<core::Json> progress() {
        std::vector<core::Json> out;
        for (const auto& emitted : app_.shell().emitted()) {
            if (emitted.event == "tts_download_progress") out.push_back(emitted.payload);
        }
        return out;
    }
    // Waits until the newest record is a finished one. A finished record of an earlier download
    // would satisfy it at once, so a test that downloads again clears the events first.
    core::Json last_progress() {
        EXPECT_TRUE(testkit::poll_until([&] {
            auto records = progress();
            return !records.empty() && records.back()["done"] == true;
        }));
        return progress().back();
    }
    // POSTs `body` to the speech route of the server at `base` ("http://host:port/v1").
    net::Response speak(const std::string& base, const std::string& body,
                        const std::string& type = "application/json") {
        net::Request request;
        request.method = net::Method::post;
        request.url = base + "/audio/speech";
        // Closing after the reply gives each call a connection of its own, so no idle connection
        // is left to the server when it is stopped.
        request.headers = {{"Content-Type", type}, {"Connection", "close"}};
        request.body = body;
        auto reply = net::send(request);
        EXPECT_TRUE(reply) << reply.error().cause;
        // A transport failure is noted above and an empty response is returned, so the caller's
        // checks fail one by one instead of the test crashing.
        return reply ? *reply : net::Response{};
    }
    std::string started() {
        // Port 0 lets the system pick a free port, so tests can run side by side. The port really
        // used is known only from `base_url` in the answer.
        auto answer = app_.invoke("start_tts_server", {{"host", "127.0.0.1"}, {"port", 0}});
        EXPECT_TRUE(answer) << answer.error();
        return answer ? (*answer)["base_url"].get<std::string>() : "";
    }

    testkit::FakeHub hub_;
    testkit::TestApp app_;
};

TEST_F(TtsCommands, ModelsFolderSettingAndVoices) {
    auto dir = app_.invoke("get_tts_models_dir");
    ASSERT_TRUE(dir) << dir.error();
    EXPECT_EQ(dir->dump(), core::Json({{"path", models().string()}, {"default_path", models().string()},
                                       {"is_custom", false}, {"model_ready", false}}).dump());
    EXPECT_TRUE(fs::is_directory(models()));

    const fs::path custom = app_.temp().path() / "custom";
    fs::create_directories(custom / "onnx");
    // Takes just the files at the top of the model. Its voices lie in a subfolder and are skipped,
    // so the custom folder has only the voices written below.
    for (const auto& entry : fs::directory_iterator(kModels)) {
        if (entry.is_regular_file()) fs::copy(entry.path(), custom / "onnx");
    }
    std::ofstream(custom / "tts.json") << "{}";  // the voices folder is the models folder itself
    std::ofstream(custom / "Zed.json") << "{}";
    // Like tts.json, this is a JSON file that belongs to the model. Neither may be listed as a
    // voice, which leaves "Zed".
    std::ofstream(custom / "unicode_indexer.json") << "[]";
    struct Case {
        core::Json path;
        std::string error;
    };
    // A relative path is refused for its form, before the question of whether it exists. An
    // absolute one has to exist.
    for (const Case& c : {Case{"relative/x", "Models folder must be an absolute path."},
                          Case{(custom / "none").string(), "Folder does not exist"}}) {
        auto refused = app_.invoke("set_tts_models_dir", {{"path", c.path}});
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), c.error);
    }
    // Spaces around the path are trimmed before it is checked and stored, so the answer shows the
    // clean path.
    auto set = app_.invoke("set_tts_models_dir", {{"path", "  " + custom.string() + " "}});
    ASSERT_TRUE(set) << set.error();
    EXPECT_EQ((*set)["path"], custom.string());
    EXPECT_EQ((*set)["is_custom"], true);
    EXPECT_EQ((*set)["model_ready"], true);
    EXPECT_EQ(*app_.invoke("list_tts_voices"), core::Json::array({"Zed"}));
    // Readiness follows the files on disk: taking away one of them turns it off, without the
    // setting being touched.
    fs::remove(custom / "onnx" / "vocoder.onnx");
    EXPECT_EQ((*app_.invoke("get_tts_models_dir"))["model_ready"], false);

    // Null removes the setting, and the default folder applies again.
    auto cleared = app_.invoke("set_tts_models_dir", {{"path", nullptr}});
    ASSERT_TRUE(cleared);
    EXPECT_EQ((*cleared)["is_custom"], false);
    // This model has its voices in a subfolder, so the list now comes from there. "Zed" belonged
    // to the custom folder and is gone.
    install_model();
    EXPECT_EQ(*app_.invoke("list_tts_voices"), core::Json::array({"F1", "M1"}));
    EXPECT_EQ((*app_.invoke("tts_server_status")).dump(),
              core::Json({{"running", false}, {"base_url", nullptr}, {"model_ready", true}}).dump());
}

TEST_F(TtsCommands, CatalogueAndTheGpuCommands) {
    auto catalog = app_.invoke("get_tts_catalog");
    ASSERT_TRUE(catalog);
    EXPECT_EQ((*catalog)["name"], "Supertonic 3 (99M, 31 languages)");
    // Only the end of the address is fixed here; the host in front of it is left open.
    EXPECT_TRUE((*catalog)["base"].get<std::string>().ends_with("/dozezaviv/supertonic-3/resolve/main"));
    EXPECT_EQ((*catalog)["core"].size(), 6U);
    // The first and last entries are checked by position, because the download works through the
    // lists in this order.
    EXPECT_EQ((*catalog)["core"][5], "onnx/tts.json");
    EXPECT_EQ((*catalog)["voices"][0], "voice_styles/F1.json");
    EXPECT_EQ((*catalog)["voices"][9], "voice_styles/M5.json");
    EXPECT_EQ(app_.invoke("tts_cuda_status")->dump(),
              core::Json({{"nvidia_present", false}, {"installed", false}, {"supported", false}}).dump());
    EXPECT_EQ(app_.invoke("download_tts_cuda_backend", {{"tag", "x"}}).error(),
              "The CUDA backend is only available on Windows.");
    // The removal is tried on a folder made by hand, since the download that would create it is
    // refused here.
    fs::create_directories(app_.data_dir() / "tts-cuda-1.24.2");
    EXPECT_TRUE(app_.invoke("remove_tts_cuda_backend"));
    EXPECT_FALSE(fs::exists(app_.data_dir() / "tts-cuda-1.24.2"));
}

TEST_F(TtsCommands, DownloadsFromTheHub) {
    const std::string repo = "dozezaviv/supertonic-3";
    const std::string base = hub_.base_url() + "/" + repo + "/resolve/main/";
    hub_.put(repo, "onnx/tts.json", {"{\"a\":1}"});
    hub_.put(repo, "voice_styles/F2.json", {"", 404});
    hub_.put(repo, "voice_styles/F1.json", {"voice"});
    // One core file and three voices: one voice missing on the hub, one good and one that would
    // leave the folder. The good one comes after the missing one, so it shows that a failed voice
    // does not stop the rest.
    const core::Json args = {{"base", base}, {"core", {"onnx/tts.json"}}, {"voices", {"voice_styles/F2.json", "voice_styles/F1.json", "../x.json"}}};
    auto answer = app_.invoke("download_tts_model", args);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, models().string());
    // The closing record names no file, and its index equals the number of items, 4 of 4. Skipped
    // voices do not turn it into an error.
    EXPECT_EQ(last_progress().dump(), core::Json({{"file", ""}, {"index", 4}, {"total_files", 4}, {"downloaded", 1},
                                                  {"total", 1}, {"percentage", 100.0F}, {"done", true}, {"error", nullptr}}).dump());
    EXPECT_EQ(hub_.requests_for("/" + repo + "/resolve/main/onnx/tts.json"), 1U);
    EXPECT_TRUE(fs::exists(models() / "voice_styles" / "F1.json"));
    EXPECT_FALSE(fs::exists(models() / "voice_styles" / "F2.json"));
    // This is where "../x.json" would have landed, one level above the models folder.
    EXPECT_FALSE(fs::exists(app_.data_dir() / "x.json"));
    // The last request is for the good voice, so none was sent for the item after it. The download
    // parameter is added to the address of the item.
    EXPECT_EQ(hub_.requests().back().target, "/" + repo + "/resolve/main/voice_styles/F1.json?download=true");

    // Everything present: one event per item, no request.
    app_.shell().clear_emitted();
    // Counted before the second download, so that the comparison below shows it added no request.
    const std::size_t requests = hub_.requests().size();
    ASSERT_TRUE(app_.invoke("download_tts_model", {{"base", base}, {"core", {"onnx/tts.json"}}, {"voices", {"voice_styles/F1.json"}}}));
    last_progress();
    // Two items and the closing record.
    ASSERT_EQ(progress().size(), 3U);
    // A present file is reported as 1 of 1, not in bytes. Its record is not marked as done,
    // because that mark belongs to the end of the whole download.
    EXPECT_EQ(progress()[0].dump(), core::Json({{"file", "onnx/tts.json"}, {"index", 0}, {"total_files", 2}, {"downloaded", 1},
                                                {"total", 1}, {"percentage", 100.0F}, {"done", false}, {"error", nullptr}}).dump());
    EXPECT_EQ(hub_.requests().size(), requests);

    // A core file answered 404, a core item leaving the folder, a target that cannot be put in place.
    hub_.put(repo, "onnx/vocoder.onnx", {"", 404});
    hub_.put(repo, "onnx/blocked.onnx", {"bytes"});
    fs::create_directories(models() / "onnx" / "blocked.part");  // the partial file cannot be created
    struct Case {
        std::string item;
        std::string error;
    };
    // Unlike a voice, a core item that fails ends the download: the last record is marked as done,
    // still names the item and has index 0. The three cases fail at the request, at the check of
    // the name and at opening the partial file.
    for (const Case& c : {Case{"onnx/vocoder.onnx", "HTTP 404 Not Found"}, Case{"../evil.onnx", "invalid item: ../evil.onnx"},
                          Case{"onnx/blocked.onnx", "Is a directory"}}) {
        app_.shell().clear_emitted();
        // The command itself succeeds in all three cases, since failures are reported through the
        // events.
        ASSERT_TRUE(app_.invoke("download_tts_model", {{"base", base}, {"core", {c.item}}, {"voices", core::Json::array()}}));
        EXPECT_EQ(last_progress().dump(), core::Json({{"file", c.item}, {"index", 0}, {"total_files", 1}, {"downloaded", 0}, {"total", 0},
                                                      {"percentage", 0.0F}, {"done", true}, {"error", c.error}}).dump());
    }

    // A finished file that cannot be put in place: its name is one byte past the system's limit of
    // 255 while the partial file's fits, so the download completes and the rename fails. The
    // failure is reported and the partial file goes.
    const std::string stem(249, 'a');
    // The stem's 249 bytes and the 7 of ".onnxxx" make 256. The partial file swaps the extension
    // for ".part" and comes to 254, which fits.
    const std::string held = "onnx/" + stem + ".onnxxx";
    hub_.put(repo, held, {"bytes"});
    app_.shell().clear_emitted();
    ASSERT_TRUE(app_.invoke("download_tts_model", {{"base", base}, {"core", {held}}, {"voices", core::Json::array()}}));
    const core::Json failed = last_progress();
    EXPECT_EQ(failed["file"], held) << failed.dump();
    ASSERT_TRUE(failed["error"].is_string()) << failed.dump();
    // The system's wording is searched for inside the message, so other text around it does not
    // matter.
    EXPECT_NE(failed["error"].get<std::string>().find("File name too long"), std::string::npos) << failed.dump();
    EXPECT_FALSE(fs::exists(models() / "onnx" / (stem + ".part")));
}

TEST_F(TtsCommands, ASecondDownloadIsRefusedWhileOneRuns) {
    // The reply hangs, which keeps the first download running for as long as the second one needs
    // to be refused.
    testkit::RawHttpServer stall(testkit::broken_hub_reply(std::string(100, 's'), 100, 10, true));
    ASSERT_TRUE(app_.invoke("download_tts_model", {{"base", stall.base_url()}, {"core", {"onnx/a.onnx"}}, {"voices", core::Json::array()}}));
    EXPECT_EQ(app_.invoke("download_tts_model", {{"base", stall.base_url()}, {"core", {"onnx/a.onnx"}}, {"voices", core::Json::array()}}).error(),
              "a TTS model download is already running");
}

TEST_F(TtsCommands, SpeakChecksTextThenLoadsAndAnswersAWav) {
    // No model is installed yet, so this answer shows that the text is checked before the model is
    // looked for.
    EXPECT_EQ(app_.invoke("tts_speak", {{"text", " \n "}}).error(), "empty text");
    auto missing = app_.invoke("tts_speak", {{"text", "Hi"}});
    ASSERT_FALSE(missing);
    // The message names the folder that was searched, which helps when a custom folder is set.
    EXPECT_TRUE(missing.error().starts_with("Supertonic model not found in " + models().string() + ". Download it")) << missing.error();
    install_model();
    struct Case {
        core::Json args;
        std::string error;  // empty: a WAV
    };
    // A blank voice, an unknown language and a speed out of range do not fail the call; usable
    // values take their place. A voice may be given with its extension. The last one would reach
    // an existing file through "..", and is refused as not found all the same.
    const std::vector<Case> cases = {
        {{{"text", "Hello"}}, ""},
        {{{"text", "Hello"}, {"voice", "  "}, {"language", "zz"}, {"speed", 5}}, ""},
        {{{"text", "Hello"}, {"voice", "M1.json"}}, ""},
        {{{"text", "Hello"}, {"voice", "F9"}}, "voice not found: F9"},
        {{{"text", "Hello"}, {"voice", "../voice_styles/F1"}}, "voice not found: ../voice_styles/F1"},
    };
    for (const Case& c : cases) {
        auto answer = app_.invoke("tts_speak", c.args);
        if (!c.error.empty()) {
            ASSERT_FALSE(answer);
            EXPECT_EQ(answer.error(), c.error);
            continue;
        }
        ASSERT_TRUE(answer) << c.args.dump() << ": " << answer.error();
        auto wav = core::base64_decode(answer->get<std::string>());
        ASSERT_TRUE(wav);
        // The first four bytes of a WAV file are enough to tell sound from anything else.
        EXPECT_EQ(std::string(wav->begin(), wav->begin() + 4), "RIFF");
    }
    // Three paragraphs: three chunks joined by 300 silent samples each at 1000 Hz. "<en>One.</en>"
    // keeps 1300 samples, "<en>Three.</en>" 1500.
    auto three = app_.invoke("tts_speak", {{"text", "One.\n\nTwo.\n\nThree."}});
    ASSERT_TRUE(three);
    // The header takes 44 bytes and a sample two. The tagged texts have 13, 13 and 15 characters
    // at 100 samples each, so with the two pauses there are 4700 samples and 9444 bytes.
    EXPECT_EQ(core::base64_decode(three->get<std::string>())->size(), 44U + 2U * (1300 + 300 + 1300 + 300 + 1500));
}

TEST_F(TtsCommands, SpeechServerRoutesAndReplies) {
    install_model();
    const std::string base = started();
    ASSERT_FALSE(base.empty());
    EXPECT_TRUE(base.starts_with("http://127.0.0.1:")) << base;
    // The event carries the same address as the answer, so a listener can connect without asking
    // for the status.
    auto event = app_.shell().wait_for_emitted("tts_server_started", std::chrono::seconds(5));
    ASSERT_TRUE(event);
    EXPECT_EQ(event->payload["base_url"], base);
    EXPECT_EQ((*app_.invoke("tts_server_status"))["base_url"], base);

    struct Case {
        std::string body;
        std::string type;
        int status;
        std::string reply;  // prefix; "RIFF" for a WAV
    };
    // The content type is checked before the body: a good body sent as text/plain gets 415. Broken
    // JSON gives 400, while valid JSON of the wrong shape gives 422, and so does a key that
    // appears twice. A blank "input" falls back to "text". Without a voice the name "default" is
    // looked up and not found.
    const std::vector<Case> cases = {
        {R"({"input":"Hi"})", "text/plain", 415, "Expected request with `Content-Type: application/json`"},
        {R"({"input":)", "application/json", 400, "Failed to parse the request body as JSON: "},
        {R"([1])", "application/json", 422, "Failed to deserialize the JSON body into the target type: "},
        {R"({"input":"Hi"})", "application/json", 500, "voice not found: default"},
        {R"({"input":" ","text":"Hi","voice":"F1","language":"xx","speed":0.1})", "application/json; charset=utf-8", 200, "RIFF"},
        {R"({"input":"Hi","speed":"fast"})", "application/json", 422, "Failed to deserialize the JSON body into the target type: "},
        {R"({"input":"Hi","input":"Ho"})", "application/json", 422, "Failed to deserialize the JSON body into the target type: "},
        {R"({"input":"  ","text":""})", "application/json", 400, "empty text"},
    };
    for (const Case& c : cases) {
        const net::Response reply = speak(base, c.body, c.type);
        EXPECT_EQ(reply.status(), c.status) << c.body;
        // Compared by prefix, because details from the parser may follow, and the reply's
        // beginning is printed if it fails.
        EXPECT_TRUE(reply.body.starts_with(c.reply)) << c.body << ": " << reply.body.substr(0, 80);
    }
    // Spoken in English at 0.5: "<en>Hi.</en>" is 12 places, 2.4 s.
    const net::Response wav = speak(base, R"({"input":"Hi","voice":"F1","language":"xx","speed":0.1})");
    // At 1000 samples a second, 2.4 s are 2400 samples, so the body has 4844 bytes. The requested
    // speed 0.1 would have made it longer, so the size proves that it was raised to 0.5.
    EXPECT_EQ(wav.body.size(), 44U + 2U * 2400U);
    EXPECT_EQ(*wav.head.header("content-type"), "audio/wav");

    // Port 0 could not clash with the running server, so the refusal comes from the rule of one
    // server per app and not from the port.
    auto again = app_.invoke("start_tts_server", {{"host", "127.0.0.1"}, {"port", 0}});
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "TTS server already running");

    // Health answers while no engine is loaded.
    ASSERT_TRUE(app_.invoke("set_tts_models_dir", {{"path", nullptr}}));
    net::Request health;
    // Cuts off the three characters of "/v1", because the health route lies at the root of the
    // server.
    health.url = base.substr(0, base.size() - 3) + "/health";
    auto ok = net::send(health);
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->body, "ok");
    const net::Response not_loaded = speak(base, R"({"input":"Hi","voice":"F1"})");
    EXPECT_EQ(not_loaded.status(), 500);
    EXPECT_EQ(not_loaded.body, "TTS engine not loaded");

    ASSERT_TRUE(app_.invoke("stop_tts_server"));
    EXPECT_TRUE(app_.shell().wait_for_emitted("tts_server_stopped", std::chrono::seconds(5)));
    // `model_ready` stays true although no engine is loaded: it tells whether the files are there.
    EXPECT_EQ((*app_.invoke("tts_server_status")).dump(),
              core::Json({{"running", false}, {"base_url", nullptr}, {"model_ready", true}}).dump());
}

TEST_F(TtsCommands, OverlappingStartsLeaveOneServerAndABusyPortFails) {
    install_model();
    // Both starts are handed to the app's runtime so that they can overlap. Either may win, so the
    // test never assumes which.
    auto first = app_.runtime().spawn([&] { return app_.invoke("start_tts_server", {{"host", "127.0.0.1"}, {"port", 0}}); });
    auto second = app_.runtime().spawn([&] { return app_.invoke("start_tts_server", {{"host", "127.0.0.1"}, {"port", 0}}); });
    auto a = first.get();
    auto b = second.get();
    // Exactly one of the two must have succeeded; both succeeding would mean two servers, and both
    // failing none.
    ASSERT_NE(bool(a), bool(b));
    EXPECT_EQ((a ? b : a).error(), "TTS server already running");
    const std::string base = (a ? *a : *b)["base_url"];
    ASSERT_TRUE(app_.invoke("stop_tts_server"));
    // A stopped server no longer accepts connections, so the request itself has to fail. It is
    // polled because the port may close a little after the command has returned.
    net::Request health;
    health.url = base.substr(0, base.size() - 3) + "/health";
    EXPECT_TRUE(testkit::poll_until([&] { return !net::send(health); }));

    // A port another server holds.
    const std::string port = hub_.base_url().substr(hub_.base_url().rfind(':') + 1);
    // The fake hub is listening on this port, so binding must fail and the command has to report
    // that instead of answering with an address.
    auto busy = app_.invoke("start_tts_server", {{"host", "127.0.0.1"}, {"port", std::stoi(port)}});
    ASSERT_FALSE(busy);
    // The system's own reason follows the prefix and is left open, as its wording can differ.
    EXPECT_TRUE(busy.error().starts_with("failed to bind 127.0.0.1:" + port + ": ")) << busy.error();
}

}  // namespace
