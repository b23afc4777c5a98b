// The Ollama client against the fake Ollama server: settings, whole and streamed chats, status,
// installed models, the library list, pulls with cancel, deletes, and starting and stopping the
// `ollama` program found on PATH.
#include <csignal>
#include <fstream>

#include <gtest/gtest.h>

#include "core/process.h"
#include "core/whole_file.h"
#include "fakes/ollama_fake.h"
#include "handlers/ollama/ollama_chat.h"
#include "handlers/ollama/ollama_config.h"
#include "handlers/ollama/ollama_models.h"
#include "kit/child.h"
#include "kit/fake_http_server.h"
#include "kit/fake_program.h"
#include "kit/scoped_env.h"
#include "kit/temp_dir.h"
#include "kit/test_app.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Every test gets its own fake server and its own app, joined only by the saved endpoint that
// SetUp() writes. Tests script the fake through ollama_, call commands through app_, then read
// either the answer or the events the app emitted.
class Ollama : public ::testing::Test {
protected:
    // The config goes in as JSON text inside a string, hence the dump(), not as a nested object.
    // Without this step the app would use its default endpoint on port 11434 instead of the fake's
    // port. A failed ASSERT here keeps the test body from running.
    void SetUp() override {
        ASSERT_TRUE(app_.invoke("save_ollama_config", {{"config", core::Json{{"endpoint", ollama_.base_url()},
                                                                             {"selected_model", ""},
                                                                             {"auto_start", false}}
                                                                      .dump()}}));
    }
    // Picks the payloads of one event name whose field `key` equals `value`, in the order they
    // were emitted. A payload without that field reads as "", so an empty `value` would also match
    // events that lack the field. It looks at everything emitted since the app was made, so ids
    // must not be reused between steps unless the older events are accounted for.
    std::vector<core::Json> events(const std::string& name, const std::string& key, const std::string& value) {
        std::vector<core::Json> out;
        for (const auto& emitted : app_.shell().emitted()) {
            if (emitted.event == name && emitted.payload.value(key, "") == value) out.push_back(emitted.payload);
        }
        return out;
    }
    // The extra pair of braces around the message makes `messages` an array holding one object.
    // Dropping it would turn the message itself into the value of `messages`.
    static core::Json request(const std::string& text) {
        return {{"model", "fake:1b"}, {"messages", {{{"role", "user"}, {"content", text}}}}};
    }

    // Declared before app_ so that it is destroyed after it: the app never outlives the server it
    // talks to.
    testkit::FakeOllama ollama_;
    testkit::TestApp app_;
};

