// The MCP endpoint over real HTTP on loopback, driven through the commands as the panel calls them,
// with the headless window "main" answering forwarded requests through mcp_reply.
#include <sys/socket.h>
#include <sys/stat.h>
#include <netinet/in.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/json.h"
#include "handlers/mcp/mcp_config.h"
#include "handlers/mcp/mcp_endpoint.h"
#include "handlers/mcp/mcp_methods.h"
#include "kit/scoped_env.h"
#include "kit/temp_dir.h"
#include "kit/test_app.h"
#include "mcp_fixture.h"
#include "net/http_client.h"
#include "platform/headless_shell.h"

namespace {

using handlers::mcp::bearer_token;
using handlers::mcp::origin_allowed;
using handlers::mcp::tokens_match;

using mcptest::kToken;
using mcptest::McpEndpointTest;

// Checks the endpoint at two levels: header and configuration functions are called directly with
// tables of input, and a running endpoint is sent real HTTP requests. The HTTP tests enable the
// endpoint by command, take the port from its reply and compare status and body. A forwarded
// method makes a round trip, from the request to an mcp-request event, to the listener's mcp_reply
// and back as the HTTP body. Silencing the listener, stopping the endpoint and closing the window
// each break that trip at a different point.
TEST(McpEndpointRules, OriginHosts) {
    const struct {
        const char* origin;
        bool allowed;
    } cases[] = {
        {"http://localhost:3000", true},
        {"https://127.0.0.1", true},
        {"http://[::1]:8080", true},
        {"http://127.0.0.1/", true},
        {"null", false},
        {"http://127.0.0.1.evil.example", false},
        {"http://localhost.evil.example:80", false},
        {"", false},
        {"https://evil.example", false},
        {"http://localhost\x01", false},
        {"http://[::1].evil", true},  // the host is the bracketed part
    };
    for (const auto& c : cases) EXPECT_EQ(origin_allowed(c.origin), c.allowed) << c.origin;
}

TEST(McpEndpointRules, BearerTokens) {
    const std::string token = kToken;
    // Two spellings of the scheme pass, Bearer and bearer, and spaces around the token are
    // dropped. A token one character short or one too long fails, as does a control character
    // after it.
    const struct {
        std::optional<std::string> header;
        bool passes;
    } cases[] = {
        {"Bearer " + token, true},
        {"bearer " + token, true},
        {"Bearer   " + token + "  ", true},
        {"BEARER " + token, false},
        {"Bearer" + token, false},
        {"Bearer " + token.substr(1), false},
        {"Bearer " + token + "0", false},
        {"Basic " + token, false},
        {std::nullopt, false},
        {"Bearer " + token + "\x7f", false},
    };
    for (const auto& c : cases) {
        // The view points into the string held by cases, which outlives the loop.
        const std::optional<std::string_view> header =
            c.header ? std::optional<std::string_view>(*c.header) : std::nullopt;
        EXPECT_EQ(tokens_match(bearer_token(header), token), c.passes) << c.header.value_or("(none)");
    }
}

TEST(McpConfigFile, WhatCountsAsAbsent) {
    testkit::TempDir temp;
    // This must come before the path is asked for, so that the file written below and the one
    // load_mcp_config() reads are both in the temp directory.
    testkit::ScopedEnv data("DOZEZAVIV_DATA_DIR", (temp / "data").string());
    const auto path = *handlers::mcp::mcp_config_path();
    // Unknown keys are tolerated. A missing port, an empty token, a wrong type, a repeated key or
    // text after the object makes the file count as absent. 65536 and -1 lie just outside the
    // 16-bit port range.
    const struct {
        const char* text;
        bool read;
    } cases[] = {
        {R"({"enabled": true, "port": 40000, "token": "abc"})", true},
        {R"({"enabled": true, "port": 40000, "token": "abc", "extra": 1})", true},
        {R"({"enabled": true, "port": 40000, "token": ""})", false},
        {R"({"enabled": true, "token": "abc"})", false},
        {R"({"enabled": true, "port": 65536, "token": "abc"})", false},
        {R"({"enabled": true, "port": -1, "token": "abc"})", false},
        {R"({"enabled": true, "enabled": true, "port": 40000, "token": "abc"})", false},
        {R"({"enabled": true, "port": 40000, "token": "abc"} x)", false},
        {R"({"enabled": "yes", "port": 40000, "token": "abc"})", false},
    };
    for (const auto& c : cases) {
        testkit::write_file(path, c.text);
        const auto config = handlers::mcp::load_mcp_config();
        if (c.read) {
            EXPECT_TRUE(config.enabled && config.port == 40000 && config.token == "abc") << c.text;
        } else {
            // Nothing is salvaged from a rejected file: enabled turns false and port 40000 gives
            // way to 39217, even where those fields were valid. The token is a new one of 48
            // characters.
            EXPECT_TRUE(!config.enabled && config.port == 39217 && config.token.size() == 48) << c.text;
        }
    }
}

TEST_F(McpEndpointTest, HostileInputGetsTheFixedAnswers) {
    const int port = start();
    const std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
    // The brackets balance, so this is well-formed JSON 100,000 levels deep. The expected parse
    // error shows that depth is limited; a recursive parser without a limit could run out of
    // stack.
    const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
    // The first case has a good token and still gets 403, so a foreign origin is refused
    // regardless of the token. JSON-RPC errors travel under HTTP 200. Notifications and an empty
    // batch give 202 without a body, and a mixed batch answers just the entry with an id. An
    // explicit null id still counts as a request. The prompt argument is trimmed, and a missing
    // prompt name is treated as an empty one.
    const struct {
        std::vector<net::Header> headers;
        std::string body;
        int status;
        std::string reply;
    } cases[] = {
        {{{"Origin", "https://evil.example"}, {"Authorization", std::string("Bearer ") + kToken}}, ping, 403,
         "Origin not allowed"},
        {{{"Origin", "http://localhost:5173"}, {"Authorization", std::string("bearer ") + kToken}}, ping, 200,
         R"({"jsonrpc":"2.0","id":1,"result":{}})"},
        {{{"Authorization", std::string("BEARER ") + kToken}}, ping, 401, "Missing or wrong token"},
        {{{"Authorization", std::string("Bearer ") + std::string(kToken).substr(1)}}, ping, 401,
         "Missing or wrong token"},
        {{}, ping, 401, "Missing or wrong token"},
        {{{"Authorization", std::string("Bearer ") + kToken}}, deep, 200,
         R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})"},
        {{{"Authorization", std::string("Bearer ") + kToken}}, "[]", 202, ""},
        {{{"Authorization", std::string("Bearer ") + kToken}}, R"({"jsonrpc":"2.0","method":"notifications/initialized"})",
         202, ""},
        {{{"Authorization", std::string("Bearer ") + kToken}},
         R"([{"jsonrpc":"2.0","id":"a","method":"ping"},{"jsonrpc":"2.0","method":"notifications/initialized"}])", 200,
         R"([{"jsonrpc":"2.0","id":"a","result":{}}])"},
        {{{"Authorization", std::string("Bearer ") + kToken}}, R"({"jsonrpc":"2.0","id":null,"method":"resources/read"})",
         200, R"({"jsonrpc":"2.0","id":null,"error":{"code":-32601,"message":"Method not found: resources/read"}})"},
        {{{"Authorization", std::string("Bearer ") + kToken}},
         R"({"jsonrpc":"2.0","id":2,"method":"prompts/get","params":{"name":"3d-model","arguments":{"what":"  a cup "}}})",
         200,
         R"({"jsonrpc":"2.0","id":2,"result":{"description":"Build a 3D model in DozezaViv","messages":[{"role":"user","content":{"type":"text","text":"Using DozezaViv, create a new 3D model of: a cup. Read model3d_guide first, build it in a few steps, measure it to check the sizes, and show me a picture of the result."}}]}})"},
        {{{"Authorization", std::string("Bearer ") + kToken}}, R"({"jsonrpc":"2.0","id":3,"method":"prompts/get"})", 200,
         R"({"jsonrpc":"2.0","id":3,"error":{"code":-32602,"message":"Unknown prompt: "}})"},
    };
    for (const auto& c : cases) {
        const auto reply = post(port, c.body, c.headers);
        // The cut keeps the 200,000-character body out of a failure message.
        EXPECT_EQ(reply.status(), c.status) << c.body.substr(0, 80);
        EXPECT_EQ(reply.body, c.reply) << c.body.substr(0, 80);
        if (c.status == 401) {
            EXPECT_EQ(reply.head.header("WWW-Authenticate").value_or(""), "Bearer");
        }
    }
    // Neither of these requests carries a token, yet they get 405 and 200 instead of 401: the
    // method is answered without asking for one.
    net::Request get;
    get.url = "http://127.0.0.1:" + std::to_string(port) + "/mcp";
    EXPECT_EQ(net::send(get)->status(), 405);
    get.method = net::Method::delete_;
    EXPECT_EQ(net::send(get)->status(), 200);
}

