// The older local language-model server against its fake: the architecture and mode rules, the
// ready line, reuse and replacement of a running server, the ways a start fails, the generation
// payloads, and chat completions.
#include <fstream>

#include <gtest/gtest.h>

#include "core/process.h"
#include "handlers/kill_server/kill_server.h"
#include "handlers/local_servers/local_server_support.h"
#include "handlers/older_server/older_server.h"
#include "kit/fake_program.h"
#include "kit/scoped_env.h"
#include "kit/temp_dir.h"
#include "kit/test_app.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

class OlderServer : public ::testing::Test {
protected:
    OlderServer() { fs::create_symlink(testkit::bin_dir() / "fakes" / "dz_fake_older_server", folder_ / "zuraze-vir-izevir"); }
    ~OlderServer() override {
        (void)handlers::kill_server::stop_server_on_port(
            {.port = static_cast<uint16_t>(port_), .program = "zuraze-vir-izevir", .deadline = 5000ms});
    }
    std::vector<std::vector<std::string>> runs() {
        std::vector<std::vector<std::string>> out;
        for (auto& run : local_servers_test::recorded_runs(record_)) out.push_back(run);
        return out;
    }
    fs::path plant_model(const std::string& relative) {
        const fs::path path = app_.data_dir() / "user" / "resources" / "model" / relative;
        fs::create_directories(path.parent_path());
        std::ofstream(path) << "gguf";
        return path;
    }
    std::vector<std::string> server_args(const std::string& mode, const std::string& model, const std::string& arch) {
        return {"--cpu", "--port", std::to_string(port_), mode, "-m", model, "-a", arch};
    }
    core::Result<core::Json> start(const std::string& model) {
        return app_.invoke("start_llama3_2_1B", {{"modelPath", model}});
    }

    testkit::TempDir folder_;
    int port_ = local_servers_test::free_port();
    fs::path record_ = folder_ / "record.jsonl";
    testkit::ScopedEnv dir_{"DOZEZAVIV_OLDER_SERVER_DIR", folder_.path().string()};
    testkit::ScopedEnv port_env_{"DOZEZAVIV_OLDER_SERVER_PORT", std::to_string(port_)};
    testkit::ScopedEnv record_env_{"FAKE_SERVER_RECORD", record_.string()};
    testkit::ScopedEnv lifetime_{"FAKE_SERVER_LIFETIME_MS", "60000"};
    testkit::TestApp app_;
};

TEST(OlderServerRules, ArchitectureModeAndModelIds) {
    using handlers::older_server::architecture_and_mode;
    const std::vector<std::tuple<std::string, std::string, std::string>> cases{
        {"/Users/x/Qwen2-VL-2B/model.gguf", "qwen2vl", "vision-plain"},
        {"/m/minicpm-v/x.gguf", "minicpmo", "vision-plain"},
        {"/m/phi3-v/x.gguf", "phi3v", "plain"},
        {"/m/tinyllama.gguf", "llama", "plain"},
        {"/m/LLaVA-Next/x.gguf", "llava_next", "vision-plain"},
        {"/m/qwen2_1.5b/x.gguf", "qwen2", "plain"},
        {"/m/idefics2/x.gguf", "idefics2", "vision-plain"},
    };
    for (const auto& [path, arch, mode] : cases) {
        EXPECT_EQ(architecture_and_mode(path), std::make_pair(arch, mode)) << path;
    }
    EXPECT_EQ(handlers::older_server::normalize_model_id("C:\\Models\\Foo.gguf"), "c:/models/foo.gguf");
}

TEST_F(OlderServer, StartsReusesAndReplacesTheServer) {
    const fs::path qwen = plant_model("Qwen2-VL-2B/model.gguf");
    EXPECT_EQ(*start("Qwen2-VL-2B/model.gguf"), "Server started successfully");
    ASSERT_EQ(runs().size(), 1U);
    EXPECT_EQ(runs()[0], server_args("vision-plain", qwen.string(), "qwen2vl"));
    EXPECT_EQ(*start("Qwen2-VL-2B/model.gguf"), "Server already running with correct model");
    EXPECT_EQ(runs().size(), 1U);

    const fs::path other = plant_model("tinyllama.gguf");
    const auto replaced = start("tinyllama.gguf");
    ASSERT_TRUE(replaced) << replaced.error();
    EXPECT_EQ(*replaced, "Server started successfully");
    ASSERT_EQ(runs().size(), 2U);
    EXPECT_EQ(runs()[1], server_args("plain", other.string(), "llama"));
    EXPECT_EQ(*start("tinyllama.gguf"), "Server already running with correct model");
    EXPECT_EQ(start("missing.gguf").error(),
              "Model not found at " + (app_.data_dir() / "user" / "resources" / "model" / "missing.gguf").string());
}

TEST_F(OlderServer, AServerOfAWindowsPathMatchesItsModelIgnoringCaseAndSlashes) {
    testkit::ScopedEnv id("FAKE_SERVER_MODEL_ID", "C:\\Models\\Foo.gguf");
    auto running = core::Child::spawn({.argv = {(folder_ / "zuraze-vir-izevir").string(), "--port", std::to_string(port_)}});
    ASSERT_TRUE(running);
    ASSERT_TRUE(running->read_line(30s));  // the ready line
    EXPECT_EQ(*start("c:/models/foo.gguf"), "Server already running with correct model");
    EXPECT_EQ(runs().size(), 1U);
}