TEST_F(Ollama, SettingsDefaultLegacyAndTextThatIsNotJson) {
    // The fixture's app already has a saved config, so the defaults can only be seen in a new one.
    testkit::TestApp fresh;
    const std::string defaults =
        R"({"endpoint":"http://localhost:11434","selected_model":"","auto_start":true,"models_path":null,"ip":"localhost","port":11434})";
    EXPECT_EQ(*fresh.invoke("get_ollama_config"), defaults);
    // The second read must give the same text, whatever the first one may have stored.
    EXPECT_EQ(*fresh.invoke("get_ollama_config"), defaults);

    const fs::path legacy = fresh.data_dir() / "user" / "config" / "ollama.json";
    fs::create_directories(legacy.parent_path());
    // A legacy file holding only white space counts as no config. The temporary stream closes at
    // the end of the statement, so the text is on disk before the next command reads it.
    std::ofstream(legacy) << "  \n";
    EXPECT_EQ(*fresh.invoke("get_ollama_config"), defaults);
    std::ofstream(legacy) << R"({"endpoint":"http://127.0.0.1:9","selected_model":"m","auto_start":false})";
    // The legacy text comes back as it stands: models_path, ip and port are not filled in from the
    // defaults.
    const std::string migrated = *fresh.invoke("get_ollama_config");
    EXPECT_EQ(migrated, R"({"endpoint":"http://127.0.0.1:9","selected_model":"m","auto_start":false})");
    // With the legacy file gone the same text must still be answered, which shows that the read
    // above stored it somewhere else.
    fs::remove(legacy);
    EXPECT_EQ(*fresh.invoke("get_ollama_config"), migrated);
    EXPECT_EQ(handlers::ollama::ollama_base_url(fresh.shell().app()), "http://127.0.0.1:9");

    // Text that is not JSON is still stored and answered unchanged. Only the base URL, which needs
    // a parsed endpoint, falls back to the default.
    ASSERT_TRUE(fresh.invoke("save_ollama_config", {{"config", "not json"}}));
    EXPECT_EQ(*fresh.invoke("get_ollama_config"), "not json");
    EXPECT_EQ(handlers::ollama::ollama_base_url(fresh.shell().app()), "http://localhost:11434");
    EXPECT_EQ(*fresh.invoke("get_ollama_processed_state"), false);
    fs::create_directories(fresh.data_dir() / "user" / "resources");
    // The state is false while this file is absent. The trailing newline is deliberate test input:
    // the marker has to be recognised with it.
    std::ofstream(fresh.data_dir() / "user" / "resources" / "ollama_state.txt") << "ollama_processed\n";
    EXPECT_EQ(*fresh.invoke("get_ollama_processed_state"), true);
}

TEST_F(Ollama, WholeChatSendsTheSafetyMessageFirstAndAnswersTheReplyText) {
    ollama_.set_chat_reply({{"model", "fake:1b"},
                            {"created_at", "t"},
                            {"message", {{"role", "assistant"}, {"content", "Hello there"}}},
                            {"done", true}});
    core::Json ask = request("hi");
    // The page's own system message is put in front of the user's, so the expected order on the
    // wire is the safety text at 0, "mine" at 1 and "hi" at 2.
    ask["messages"].insert(ask["messages"].begin(), core::Json{{"role", "system"}, {"content", "mine"}});
    const auto answer = app_.invoke("chat_with_ollama", {{"request", ask}});
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, "Hello there");
    // back() takes the latest request to this path, which is the chat just made.
    const auto sent = core::parse_json(ollama_.requests_to("/api/chat").back().body);
    ASSERT_TRUE(sent);
    EXPECT_EQ((*sent)["messages"][0]["content"], handlers::ollama::safety_system_prompt());
    // Pins the prompt's length in bytes, so an edit that adds or removes text fails here even
    // though the comparison above would still hold.
    EXPECT_EQ(handlers::ollama::safety_system_prompt().size(), 1854U);
    EXPECT_EQ((*sent)["messages"][1]["content"], "mine");
    // A message that came without images must not gain an `images` key, not even an empty one.
    EXPECT_FALSE((*sent)["messages"][2].contains("images"));
    // The whole chat does not ask for a stream; the streamed command sends true in this field, as
    // the next test checks.
    EXPECT_TRUE((*sent)["stream"].is_null());

    // The server's own text, "boom", must not show up in the answer; a failed status gives one
    // fixed message.
    ollama_.set_chat_reply({{"error", "boom"}}, 500);
    EXPECT_EQ(app_.invoke("chat_with_ollama", {{"request", request("hi")}}).error(), "Failed to get response from Ollama");
    // Only the end of the error is compared, since the test is about which field is named and not
    // about the words in front of it.
    EXPECT_TRUE(app_.invoke("chat_with_ollama", {{"request", {{"model", "m"}}}}).error().ends_with("missing field `messages`"));
}

