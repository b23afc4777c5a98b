// The endpoint and the stdio bridge as outside clients see them: the official MCP client SDK
// (tests/mcp_sdk, Node.js) over HTTP and through `DozezaViv --mcp-stdio`, and the bridge alone as a
// real child process against a scripted server.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/json.h"
#include "core/process.h"
#include "kit/child.h"
#include "kit/fake_http_server.h"
#include "handlers/mcp/mcp_methods.h"
#include "kit/scoped_env.h"
#include "mcp_fixture.h"

namespace {

using mcptest::kToken;

// Tests the endpoint and the bridge from real child processes. The parameterised suite runs a Node
// client for each scenario, pointed either at the HTTP address or at the built application as a
// stdio server, and expects the same results from both. The bridge tests write lines to the
// application's stdin and read its stdout. A configuration file links the two sides: it tells the
// bridge the port and token, and a token changed there applies to the next line.
std::filesystem::path app_binary() { return testkit::bin_dir().parent_path() / "src" / "main" / "DozezaViv"; }

// McpEndpointTest already derives from ::testing::Test, so the second base adds just GetParam().
class McpSdkTest : public mcptest::McpEndpointTest, public ::testing::WithParamInterface<std::string> {
protected:
    // Runs the SDK client over the transport of this test's parameter; its one JSON line.
    core::Json client(int port, const std::string& scenario) {
        const bool http = GetParam() == "http";
        // Over stdio the target is the program to launch, and the token argument is a dash because
        // the bridge takes the token from the configuration file.
        const std::string target = http ? "http://127.0.0.1:" + std::to_string(port) + "/mcp" : app_binary().string();
        const auto out = core::run_process(
            {.argv = {"node", std::string(DOZEZAVIV_MCP_SDK_DIR) + "/client.mjs", GetParam(), target,
                      http ? kToken : "-", scenario},
             .cwd = std::filesystem::path(DOZEZAVIV_MCP_SDK_DIR)},
            std::chrono::seconds(60));
        EXPECT_TRUE(out && out->exit_code == 0) << (out ? out->err : out.error());
        return out ? core::Json::parse(out->out) : core::Json();
    }
};

TEST_P(McpSdkTest, SessionCallsAndTheirEnds) {
    const int port = start();
    const core::Json session = client(port, "session");
    EXPECT_EQ(session["server"]["name"], "dozezaviv") << session.dump();
    // A protocol version the server knows comes back as asked; for an unknown one it offers its
    // own.
    EXPECT_EQ(session["echoed"], "2025-06-18");
    EXPECT_EQ(session["unknown"], "2025-11-25");
    EXPECT_EQ(session["prompts"], core::Json::parse(R"(["3d-model","circuit-board","presentation","document",
        "spreadsheet","canvas","exams-to-grade","class-progress","from-my-notes"])"));
    EXPECT_EQ(session["promptText"],
              "Using DozezaViv's Dida Zovidad, show my exams and the submissions waiting to be graded.");
    EXPECT_EQ(session["tools"], core::Json::array({"echo"}));
    // The listener echoes the params as text, so this shows that the arguments crossed the
    // transport unchanged.
    EXPECT_EQ(session["called"][0]["text"], R"({"name":"echo","arguments":{"text":"hello"}})");

    silent_ = true;
    {
        // The endpoint runs in this process, so the variable governs it for both transports.
        testkit::ScopedEnv wait("DOZEZAVIV_MCP_CALL_TIMEOUT_MS", "300");
        EXPECT_EQ(client(port, "call")["error"]["message"],
                  "MCP error -32000: " + std::string(handlers::mcp::kNoAnswerInTime));
    }

    // The session and the timed-out call have left mcp-request events behind. Without clearing
    // them the wait below would return at once and the endpoint could stop before the new call
    // arrives.
    app_.shell().clear_emitted();
    auto waiting = std::async(std::launch::async, [&] { return client(port, "call"); });
    // The longer limit leaves time for Node to start and connect before it makes the call.
    ASSERT_TRUE(app_.shell().wait_for_emitted("mcp-request", std::chrono::seconds(30)));
    ASSERT_TRUE(app_.invoke("mcp_set_enabled", {{"enabled", false}}));
    const core::Json stopped = waiting.get();
    EXPECT_EQ(stopped["error"]["code"], -32000) << stopped.dump();
    EXPECT_EQ(stopped["error"]["message"], "MCP error -32000: " + std::string(handlers::mcp::kStoppedConnection));

    const int again = start();
    ASSERT_TRUE(app_.shell().request_close("main"));
    // silent_ is still set, so this message cannot stem from the listener. The prefix comes from
    // the client; the endpoint's own message lacks it.
    EXPECT_EQ(client(again, "call")["error"]["message"],
              "MCP error -32000: " + std::string(handlers::mcp::kWindowNotOpen));
}

INSTANTIATE_TEST_SUITE_P(Transports, McpSdkTest, ::testing::Values("http", "stdio"));

// A loopback port that nothing listens on (bound once, then released).
int free_port() {
    // sin_port stays 0, so the system picks the port and getsockname() tells which one.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    // getsockname() reads this as the size of the buffer, so it must be set before the call.
    socklen_t size = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    ::close(fd);
    return ntohs(address.sin_port);
}

// Starts the bridge without the endpoint fixture, so the file from write_config() decides where it
// connects and with which token.
class McpBridgeTest : public ::testing::Test {
protected:
    void write_config(int port, const std::string& token) {
        testkit::write_file(temp_ / "data" / "mcp" / "config.json",
                            core::Json({{"enabled", true}, {"port", port}, {"token", token}}).dump());
    }
    core::Child spawn() {
        auto child = core::Child::spawn({.argv = {app_binary().string(), "--mcp-stdio"},
                                         .env_set = {{"DOZEZAVIV_DATA_DIR", (temp_ / "data").string()}}});
        EXPECT_TRUE(child) << child.error();
        return std::move(*child);
    }
    std::string next_line(core::Child& child) {
        auto line = child.read_line(std::chrono::seconds(20));
        // A failed read, a timeout and the end of output all become the same text, which tests use
        // to show that nothing was printed.
        return line && *line ? **line : "(nothing)";
    }

