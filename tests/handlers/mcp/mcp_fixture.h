// The MCP tests' application: a TestApp whose MCP configuration is written before the endpoint
// starts, with the window "main" answering every "mcp-request" through mcp_reply (tools/list: one
// tool "echo"; tools/call: its params as text) unless told to stay silent.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/json.h"
#include "kit/temp_dir.h"
#include "kit/test_app.h"
#include "net/http_client.h"
#include "platform/headless_shell.h"

namespace mcptest {

// Gives tests an application whose endpoint they can start and reach over HTTP. SetUp() stores a
// disabled configuration with this known token and registers the listener, so both are in place
// before start() enables the endpoint. The port that start() returns goes to post(), authorised()
// or call(), each of the last two building on the one before.
inline constexpr const char* kToken = "0123456789abcdef0123456789abcdef0123456789abcdef";

class McpEndpointTest : public ::testing::Test {
protected:
    void SetUp() override {
        // No fixed port is written; tests use the one start() reports.
        write_config(false, 0);
        app_.shell().on_emit([this](const platform::HeadlessShell::EmittedEvent& event) {
            if (event.event != "mcp-request" || silent_) return;
            core::Json result;
            if (event.payload["method"] == "tools/list") {
                result = {{"tools", core::Json::array({{{"name", "echo"}, {"inputSchema", {{"type", "object"}}}}})}};
            } else {
                result = {{"content", core::Json::array({{{"type", "text"}, {"text", event.payload["params"].dump()}}})}};
            }
            // The id copied from the event ties this reply to the HTTP request that is waiting for
            // it.
            core::Json args = {{"id", event.payload["id"]}, {"payload", {{"result", result}}}};
            (void)app_.shell().invoke_from_page("main", "mcp_reply", args, [](platform::ReplyValue) {});
        });
    }

    void write_config(bool enabled, int port) {
        testkit::write_file(app_.data_dir() / "mcp" / "config.json",
                            core::Json({{"enabled", enabled}, {"port", port}, {"token", kToken}}).dump());
    }

    // On failure the test is marked failed and 0 is returned, so callers continue with a useless
    // port.
    int start() {
        auto status = app_.invoke("mcp_set_enabled", {{"enabled", true}});
        EXPECT_TRUE(status) << status.error();
        return status ? (*status)["port"].get<int>() : 0;
    }

    // HTTP errors such as 401 are ordinary replies here. A failed connection fails the test and
    // yields an empty response.
    net::Response post(int port, std::string body, std::vector<net::Header> headers = {}) {
        net::Request request;
        request.method = net::Method::post;
        request.url = "http://127.0.0.1:" + std::to_string(port) + "/mcp";
        request.headers = std::move(headers);
        request.headers.push_back({"Content-Type", "application/json"});
        request.body = std::move(body);
        auto reply = net::send(request);
        EXPECT_TRUE(reply) << (reply ? "" : reply.error().cause);
        return reply ? *reply : net::Response{};
    }

    net::Response authorised(int port, std::string body) {
        return post(port, std::move(body), {{"Authorization", std::string("Bearer ") + kToken}});
    }

    core::Json call(int port, const std::string& method) {
        const auto reply = authorised(port, core::Json({{"jsonrpc", "2.0"}, {"id", 9}, {"method", method},
                                                        {"params", {{"name", "echo"}}}}).dump());
        // Parsing throws on a body that is not JSON, so plain-text refusals need post() or
        // authorised().
        return core::Json::parse(reply.body);
    }

    testkit::TestApp app_;
    // Atomic because a test may change it while the listener runs on another thread.
    std::atomic<bool> silent_{false};
};

}  // namespace mcptest