TEST_F(Ollama, StreamedChatsRelayTheirLinesAsEvents) {
    using Fake = testkit::FakeOllama;
    // One chat line that is cut after 20 characters below, so that a single JSON object arrives in
    // two pieces and has to be joined before it can be parsed.
    const std::string split = Fake::chat_line("llo", false);
    // One scripted stream and what must come of it. The session is both the id sent with the
    // request and the key for finding its events, so it must differ from case to case. Exactly one
    // of final_content and error is set.
    struct Case {
        std::string session;
        std::vector<std::string> pieces;
        // The running text carried by each event, not the new part alone: "He" followed by "llo"
        // gives "He", then "Hello".
        std::vector<std::string> contents;
        std::optional<std::string> final_content;
        std::optional<std::string> error;
    };
    // In three-lines the closing line adds no text but still gives an event, so "Hello" appears
    // twice. In error-line the "x" after the error must have no effect. In no-done the blank line
    // and the line that is not JSON give no event, and the stream stopping without a done line is
    // itself the error.
    const std::vector<Case> cases{
        {"three-lines", {Fake::chat_line("He", false), Fake::chat_line("llo", false), Fake::chat_line("", true)},
         {"He", "Hello", "Hello"}, "Hello", std::nullopt},
        {"split-object", {Fake::chat_line("He", false) + split.substr(0, 20), split.substr(20), Fake::chat_line("!", true)},
         {"He", "Hello", "Hello!"}, "Hello!", std::nullopt},
        {"error-line", {Fake::chat_line("He", false), R"({"error":"model crashed"})" "\n", Fake::chat_line("x", true)},
         {"He"}, std::nullopt, "model crashed"},
        {"no-done", {Fake::chat_line("He", false), "\n", "not json\n"}, {"He"}, std::nullopt,
         "The reply ended before it was done"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.session);
        // The script has to be in place before the command runs, because the command opens the
        // stream.
        ollama_.set_chat_stream(c.pieces);
        // The command answers with the session id; the text and the outcome arrive only as events.
        EXPECT_EQ(*app_.invoke("stream_chat_with_ollama", {{"request", request("hi")}, {"sessionId", c.session}}),
                  c.session);
        // The closing event depends on the outcome, and waiting for it means the stream events of
        // this session can be read as a finished list.
        const std::string last = c.error ? "ollama_chat_error" : "ollama_chat_complete";
        ASSERT_TRUE(testkit::poll_until([&] { return !events(last, "session_id", c.session).empty(); }));
        std::vector<std::string> contents;
        for (const auto& event : events("ollama_chat_stream", "session_id", c.session)) contents.push_back(event["content"]);
        EXPECT_EQ(contents, c.contents);
        const auto completes = events("ollama_chat_complete", "session_id", c.session);
        const auto errors = events("ollama_chat_error", "session_id", c.session);
        // A session ends with one complete event or one error event, never with both.
        if (c.final_content) {
            ASSERT_EQ(completes.size(), 1U);
            EXPECT_EQ(completes[0]["final_content"], *c.final_content);
        } else {
            EXPECT_TRUE(completes.empty());
        }
        if (c.error) {
            ASSERT_EQ(errors.size(), 1U);
            EXPECT_EQ(errors[0]["error"], *c.error);
        }
    }
    const auto sent = core::parse_json(ollama_.requests_to("/api/chat").back().body);
    EXPECT_EQ((*sent)["stream"], true);
}

