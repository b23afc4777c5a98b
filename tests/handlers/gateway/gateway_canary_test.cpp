// A canary key driven through every failure path of the credential and model-list commands, with
// providers that echo the key back in every shape they can: the key less its last four characters
// must never reach a reply, an event, `last_error`, a file under the data or log folders, or the
// process's output.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/process.h"
#include "kit/fake_http_server.h"
#include "kit/raw_http_server.h"
#include "kit/scoped_env.h"
#include "kit/temp_dir.h"
#include "kit/test_app.h"

namespace {

namespace fs = std::filesystem;

// Runs one fixed list of gateway commands twice, once through an in-process app and once as JSON
// lines fed to the invoke tool, then searches what comes out for the key. `SetUp` pairs providers
// with addresses that each fail in their own way, and `calls` turns every pair into the same six
// commands. The search text drops the last four characters because the gateway shows those on
// purpose as the key suffix. The environment overrides belong to the fixture, so they are in place
// before a test starts its app or tool.
const std::string kCanary = "sk-canary-7d1f0c9e5b3a2468ZZZZ";
const std::string kSecret = kCanary.substr(0, kCanary.size() - 4);

// Whatever key a request carried, in any of the three places a key travels.
std::string presented(const testkit::RecordedRequest& request) {
    // A bearer header is quoted as sent, with its `Bearer ` prefix, and a request without a key
    // gives an empty string.
    std::string out;
    for (const char* name : {"authorization", "x-api-key"}) {
        if (auto found = request.headers.find(name); found != request.headers.end()) out += found->second + " ";
    }
    if (auto found = request.query.find("key"); found != request.query.end()) out += found->second;
    return out;
}

// One provider that answers its model list with a failure quoting the key.
struct EchoScenario {
    std::string name;
    std::function<testkit::Reply(const std::string& key)> reply;
};

std::vector<EchoScenario> echo_scenarios() {
    using testkit::Reply;
    // The scenarios differ in where the key sits: in a parsed error message, in raw text, in a
    // redirect address, or in broken JSON that a parse error could quote. The HTML body puts it
    // ahead of 5000 filler characters, so cutting the detail to its beginning would not remove it.
    return {
        {"json 400", [](const std::string& k) { return Reply{400, core::Json{{"error", {{"message", "bad key " + k}}}}.dump()}; }},
        {"json 404 model", [](const std::string& k) { return Reply{404, core::Json{{"error", {{"message", "model for " + k}}}}.dump()}; }},
        {"top-level 500", [](const std::string& k) { return Reply{500, core::Json{{"message", k}}.dump()}; }},
        {"html 500", [](const std::string& k) { return Reply{500, "<pre>" + k + "</pre>" + std::string(5000, 'h'), "text/html"}; }},
        {"escaped", [](const std::string& k) { return Reply{400, R"({"error":{"message":")" + k.substr(0, 3) + "\\u002d" + k.substr(3) + "\"}}"}; }},
        {"redirect", [](const std::string& k) { return Reply{302, k, "text/plain", {{"Location", "http://localhost:1/?key=" + k}}}; }},
        {"bad json", [](const std::string& k) { return Reply{200, "{\"data\": [" + k}; }},
        {"429", [](const std::string& k) { return Reply{429, k}; }},
        {"401", [](const std::string& k) { return Reply{401, k}; }},
    };
}

class GatewayCanary : public ::testing::Test {
protected:
    void SetUp() override {
        // Three providers times nine scenarios give 27 servers; the four addresses after the loop
        // bring `bases_` to 31.
        for (const auto& [provider, root] : {std::pair{"openai", "/v1"}, {"anthropic", "/v1"}, {"google", "/v1beta"}}) {
            for (const EchoScenario& scenario : echo_scenarios()) {
                auto server = std::make_unique<testkit::FakeHttpServer>();
                // The handler owns a copy of `reply` because the scenario list is a temporary that
                // is gone once the loop ends, long before a request arrives.
                server->on("GET", std::string(root) + "/models", [reply = scenario.reply](const testkit::RecordedRequest& r) {
                    return reply(presented(r));
                });
                bases_.push_back({provider, server->base_url() + root});
                servers_.push_back(std::move(server));
            }
        }
        bases_.push_back({"custom", "file:///etc/passwd"});
        // The google key travels in the URL, so these transport failures happen with the key
        // inside the very address an error text might quote.
        bases_.push_back({"google", "http://127.0.0.1:" + std::to_string(testkit::closed_port()) + "/v1beta"});
        bases_.push_back({"google", cut_.base_url() + "/v1beta"});
        bases_.push_back({"google", silent_.base_url() + "/v1beta"});
    }

    // Every call of the run, in order.
    std::vector<std::pair<std::string, core::Json>> calls() const {
        std::vector<std::pair<std::string, core::Json>> out;
        for (const auto& [provider, base] : bases_) {
            // The save must come first: the next two calls use the stored key and address, and
            // selecting a provider is refused without a stored key. Each save replaces the
            // provider's earlier row, so one provider can walk through many addresses.
            out.push_back({"gateway_save_credential", {{"providerId", provider}, {"apiKey", kCanary}, {"baseUrl", base}}});
            out.push_back({"gateway_test_credential", {{"providerId", provider}}});
            out.push_back({"gateway_list_models", {{"providerId", provider}}});
            out.push_back({"gateway_test_credential", {{"providerId", provider}, {"apiKey", kCanary}, {"baseUrl", base}}});
            out.push_back({"gateway_select_provider", {{"providerId", provider}, {"model", "m"}}});
            // Asked after the failures, so a recorded `last_error` passes through a reply as well.
            out.push_back({"gateway_state", core::Json::object()});
        }
        // No key is ever saved for groq here, so this covers a pasted key with no stored row
        // behind it.
        out.push_back({"gateway_test_credential", {{"providerId", "groq"}, {"apiKey", kCanary}, {"baseUrl", "ftp://127.0.0.1/v1"}}});
        for (const char* provider : {"openai", "anthropic", "google", "custom"}) {
            out.push_back({"gateway_delete_credential", {{"providerId", provider}}});
        }
        return out;
    }

