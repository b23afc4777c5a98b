// 3D engine sessions through the commands, against the fake engine.
#include <future>

#include "handlers/cad/engine_sessions.h"
#include "handlers/cad/cad_fixture.h"

namespace {

using cadtest::CadEngineTest;
namespace fs = std::filesystem;

TEST_F(CadEngineTest, WithoutAnEngineNothingOpens) {
    // This removes only the symlink that the fixture made, not the fake engine it points to, so
    // the lookup folder is empty for this test alone.
    fs::remove(engines_ / "duzive-3d-engine");
    EXPECT_EQ(app_.invoke("cad_available").value(), false);
    EXPECT_EQ(app_.invoke("cad_open").error(),
              "The 3D engine is not installed in this build (run: node scripts/build-cad-engine.mjs)");
}

TEST_F(CadEngineTest, OpensWithTheCommandLineAndHandshake) {
    EXPECT_EQ(app_.invoke("cad_available").value(), true);
    struct Case {
        bool with_document;
    };
    for (const Case& c : {Case{false}, Case{true}}) {
        // The previous case has already waited for its engine's three records, so nothing of that
        // session lands in the fresh file and index 0 is this engine's argv.
        fs::remove(record_file());
        const std::string id = open(c.with_document ? std::optional<std::string>("plain") : std::nullopt);
        const fs::path scratch = app_.data_dir() / "cad" / "sessions" / id;
        EXPECT_TRUE(fs::is_directory(scratch));
        // The three records are the argv, the initialize request and the initialized notice.
        // Without the wait, lines[2] could be read past the end of the vector.
        ASSERT_TRUE(eventually([&] { return records().size() >= 3; }));  // the engine reads the last line alone
        const auto lines = records();
        core::Json expected = {"mcp", "--allow-path", scratch.string()};
        if (c.with_document) {
            // open() has already added the new id, so the document's number is the size less one.
            // In the second case the file was named while one session was open, giving doc1.fcstd,
            // and the size is now 2.
            const fs::path design = files_ / "designs" / ("doc" + std::to_string(opened_.size() - 1) + ".fcstd");
            for (const std::string& more : {std::string("--allow-path"), design.parent_path().string(),
                                            std::string("--in"), design.string()}) {
                expected.push_back(more);
            }
        }
        EXPECT_EQ(lines[0]["argv"], expected);
        // The line is compared as raw text, so key order and spacing count too. The handshake uses
        // id 1, which is why the first tool call of a session carries 2.
        EXPECT_EQ(lines[1]["line"],
                  R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18",)"
                  R"("capabilities":{},"clientInfo":{"name":"DozezaViv","version":")" DOZEZAVIV_VERSION R"("}}})");
        EXPECT_EQ(lines[2]["line"], R"({"jsonrpc":"2.0","method":"notifications/initialized","params":{}})");
    }
}

TEST_F(CadEngineTest, RequestIdsStartAfterTheHandshakeAndKeepRisingAfterFailures) {
    const std::string first = open();
    const std::string second = open();
    // The echo tool answers with the request it received, as JSON text, so the id can be read back
    // out of the reply.
    const auto id_of = [](const core::Result<core::Json>& reply) {
        return core::parse_json(reply.value()["text"].get<std::string>()).value()["id"];
    };
    EXPECT_EQ(id_of(call(first, "echo", {{"n", 1}})), 2);
    EXPECT_EQ(call(first, "no-such-tool").error(), "Unknown tool no-such-tool");
    // The reply tool makes the engine write the given lines. A line that cannot be decoded fails
    // this call only: the session stays open and answers the next echo.
    EXPECT_EQ(call(first, "reply", {{"lines", {"$BAD"}}}).error(),
              "3D engine read failed: stream did not contain valid UTF-8");
    // Failed calls use up ids as well: echo took 2, the unknown tool 3 and the unreadable reply 4,
    // so this one is 5. The second session below counts for itself and is still at 2.
    EXPECT_EQ(id_of(call(first, "echo")), 5);
    EXPECT_EQ(id_of(call(second, "echo")), 2);
    const auto echoed = core::parse_json(call(first, "echo", {{"any", {1, "two"}}})->at("text").get<std::string>());
    EXPECT_EQ(echoed.value()["args"], core::Json({{"any", {1, "two"}}}));
}

TEST_F(CadEngineTest, RepliesAreMatchedAndReadAsToolResults) {
    const std::string id = open();
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        core::Result<core::Json> expected;
    };
    // A reply without content still gives all four keys, with null for the structured part instead
    // of a missing key.
    const core::Json empty = {{"ok", true}, {"text", ""}, {"images", core::Json::array()}, {"structured", nullptr}};
    // The engine replaces $ID with the id of the running request. In the noise case the quoted id
    // is a string and so does not match the number; only the last line does, spaces around it
    // included. In the content case just "a" and "b" are text items with a string in text, hence
    // "a\nb"; an image without a type becomes image/png and one without data gets an empty string.
    const std::vector<Case> cases = {
        {"noise before the reply",
         {"", "   ", "not json", R"({"jsonrpc":"2.0","method":"notifications/progress"})",
          R"({"jsonrpc":"2.0","id":"$ID","result":{"content":[{"type":"text","text":"string id"}]}})",
          R"({"jsonrpc":"2.0","id":99999,"result":{"content":[{"type":"text","text":"other id"}]}})",
          R"({"jsonrpc":"2.0","id":-1,"result":1})",
          R"(  {"jsonrpc":"2.0","id":$ID,"result":{"content":[{"type":"text","text":"matched"}]}}  )"},
         core::Json{{"ok", true}, {"text", "matched"}, {"images", core::Json::array()}, {"structured", nullptr}}},
        {"error null", {R"({"id":$ID,"error":null})"}, std::unexpected(std::string("3D engine error"))},
        {"error message", {R"({"id":$ID,"error":{"code":1,"message":"boom"}})"}, std::unexpected(std::string("boom"))},
        {"error message not text", {R"({"id":$ID,"error":{"message":5}})"},
         std::unexpected(std::string("3D engine error"))},
        {"neither result nor error", {R"({"id":$ID})"}, empty},
        {"isError as text", {R"({"id":$ID,"result":{"isError":"true"}})"}, empty},
        {"isError true", {R"({"id":$ID,"result":{"isError":true,"content":[{"type":"text","text":"bad"}]}})"},
         core::Json{{"ok", false}, {"text", "bad"}, {"images", core::Json::array()}, {"structured", nullptr}}},
        {"content items",
         {R"({"id":$ID,"result":{"content":[{"type":"text","text":"a"},{"type":"resource","text":"r"},)"
          R"({"text":"untyped"},{"type":"text","text":7},{"type":"image","data":"AAA="},)"
          R"({"type":"image","mimeType":"image/jpeg"},{"type":"text","text":"b"}],"structuredContent":{"k":[1]}}})"},
         core::Json{{"ok", true},
                    {"text", "a\nb"},
                    {"images", {{{"mime", "image/png"}, {"data", "AAA="}}, {{"mime", "image/jpeg"}, {"data", ""}}}},
                    {"structured", {{"k", {1}}}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one session, so each also shows that the reply before it, errors
        // included, left the stream usable. Comparing whole results checks the error texts as well
        // as the values.
        EXPECT_EQ(call(id, "reply", {{"lines", c.lines}}), c.expected);
    }
}

TEST_F(CadEngineTest, AnEngineThatExitsEndsItsSession) {
    const std::string id = open();
    const fs::path scratch = app_.data_dir() / "cad" / "sessions" / id;
    EXPECT_EQ(call(id, "exit").error(), "The 3D engine stopped unexpectedly");
    // The order of these calls matters: the first call after the exit reports the stopped engine
    // and ends the session, so the next one finds no session at all. The scratch folder outlives
    // both.
    EXPECT_EQ(call(id, "echo").error(), "The 3D engine stopped; reopen the document");
    EXPECT_EQ(call(id, "echo").error(), "This 3D document is no longer open");
    EXPECT_TRUE(fs::is_directory(scratch));
}

TEST_F(CadEngineTest, KillStopsTheEngineOnceAndCloseStillTidiesUp) {
    const std::string id = open();
    const fs::path scratch = app_.data_dir() / "cad" / "sessions" / id;
    EXPECT_EQ(app_.invoke("cad_kill", {{"sessionId", id}}).value(), nullptr);
    // The first kill took the process, so a second has nothing to stop. The session itself is
    // still known, which is why the call below reports a stopped engine and not a closed document.
    EXPECT_EQ(app_.invoke("cad_kill", {{"sessionId", id}}).error(), "No engine process for this document");
    EXPECT_EQ(call(id, "echo").error(), "The 3D engine stopped; reopen the document");
    EXPECT_EQ(app_.invoke("cad_close", {{"sessionId", id}}).value(), nullptr);
    // Closing an id that was never open succeeds with null, while killing one is an error.
    EXPECT_EQ(app_.invoke("cad_close", {{"sessionId", "not-open"}}).value(), nullptr);
    EXPECT_EQ(app_.invoke("cad_kill", {{"sessionId", "not-open"}}).error(), "No engine process for this document");
}

TEST_F(CadEngineTest, CloseDuringAHungCallAnswersAtOnceAndRemovesTheFolder) {
    struct Case {
        const char* name;
        bool same_engine;
    };
    for (const Case& c : {Case{"its own engine", true}, Case{"another engine", false}}) {
        SCOPED_TRACE(c.name);
        const std::string hung = open();
        const std::string other = open();
        const std::string closed = c.same_engine ? hung : other;
        const fs::path scratch = app_.data_dir() / "cad" / "sessions" / closed;
        // The hung call needs its own thread, since it returns only when its engine ends. The
        // future's destructor waits for that thread, so the captured references stay valid.
        auto pending = std::async(std::launch::async, [&] { return call(hung, "hang"); });
        // The close must meet a call that is really under way, so wait until an engine has
        // recorded the request naming the hang tool.
        ASSERT_TRUE(eventually([&] {
            for (const core::Json& record : records()) {
                if (record.contains("line") && record["line"].get<std::string>().find("\"hang\"") != std::string::npos) {
                    return true;
                }
            }
            return false;
        }));
        // Otherwise the second case would find this case's hang record and stop waiting before its
        // own call was sent.
        fs::remove(record_file());
        EXPECT_EQ(app_.invoke("cad_close", {{"sessionId", closed}}).value(), nullptr);
        EXPECT_TRUE(eventually([&] { return !fs::exists(scratch); }));
        if (!c.same_engine) {
            // Closing another session must leave the hung call waiting; a zero wait only looks at
            // its state. The kill then releases it, where in the first case the close did.
            EXPECT_EQ(pending.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
            EXPECT_EQ(app_.invoke("cad_kill", {{"sessionId", hung}}).value(), nullptr);
        }
        EXPECT_EQ(pending.get().error(), "The 3D engine stopped unexpectedly");
        EXPECT_TRUE(eventually([&] { return call(closed, "echo").error() == "This 3D document is no longer open"; }));
    }
}

}  // namespace