TEST_F(Ollama, PullsReportProgressRefuseASecondAndFallSilentAfterACancel) {
    // Four lines give four progress events, the success line included. The first has no total, so
    // total is 0 and the percentage null. The second gives 250 of 1000, or 25. The third has a
    // total but no completed count and must keep the 250 from the line before.
    ollama_.set_pull_stream({R"({"status":"pulling manifest"})" "\n",
                             R"({"status":"pulling a","digest":"sha256:a","total":1000,"completed":250})" "\n",
                             R"({"status":"verifying","total":1000})" "\n", R"({"status":"success"})" "\n"});
    EXPECT_EQ(*app_.invoke("pull_ollama_model", {{"modelName", "m1"}}), "Download started");
    ASSERT_TRUE(testkit::poll_until([&] { return !events("ollama_pull_complete", "model", "m1").empty(); }));
    const auto progress = events("ollama_pull_progress", "model", "m1");
    ASSERT_EQ(progress.size(), 4U);
    EXPECT_EQ(progress[0]["progress"]["total"], 0);
    EXPECT_TRUE(progress[0]["progress"]["percentage"].is_null());
    EXPECT_EQ(progress[1]["progress"]["digest"], "sha256:a");
    EXPECT_EQ(progress[1]["progress"]["percentage"], 25.0);
    EXPECT_EQ(progress[2]["progress"]["completed"], 250);
    EXPECT_EQ(progress[2]["progress"]["percentage"], 25.0);
    ollama_.set_pull_stream({R"({"status":"pulling b","total":1000,"completed":300})" "\n", R"({"status":"success"})" "\n"});
    EXPECT_EQ(*app_.invoke("pull_ollama_model", {{"modelName", "m0"}}), "Download started");
    ASSERT_TRUE(testkit::poll_until([&] { return !events("ollama_pull_complete", "model", "m0").empty(); }));
    // Compares the printed digits. In 32-bit floats 300 / 1000 * 100 comes to about 30.0000019,
    // printed as 30.000002, whereas doubles would print 30.0. The 25 above is exact in both and
    // could not show the difference.
    EXPECT_EQ(events("ollama_pull_progress", "model", "m0")[0]["progress"]["percentage"].dump(), "30.000002");
    EXPECT_EQ(events("ollama_pull_complete", "model", "m1")[0]["success"], true);

    // The pull must stay unfinished after its first line, until release_pull() below, so that the
    // second request and the cancel both meet a running download.
    ollama_.set_pull_stream({R"({"status":"pulling manifest"})" "\n", R"({"status":"success"})" "\n"}, 1);
    EXPECT_EQ(*app_.invoke("pull_ollama_model", {{"modelName", "m2"}}), "Download started");
    EXPECT_EQ(app_.invoke("pull_ollama_model", {{"modelName", "m2"}}).error(), "Model is already being downloaded");
    // Waits until the pull has relayed something, so the cancel hits a stream under way and not
    // one that has yet to start.
    ASSERT_TRUE(testkit::poll_until([&] { return !events("ollama_pull_progress", "model", "m2").empty(); }));
    EXPECT_EQ(*app_.invoke("cancel_ollama_download", {{"modelName", "m2"}}), "Download cancelled");
    // Marks where the events after the cancel begin. The progress event already seen for m2 lies
    // before this mark and is allowed.
    const std::size_t seen = app_.shell().emitted().size();
    ollama_.release_pull();
    // The first cancel already ended the download's entry, so a second one finds nothing to
    // cancel.
    EXPECT_EQ(app_.invoke("cancel_ollama_download", {{"modelName", "m2"}}).error(),
              "No active download found for this model");
    // This pull does two jobs. It ends without a success line, which must be reported as an error,
    // and waiting for that error gives any stray event of the released m2 pull time to turn up.
    ollama_.set_pull_stream({R"({"status":"nothing"})" "\n"});
    EXPECT_EQ(*app_.invoke("pull_ollama_model", {{"modelName", "m3"}}), "Download started");
    ASSERT_TRUE(testkit::poll_until([&] { return !events("ollama_pull_error", "model", "m3").empty(); }));
    EXPECT_EQ(events("ollama_pull_error", "model", "m3")[0]["error"], "The pull ended before it succeeded");
    // Looks only at events from the mark onwards; none may belong to m2.
    for (std::size_t i = seen; i < app_.shell().emitted().size(); ++i) {
        EXPECT_NE(app_.shell().emitted()[i].payload.value("model", ""), "m2");
    }
    EXPECT_TRUE(events("ollama_pull_complete", "model", "m2").empty());

    // m2 can be pulled again after its cancel. This has to follow the checks above, because it
    // emits new m2 events. The server's error text is passed on word for word.
    ollama_.set_pull_stream({R"({"error":"pull model manifest: file does not exist"})" "\n"});
    EXPECT_EQ(*app_.invoke("pull_ollama_model", {{"modelName", "m2"}}), "Download started");
    ASSERT_TRUE(testkit::poll_until([&] { return !events("ollama_pull_error", "model", "m2").empty(); }));
    EXPECT_EQ(events("ollama_pull_error", "model", "m2")[0]["error"], "pull model manifest: file does not exist");
}

