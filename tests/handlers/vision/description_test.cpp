// Descriptions by the user's Ollama server (the fake): the request, the answer, the kinds chosen
// by the prompt and the events.
#include <fstream>

#include <gtest/gtest.h>

#include "core/base64.h"
#include "fakes/ollama_fake.h"
#include "handlers/vision/vision_task.h"
#include "kit/test_app.h"

namespace fs = std::filesystem;

namespace {

// Matching ignores case and looks for whole phrases: text extraction wins when both phrases occur,
// "backgrounds" still contains "remove background", and "remove the background" does not, so it
// falls back to a description.
TEST(VisionKinds, ChosenByThePromptsWords) {
    using handlers::vision::VisionTaskKind;
    using handlers::vision::vision_task_kind;
    const std::vector<std::pair<std::string, VisionTaskKind>> cases{
        {"Remove background and EXTRACT TEXT", VisionTaskKind::TextExtraction},
        {"please remove backgrounds", VisionTaskKind::BackgroundRemoval},
        {"remove the background", VisionTaskKind::Description},
        {"What is this?", VisionTaskKind::Description},
    };
    for (const auto& [prompt, kind] : cases) EXPECT_EQ(vision_task_kind(prompt), kind) << prompt;
}

class Description : public ::testing::Test {
protected:
    // ASSERT_TRUE returns from the function it stands in, which a constructor does not allow,
    // hence SetUp. The configuration travels as a string that itself holds JSON, so it is dumped
    // before being passed.
    void SetUp() override {
        ASSERT_TRUE(app_.invoke("save_ollama_config",
                                {{"config", core::Json{{"endpoint", ollama_.base_url()}, {"selected_model", ""}, {"auto_start", false}}
                                               .dump()}}));
        fs::create_directories(app_.data_dir() / "user" / "images");
        // Not a real picture: the description path sends the bytes undecoded, so other content
        // would do as well, as long as the request test encodes the same bytes.
        std::ofstream(app_.data_dir() / "user" / "images" / "cat.png") << "picture bytes";
    }
    // The prompt holds neither special phrase, so the call goes to the Ollama server.
    core::Result<core::Json> describe(const std::string& image) {
        return app_.invoke("generate_vision_text_local", {{"prompt", "Describe It"},
                                                          {"localPath", "llava:7b"},
                                                          {"isGpu", true},
                                                          {"id", "d1"},
                                                          {"stopParam", "x"},
                                                          {"maxTokens", -1},
                                                          {"imageUrl", image}});
    }
    // Besides collecting the statuses, this checks two fields that all of the call's events share,
    // then empties the log so that the next call starts afresh.
    std::vector<std::string> statuses() {
        std::vector<std::string> out;
        for (const auto& emitted : app_.shell().emitted()) {
            if (emitted.event == "d1") {
                EXPECT_EQ(emitted.payload["event"], "generate_vision_text_local");
                EXPECT_TRUE(emitted.payload["download_url"].is_null());
                out.push_back(emitted.payload["status"]);
            }
        }
        app_.shell().clear_emitted();
        return out;
    }
    testkit::FakeOllama ollama_;
    testkit::TestApp app_;
};

TEST_F(Description, AsksTheServerForTheModelOfTheLocalPath) {
    ollama_.set_generate_response("A cat.");
    EXPECT_EQ(*describe("user/images/cat.png"), "A cat.");
    const auto requests = ollama_.requests_to("/api/generate");
    ASSERT_EQ(requests.size(), 1U);
    // The comparison is of serialized text, so key order counts too. localPath becomes the model
    // name, maxTokens becomes num_predict, and isGpu and stopParam do not show up in the body.
    EXPECT_EQ(requests[0].body, core::Json({{"model", "llava:7b"},
                                            {"prompt", "Describe It"},
                                            {"images", {core::base64_encode(std::string_view("picture bytes"))}},
                                            {"stream", false},
                                            {"options", {{"num_predict", -1}, {"temperature", 0.7}}}})
                                    .dump());
    EXPECT_EQ(statuses(), (std::vector<std::string>{"STARTING", "PROCESSING", "COMPLETED", "GENERATING_TEXT",
                                                    "FINISHED_TEXT"}));
}

TEST_F(Description, Failures) {
    ollama_.server().on("POST", "/api/generate", testkit::Reply{.status = 404, .body = "model \"llava:7b\" not found"});
    // The server's body follows the prefix word for word; the status number is not repeated.
    EXPECT_EQ(describe("user/images/cat.png").error(), "Ollama API error: model \"llava:7b\" not found");
    EXPECT_EQ(statuses(), (std::vector<std::string>{"STARTING", "PROCESSING", "ERROR"}));
    ollama_.server().on("POST", "/api/generate", testkit::Reply{.body = R"({"response": 5})"});
    // A reply whose "response" is not a string still makes the call succeed, with a fixed text as
    // its answer.
    EXPECT_EQ(*describe("user/images/cat.png"), "No response from Ollama");
    EXPECT_EQ(describe("user/images/dog.png").error(),
              "Image file not found at path: " + (app_.data_dir() / "user/images/dog.png").string());
    // An asset address is not decoded here: it stays a path below the data directory.
    EXPECT_EQ(describe("dozezaviv://localhost/x.png").error(),
              "Image file not found at path: " + (app_.data_dir() / "dozezaviv://localhost/x.png").string());
}

}  // namespace