TEST_F(McpEndpointTest, ForwardedRequestsEndWithTheWindowsAnswerOrTheFixedErrors) {
    const int port = start();
    const core::Json listed = call(port, "tools/list");
    EXPECT_EQ(listed["result"]["tools"][0]["name"], "echo") << listed.dump();
    // call() sends the params {"name":"echo"}, and the listener returns them dumped as text, so
    // this shows they arrived unchanged.
    EXPECT_EQ(call(port, "tools/call")["result"]["content"][0]["text"], R"({"name":"echo"})");

    // It stays set to the end of the test, so no later answer can come from the listener.
    silent_ = true;
    {
        // The endpoint is already running when this is set, so the limit has to be read for each
        // request and not once at the start.
        testkit::ScopedEnv wait("DOZEZAVIV_MCP_LIST_TIMEOUT_MS", "200");
        EXPECT_EQ(call(port, "tools/list")["error"]["message"], handlers::mcp::kNoAnswerInTime);
    }
    // A call left waiting when the endpoint stops.
    app_.shell().clear_emitted();
    // The call blocks until it is answered, so it needs its own thread. The events were cleared
    // first because the earlier calls also emitted mcp-request and would satisfy the wait below at
    // once.
    auto waiting = std::async(std::launch::async, [&] { return call(port, "tools/call"); });
    // Stopping before the request has reached the window would test a refused connection instead
    // of an interrupted call.
    ASSERT_TRUE(app_.shell().wait_for_emitted("mcp-request", std::chrono::seconds(10)));
    const auto stopped = app_.invoke("mcp_set_enabled", {{"enabled", false}});
    ASSERT_TRUE(stopped) << stopped.error();
    EXPECT_FALSE((*stopped)["running"]);
    ASSERT_EQ(waiting.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    const core::Json ended = waiting.get();
    EXPECT_EQ(ended["error"]["code"], -32000);
    EXPECT_EQ(ended["error"]["message"], handlers::mcp::kStoppedConnection);
    net::Request refused;
    refused.url = "http://127.0.0.1:" + std::to_string(port) + "/mcp";
    EXPECT_FALSE(net::send(refused)) << "the port is released";

    // Without a window "main" the answer comes at once.
    const int again = start();
    ASSERT_TRUE(app_.shell().request_close("main"));
    const auto before = std::chrono::steady_clock::now();
    const core::Json no_window = call(again, "tools/call");
    EXPECT_EQ(no_window["error"]["message"], handlers::mcp::kWindowNotOpen);
    // The bound tells an immediate refusal from one that first waits for an answer.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2));
}

TEST_F(McpEndpointTest, RegeneratedTokenRefusesTheOldOne) {
    const int port = start();
    const auto status = app_.invoke("mcp_regenerate_token", {}, "main");
    ASSERT_TRUE(status) << status.error();
    EXPECT_TRUE((*status)["running"]);
    // The port is read again because the endpoint may come back on a different one.
    const int now = (*status)["port"];
    EXPECT_NE((*status)["token"], kToken);
    // The old token fails and the new one passes on the same port, so the 401 is due to the token
    // alone.
    EXPECT_EQ(authorised(now, R"({"jsonrpc":"2.0","id":1,"method":"ping"})").status(), 401);
    EXPECT_EQ(post(now, R"({"jsonrpc":"2.0","id":1,"method":"ping"})",
                   {{"Authorization", "Bearer " + (*status)["token"].get<std::string>()}})
                  .status(),
              200);
    (void)port;
}

// Holds a listening socket on 127.0.0.1:port; false when the port is in use.
int listen_on(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Listening matters as well as binding, so the port is held as a server would hold it. No
    // connection is accepted.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 1) != 0) {
        ::close(fd);
        // A port that another process holds is just as unavailable to the endpoint, so the caller
        // can keep -1 in its list and carry on.
        return -1;
    }
    return fd;
}