    testkit::TempDir temp_;
};

TEST_F(McpBridgeTest, ClosedAppAnswersRequestsWithIdOnly) {
    write_config(free_port(), kToken);
    core::Child child = spawn();
    // A notification, a blank line and a request go in. The first line out carries id 1 and
    // nothing follows, so the other two were passed over in silence.
    ASSERT_TRUE(child.write_stdin("{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}\n   \n"
                                  "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"initialize\"}\n"));
    // The end of input lets the child finish, so the second read ends without waiting out its 20
    // seconds.
    child.close_stdin();
    EXPECT_EQ(next_line(child), R"({"jsonrpc":"2.0","id":1,"error":{"code":-32000,"message":"Duzive is not running, or Connect AI apps is turned off. Open Duzive and turn it on under Connect AI apps."}})");
    EXPECT_EQ(next_line(child), "(nothing)");
    EXPECT_EQ(child.wait(std::chrono::seconds(10)), 0);
}

TEST_F(McpBridgeTest, EachLineIsPostedWithTheTokenOfThatMoment) {
    testkit::FakeHttpServer server;
    write_config(server.port(), "first");
    // Space around a reply body is trimmed to leave one line. A refusal becomes a JSON-RPC error
    // when the message has an id, as with 403 and id x, and prints nothing when it has none, as
    // with the 401 case.
    const struct {
        testkit::Reply reply;
        std::string line;  // sent with CR LF
        std::string printed;  // "" for nothing
    } cases[] = {
        {{.status = 200, .body = "  {\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{}}\n"}, R"({"jsonrpc":"2.0","id":1,"method":"ping"})",
         R"({"jsonrpc":"2.0","id":1,"result":{}})"},
        {{.status = 202, .body = ""}, R"({"jsonrpc":"2.0","method":"notifications/initialized"})", ""},
        {{.status = 403, .body = "Origin not allowed"}, R"({"jsonrpc":"2.0","id":"x","method":"ping"})",
         R"j({"jsonrpc":"2.0","id":"x","error":{"code":-32000,"message":"Duzive refused the request (403 Forbidden)"}})j"},
        {{.status = 401, .body = ""}, R"({"jsonrpc":"2.0","method":"ping"})", ""},
    };
    core::Child child = spawn();
    for (const auto& c : cases) {
        // Clearing makes front() below this case's own request; the marker's request comes second.
        server.clear();
        server.on("POST", "/mcp", c.reply);
        ASSERT_TRUE(child.write_stdin(c.line + "\r\n"));
        // The reply must not be swapped before the first line has been received, or that line
        // would be answered with the marker.
        ASSERT_TRUE(server.wait_for_requests(1, std::chrono::seconds(20)));
        // A marker line whose answer shows the previous line's output is complete.
        server.on("POST", "/mcp", testkit::Reply{.status = 200, .body = "marker"});
        ASSERT_TRUE(child.write_stdin("{}\n"));
        if (!c.printed.empty()) {
            EXPECT_EQ(next_line(child), c.printed);
        }
        EXPECT_EQ(next_line(child), "marker");
        const auto recorded = server.requests().front();
        EXPECT_EQ(recorded.body, c.line) << "posted without the CR";
        EXPECT_EQ(recorded.headers.find("authorization")->second, "Bearer first");
        // The MCP HTTP transport asks clients to accept both plain JSON and an event stream.
        EXPECT_EQ(recorded.headers.find("accept")->second, "application/json, text/event-stream");
    }
    // The same child is still running, so the new token can reach it through the file alone.
    write_config(server.port(), "second");
    // This drops the recorded requests but not the marker reply, which answers the next line.
    server.clear();
    ASSERT_TRUE(child.write_stdin("{}\n"));
    EXPECT_EQ(next_line(child), "marker");
    EXPECT_EQ(server.requests().front().headers.find("authorization")->second, "Bearer second");
}

TEST_F(McpBridgeTest, RegeneratedTokenReachesTheNextLine) {
    testkit::TestApp app;
    testkit::write_file(app.data_dir() / "mcp" / "config.json",
                        core::Json({{"enabled", false}, {"port", 0}, {"token", kToken}}).dump());
    ASSERT_TRUE(app.invoke("mcp_set_enabled", {{"enabled", true}}));
    // No data directory is passed here; the child has to find the app's configuration through the
    // environment it inherits.
    auto child = core::Child::spawn({.argv = {app_binary().string(), "--mcp-stdio"}});
    ASSERT_TRUE(child);
    ASSERT_TRUE(child->write_stdin("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\n"));
    EXPECT_EQ(**child->read_line(std::chrono::seconds(20)), R"({"jsonrpc":"2.0","id":1,"result":{}})");
    // Changes the token between two lines to the same child. The result for id 2 shows that the
    // bridge did not hold on to the values it used for id 1.
    ASSERT_TRUE(app.invoke("mcp_regenerate_token"));
    ASSERT_TRUE(child->write_stdin("{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"ping\"}\n"));
    EXPECT_EQ(**child->read_line(std::chrono::seconds(20)), R"({"jsonrpc":"2.0","id":2,"result":{}})");
}

}  // namespace