    // Every file below `folder`; a log folder nothing was written to may not exist.
    static void expect_no_secret_in_files(const fs::path& folder, bool must_exist = true) {
        if (!must_exist && !fs::exists(folder)) return;
        std::size_t files = 0;
        for (const auto& entry : fs::recursive_directory_iterator(folder)) {
            if (!entry.is_regular_file()) continue;
            ++files;
            EXPECT_EQ(testkit::read_file(entry.path()).find(kSecret), std::string::npos) << entry.path();
        }
        // Without this count an empty or wrong folder would pass, since the loop would have
        // nothing to search.
        if (must_exist) {
            EXPECT_GT(files, 0u) << folder;
        }
    }

    // Members are built in this order, and `state_env_` needs the path of `temp_`, so `temp_` has
    // to stay first.
    testkit::TempDir temp_;
    testkit::ScopedEnv state_env_{"XDG_STATE_HOME", (temp_.path() / "state").string()};
    // Bounds each call to `silent_`, which sends no reply, to half a second.
    testkit::ScopedEnv total_env_{"DOZEZAVIV_GATEWAY_TOTAL_TIMEOUT_MS", "500"};
    // Announces 900 bytes but carries 41: 11 of JSON and the 30 of the key.
    testkit::RawHttpServer cut_{{"HTTP/1.1 200 OK\r\nContent-Length: 900\r\n\r\n{\"models\":[" + kCanary}};
    testkit::RawHttpServer silent_{{"", true}};
    std::vector<std::unique_ptr<testkit::FakeHttpServer>> servers_;
    std::vector<std::pair<std::string, std::string>> bases_;
};

TEST_F(GatewayCanary, NoReplyEventStoredTextFileOrOutputOfTheAppHoldsTheKey) {
    std::size_t failures = 0;
    fs::path data_dir;
    {
        testkit::TestApp app;
        data_dir = app.data_dir();
        // Replies are judged once the output is no longer captured, so failures show.
        std::vector<std::pair<std::string, std::string>> replies;
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        for (const auto& [name, args] : calls()) {
            const core::Result<core::Json> answer = app.invoke(name, args);
            replies.emplace_back(name, answer ? answer->dump() : answer.error());
            // A failed credential test is still a successful invoke whose object says `ok: false`,
            // so both forms count. The `is_object` check guards `value`, which throws on arrays
            // such as a model list.
            if (!answer || (answer->is_object() && answer->value("ok", true) == false)) ++failures;
        }
        const std::string out = ::testing::internal::GetCapturedStdout();
        const std::string err = ::testing::internal::GetCapturedStderr();
        for (const auto& [name, text] : replies) {
            const std::size_t at = text.find(kSecret);
            // The excerpt is built only when the check fails. With `at` equal to `npos` the start
            // would lie past the end of the text and `substr` would throw.
            EXPECT_EQ(at, std::string::npos) << name << ": " << text.substr(at < 100 ? 0 : at - 100, 200);
        }
        EXPECT_EQ(out.find(kSecret), std::string::npos);
        EXPECT_EQ(err.find(kSecret), std::string::npos);
        for (const auto& event : app.shell().emitted()) {
            EXPECT_EQ(event.payload.dump().find(kSecret), std::string::npos) << event.event;
        }
        // Every provider was reached with the key, and every path failed.
        for (const auto& server : servers_) EXPECT_FALSE(server->requests().empty());
        expect_no_secret_in_files(data_dir);
    }
    // Each of the 31 addresses fails its two tests and its model list, which makes 93, and the
    // groq test makes 94. One of these succeeding by mistake would bring the count down to the
    // limit and fail here.
    EXPECT_GT(failures, bases_.size() * 3);
    expect_no_secret_in_files(temp_.path() / "state", false);
}

TEST_F(GatewayCanary, TheInvokeToolPrintsNoKey) {
    std::string input;
    // `dump` without an indent escapes line breaks inside strings, so each call takes exactly one
    // input line.
    for (const auto& [name, args] : calls()) input += core::Json{{"cmd", name}, {"args", args}}.dump() + "\n";
    core::ProcessSpec launch;
    launch.argv = {DOZEZAVIV_INVOKE_TOOL, "--data-dir", (temp_.path() / "data").string()};
    launch.stdin_data = input;
    const core::Result<core::ProcessOutput> run = core::run_process(launch, std::chrono::seconds(120));
    ASSERT_TRUE(run) << run.error();
    EXPECT_EQ(run->exit_code, 0) << run->err;
    // These two texts prove that provider and transport errors did reach the output, and that the
    // words around the key survive; otherwise the searches below could pass on empty output.
    EXPECT_NE(run->out.find("Provider error 400: bad key "), std::string::npos);
    EXPECT_NE(run->out.find("Could not reach the provider: "), std::string::npos);
    EXPECT_EQ(run->out.find(kSecret), std::string::npos);
    EXPECT_EQ(run->err.find(kSecret), std::string::npos);
    expect_no_secret_in_files(temp_.path() / "data");
    expect_no_secret_in_files(temp_.path() / "state", false);
}

}  // namespace