TEST_F(Ollama, InstalledModelsStatusAndDeletes) {
    using handlers::ollama::size_text;
    // Units step by 1024: 1023 stays in bytes without a decimal, and 1,572,864 / 1,048,576 gives
    // 1.5 MB. TB is the largest unit, so 2^50 bytes reads 1024.0 TB.
    EXPECT_EQ(size_text(1023), "1023 B");
    EXPECT_EQ(size_text(1024), "1.0 KB");
    EXPECT_EQ(size_text(1'572'864), "1.5 MB");
    EXPECT_EQ(size_text(std::uint64_t{1} << 50), "1024.0 TB");

    // The first entry has a numeric size, which is turned into text, and no details, which become
    // null. The second has a size that is already text, kept as it is, and an `id` that stands in
    // for the missing digest.
    ollama_.set_models(core::Json::array({{{"name", "a:1b"}, {"size", 1023}, {"digest", "d"}, {"modified_at", "t"}},
                                          {{"name", "b:2b"}, {"size", "big"}, {"id", "i"}}}));
    const core::Json models = *app_.invoke("list_ollama_models");
    ASSERT_EQ(models.size(), 2U);
    // Comparing the dumped text pins the order of the fields as well as their values.
    EXPECT_EQ(models[0].dump(), R"({"name":"a:1b","size":"1023 B","digest":"d","modified_at":"t","details":null})");
    EXPECT_EQ(models[1]["size"], "big");
    EXPECT_EQ(models[1]["digest"], "i");
    const core::Json status = *app_.invoke("get_ollama_status");
    EXPECT_EQ(status.dump(), R"({"running":true,"version":"0.5.7","models_count":2})");
    const int port = ollama_.server().port();
    // The address comes from the arguments here, not from the saved config.
    EXPECT_EQ((*app_.invoke("test_ollama_connection", {{"ip", "127.0.0.1"}, {"port", port}}))["models_count"], 2);
    const int closed = testkit::closed_port();
    // Only the start is compared, as the reason after the last colon comes from the failed
    // connection.
    EXPECT_TRUE(app_.invoke("test_ollama_connection", {{"ip", "127.0.0.1"}, {"port", closed}})
                    .error()
                    .starts_with("Failed to connect to Ollama at 127.0.0.1:" + std::to_string(closed) + ": "));

    // One entry without a name fails the whole list; it is not skipped.
    ollama_.set_models(core::Json::array({{{"size", 1}}}));
    EXPECT_EQ(app_.invoke("list_ollama_models").error(), "Missing model name");
    ollama_.set_deletable({"a:1b"});
    EXPECT_EQ(*app_.invoke("delete_ollama_model", {{"modelName", "a:1b"}}), "Model deleted successfully");
    EXPECT_EQ(app_.invoke("delete_ollama_model", {{"modelName", "zz"}}).error(), "Failed to delete model");

    // Points the config at the closed port. Unlike the connection test above, the status command
    // answers an unreachable server with a normal result saying it is not running, even with
    // auto_start on.
    ASSERT_TRUE(app_.invoke("save_ollama_config",
                            {{"config", core::Json{{"endpoint", "http://127.0.0.1:" + std::to_string(closed)},
                                                   {"selected_model", ""},
                                                   {"auto_start", true}}
                                            .dump()}}));
    EXPECT_EQ(app_.invoke("get_ollama_status")->dump(), R"({"running":false,"version":null,"models_count":0})");
}