TEST_F(OlderServer, StartFailuresByTheServersBehaviour) {
    testkit::ScopedEnv timeout("DOZEZAVIV_OLDER_SERVER_READY_TIMEOUT_MS", "1500");
    plant_model("m.gguf");
    const std::vector<std::pair<std::string, std::string>> cases{
        {"stderr-ready", "Server failed to start within timeout period"},
        {"error", "Server error: error: cannot load model"},
        {"exit", "Server terminated with status: exit status: 3"},
        {"silent", "Server failed to start within timeout period"},
    };
    for (const auto& [mode, error] : cases) {
        SCOPED_TRACE(mode);
        testkit::ScopedEnv mode_env("FAKE_SERVER_MODE", mode);
        testkit::ScopedEnv life("FAKE_SERVER_LIFETIME_MS", "3000");
        EXPECT_EQ(start("m.gguf").error(), error);
        (void)handlers::kill_server::stop_server_on_port(
            {.port = static_cast<uint16_t>(port_), .program = "zuraze-vir-izevir", .deadline = 5000ms});
    }
}

TEST_F(OlderServer, GenerationSendsItsPayloadsByGpuFlag) {
    testkit::TempDir empty;
    const auto payloads = [&](const std::string& id) {
        std::vector<std::string> statuses;
        for (const auto& emitted : app_.shell().emitted()) {
            if (emitted.event != id) continue;
            EXPECT_EQ(emitted.payload["event"], "generate_text_local");
            EXPECT_TRUE(emitted.payload["download_url"].is_null());
            statuses.push_back(emitted.payload["status"]);
        }
        return statuses;
    };
    const auto generate = [&](const std::string& id, bool gpu) {
        return app_.invoke("generate_text_local", {{"prompt", "p"}, {"localPath", "/m/a.gguf"}, {"isGpu", gpu}, {"id", id},
                                                   {"stopParam", ""}, {"maxTokens", 10}});
    };
    {
        testkit::ScopedEnv missing("DOZEZAVIV_OLDER_SERVER_DIR", empty.path().string());
        EXPECT_EQ(generate("cpu-fails", false).error(),
                  "Failed to create `zuraze-vir-izevir` binary command: No such file or directory");
        EXPECT_EQ(generate("gpu-fails", true).error(),
                  "Failed to create `zuraze-vir-izevir` binary command: No such file or directory");
    }
    testkit::ScopedEnv silent("FAKE_SERVER_MODE", "silent");
    testkit::ScopedEnv life("FAKE_SERVER_LIFETIME_MS", "2000");
    EXPECT_EQ(*generate("works", true), "Server started successfully");
    ASSERT_TRUE(app_.shell().wait_for_emitted("works", 30s));
    ASSERT_TRUE(testkit::poll_until([&] { return payloads("works").size() == 3 && !runs().empty(); }));
    EXPECT_EQ(payloads("cpu-fails"), (std::vector<std::string>{"STARTING", "ERROR"}));
    EXPECT_EQ(payloads("gpu-fails"), (std::vector<std::string>{"STARTING", "FALLBACK_CPU", "ERROR"}));
    EXPECT_EQ(payloads("works"), (std::vector<std::string>{"STARTING", "GENERATING_TEXT", "FINISHED_TEXT"}));
    EXPECT_EQ(runs()[0], server_args("plain", "/m/a.gguf", "llama"));
}

TEST_F(OlderServer, CompletionDefaultsAndAnswers) {
    using handlers::older_server::completion_body;
    const auto absent = completion_body(std::nullopt, std::nullopt, "hi", "m", std::nullopt);
    EXPECT_EQ(absent->dump(),
              R"({"messages":[{"role":"system","content":"You are a helpful assistant."},{"role":"user","content":"hi"}],"max_tokens":100,"temperature":0.05,"top_p":0.05,"presence_penalty":0.5})");
    EXPECT_EQ((*completion_body("s", "/no/image.jpg", "hi", "m", handlers::older_server::ChatOptions{}))["max_tokens"], 200);
    EXPECT_TRUE(completion_body("s", "/no/image.jpg", "hi", "Qwen2-VL-2B", std::nullopt)
                    .error()
                    .starts_with("Failed to read image: "));
    EXPECT_EQ((*completion_body("s", std::nullopt, "hi", "Qwen2-VL-2B", std::nullopt))["messages"][1]["content"], "hi");
    const fs::path image = folder_ / "i.jpg";
    std::ofstream(image) << "abc";
    EXPECT_EQ((*completion_body("s", image.string(), "hi", "MiniCPM Vision", std::nullopt))["messages"][1]["content"][0]["image"],
              "data:image/jpeg;base64,YWJj");

    const core::Json args{{"prompt", "hi"}, {"id", "1"}, {"modelName", "m"}};
    EXPECT_EQ(app_.invoke("llama_completion", args).error(),
              "Server is not running or not responding. Please select a model first.");
    testkit::ScopedEnv reply("FAKE_SERVER_REPLY", "hello from the fake");
    auto running = core::Child::spawn({.argv = {(folder_ / "zuraze-vir-izevir").string(), "--port", std::to_string(port_)}});
    ASSERT_TRUE(running);
    ASSERT_TRUE(running->read_line(30s));
    EXPECT_EQ(*app_.invoke("llama_completion", args), "hello from the fake");
}

}  // namespace