TEST_F(McpEndpointTest, TakenPortsMoveTheEndpointOrFailItsStart) {
    std::vector<int> held;
    // The 21 ports from 39217 to 39237 are taken, with held[i] standing for port 39217 + i.
    for (int port = 39217; port <= 39237; ++port) held.push_back(listen_on(port));
    // Replaces the fixture's port 0, because the search for a free port has to start at 39217.
    write_config(false, 39217);
    const auto failed = app_.invoke("mcp_set_enabled", {{"enabled", true}});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "No free port near 39217");
    // The failure is remembered and reported by later status calls until a start succeeds, when
    // error becomes null again.
    const auto status = app_.invoke("mcp_status");
    EXPECT_EQ((*status)["error"], "No free port near 39217");
    EXPECT_FALSE((*status)["running"]);

    // Only the first port taken: the next one is bound and written back, the file stays 0600.
    for (std::size_t i = 1; i < held.size(); ++i) ::close(held[i]);
    // held[0] stays open until this returns, which forces the endpoint off 39217. Closing it
    // earlier would let the first port succeed.
    const auto moved = app_.invoke("mcp_set_enabled", {{"enabled", true}});
    ::close(held[0]);
    ASSERT_TRUE(moved) << moved.error();
    const int port = (*moved)["port"];
    // The exact number is left open, since another program may hold 39218.
    EXPECT_GT(port, 39217);
    EXPECT_TRUE((*moved)["error"].is_null());
    const auto path = app_.data_dir() / "mcp" / "config.json";
    // The comparison covers the two-space indentation and the missing final newline, and shows
    // that the token survives the move.
    EXPECT_EQ(testkit::read_file(path),
              "{\n  \"enabled\": true,\n  \"port\": " + std::to_string(port) + ",\n  \"token\": \"" + kToken + "\"\n}");
    struct stat info{};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600U);
}

// The fixture would write a configuration in SetUp(), so this test builds its own app.
TEST(McpStatusWithoutFile, IsDisabledWithAFreshTokenEachTime) {
    testkit::TestApp app;
    const auto first = app.invoke("mcp_status");
    const auto second = app.invoke("mcp_status");
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->dump().substr(0, 60), R"({"enabled":false,"running":false,"port":39217,"url":"http://)");
    // With no file to hold a token, each query makes another one, and asking does not create the
    // file.
    EXPECT_NE((*first)["token"], (*second)["token"]);
    EXPECT_FALSE(std::filesystem::exists(app.data_dir() / "mcp" / "config.json"));
}

}  // namespace