TEST_F(Ollama, LibraryListSortsTagsAndFallsBackToTheBuiltIns) {
    {
        // With the library out of reach the command still succeeds and answers the built-in list,
        // whose entries have no modified_at. The block ends this setting before the next one is
        // made.
        testkit::ScopedEnv library("DOZEZAVIV_OLLAMA_LIBRARY_URL", "http://127.0.0.1:" + std::to_string(testkit::closed_port()));
        const core::Json built_in = *app_.invoke("get_available_ollama_models");
        ASSERT_EQ(built_in.size(), 11U);
        EXPECT_EQ(built_in[0]["description"], "Google Gemma 3 4B \u2014 fast & efficient");
        EXPECT_FALSE(built_in[0].contains("modified_at"));
    }
    testkit::FakeHttpServer library;
    // The entries are given out of order on purpose: the expected list is newest first, with the
    // undated entry last.
    library.on("GET", "/api/tags",
               testkit::json_reply(200, {{"models",
                                          {{{"name", "qwen2.5vl:7b"}, {"modified_at", "2025-01-01"}},
                                           {{"name", "deepseek-ocr:3b"}, {"size", 512000}, {"modified_at", "2026-01-01"}},
                                           {{"name", "big"}, {"size", 1'500'000'000'000ULL}}}}}));
    testkit::ScopedEnv url("DOZEZAVIV_OLLAMA_LIBRARY_URL", library.base_url());
    const core::Json listed = *app_.invoke("get_available_ollama_models");
    ASSERT_EQ(listed.size(), 3U);
    // A size in the reply wins over the "3b" in the name, and 512000 is written in plain bytes.
    // The missing digest becomes an empty text.
    EXPECT_EQ(listed[0].dump(),
              R"({"name":"deepseek-ocr:3b","description":"deepseek-ocr:3b — available on Ollama registry","size":"512000B","tags":["vision","ocr"],"modified_at":"2026-01-01","digest":""})");
    // This entry has no size, so "7B" is taken from the part of its name after the colon.
    EXPECT_EQ(listed[1]["size"], "7B");
    EXPECT_EQ(listed[1]["tags"], core::Json::array({"general", "chat"}));
    // Sizes here are decimal and rounded to whole units: 1.5 million million becomes 2T.
    EXPECT_EQ(listed[2]["size"], "2T");
}

TEST(OllamaProgram, StartsFromPathAndStopsOnlyProcessesNamedOllama) {
    testkit::TempDir bin;
    const fs::path fake = testkit::bin_dir() / "fakes" / "dz_fake_ollama";
    // Both links lead to the same program, so the name is the only thing that tells the two
    // processes apart.
    fs::create_symlink(fake, bin / "ollama");
    fs::create_symlink(fake, bin / "ollama-helper");
    const fs::path record = bin / "record.txt";
    // PATH holds nothing but the temporary folder, so an `ollama` installed on the machine cannot
    // be started by this test.
    testkit::ScopedEnv path("PATH", bin.path().string());
    testkit::ScopedEnv record_env("FAKE_OLLAMA_RECORD", record.string());
    testkit::ScopedEnv wait("DOZEZAVIV_OLLAMA_SERVE_WAIT_MS", "0");
    // Started before the server and left running, to show that a name which merely begins with
    // "ollama" is not enough to be stopped.
    auto decoy = core::Child::spawn({.argv = {(bin / "ollama-helper").string()}});
    ASSERT_TRUE(decoy);
    testkit::TestApp app;
    EXPECT_EQ(*app.invoke("start_ollama_server"), "Ollama server started");
    pid_t server = 0;
    ASSERT_TRUE(testkit::poll_until([&] {
        const auto text = core::read_whole_file(record);
        const std::size_t at = text ? text->find("ollama ") : std::string::npos;
        // The trailing space in the search keeps "ollama-helper" from matching, and the match must
        // open a line. From "ollama 4321" the number starts 7 characters in, the length of "ollama
        // ".
        if (at == std::string::npos || (at > 0 && (*text)[at - 1] != '\n')) return false;
        server = std::stoi(text->substr(at + 7));
        return true;
    }));
    EXPECT_EQ(*app.invoke("stop_ollama_server"), "Ollama server stopped");
    // The entry under /proc goes away only once the process has ended and been reaped; a zombie
    // would still be listed.
    EXPECT_TRUE(testkit::poll_until([&] { return !fs::exists("/proc/" + std::to_string(server)); }));
    // No exit status yet means the decoy is still running after the stop.
    EXPECT_FALSE(decoy->try_wait().has_value());

    testkit::TempDir empty;
    // Hides the earlier PATH until the test ends; the two are undone in reverse order. With no
    // program to find, starting fails, while stopping answers the same text as before although
    // nothing runs.
    testkit::ScopedEnv no_ollama("PATH", empty.path().string());
    EXPECT_TRUE(app.invoke("start_ollama_server").error().starts_with("Failed to start Ollama server: "));
    EXPECT_EQ(*app.invoke("stop_ollama_server"), "Ollama server stopped");
}

}  // namespace
