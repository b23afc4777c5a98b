// Generated images, chat copies and the text-to-image client through the dispatcher; the service
// is a fake on 127.0.0.1 named by the address setting.
#include <chrono>
#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>

#include "core/uuid.h"
#include "handlers/components/text_to_image.h"
#include "handlers/content_test_support.h"
#include "kit/fake_http_server.h"
#include "kit/scoped_env.h"

namespace {

using core::Json;
using namespace std::chrono_literals;

constexpr auto kPath = "/v1/flux-schnell/text-to-image";

class GeneratedImages : public handlers_test::ContentTest {};

TEST_F(GeneratedImages, SavedImagesCarryTheAccountKeyAndAreAllListed) {
    EXPECT_EQ(call("list_generated_images"), Json::array());
    const Json first = call("save_ai_generated_image", {{"url", ""}, {"prompt", "a cat"}});
    EXPECT_TRUE(core::is_uuid(first["id"].get<std::string>()));
    EXPECT_EQ(first["url"], "");
    EXPECT_EQ(first["license_key"], "");
    call("get_system_config");  // makes the system row
    exec("UPDATE system SET license_key = ' \"KEY-1\" ';");
    EXPECT_EQ(call("save_ai_generated_image", {{"url", "u"}, {"prompt", "p"}})["license_key"], "KEY-1");
    exec("INSERT INTO generated_images (id, url, prompt, model, license_key) VALUES ('x', NULL, NULL, 'm', 'other');");
    const Json listed = call("list_generated_images");
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_TRUE(listed[2]["url"].is_null());
    EXPECT_FALSE(listed[2].contains("model"));
    fail_every("INSERT", "generated_images");
    EXPECT_EQ(rejection("save_ai_generated_image", {{"url", "u"}, {"prompt", "p"}}),
              "Error saving new custom_gen_image: injected failure");
}

TEST_F(GeneratedImages, ChatCopiesAreListed) {
    EXPECT_EQ(call("list_llm_chats"), Json::array());
    exec("INSERT INTO llm_chat (id, question, answer, model) VALUES ('1', 'q', NULL, 'm');");
    EXPECT_EQ(call("list_llm_chats").dump(), R"([{"id":"1","question":"q","answer":null,"model":"m"}])");
}

class TextToImage : public handlers_test::ContentTest {
protected:
    testkit::FakeHttpServer server;
    testkit::ScopedEnv url{"DOZEZAVIV_TEXT_TO_IMAGE_URL", server.base_url()};
    testkit::ScopedEnv key{"DOZEZAVIV_TEXT_TO_IMAGE_KEY", std::string("gi-") + std::string(95, 'k')};

    Json event_payload(const std::string& id) {
        auto event = app.shell().wait_for_emitted(id, 30s);
        EXPECT_TRUE(event) << "no event " << id;
        if (!event) return nullptr;
        EXPECT_FALSE(event->target) << "sent to one window only";
        return event->payload;
    }
    // The error object the message of a failed request holds.
    Json error_of(const Json& payload) { return Json::parse(payload["message"].get<std::string>())["error"]; }
};

TEST_F(TextToImage, TheBodyIsSentUnchangedAndTheReplyComesAsTheNamedEvent) {
    server.on("POST", kPath, testkit::Reply{200, R"({"image":"AAAA"})"});
    EXPECT_EQ(call("generate_image", {{"id", "img-1"}, {"question", "\"a cat\""}, {"jsonData", "{not json"}}), "sucess");
    EXPECT_EQ(event_payload("img-1").dump(), R"({"message":"{\"image\":\"AAAA\"}"})");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].body, "{not json");
    EXPECT_EQ(requests[0].headers.find("authorization")->second, "Bearer gi-" + std::string(95, 'k'));
    EXPECT_EQ(requests[0].headers.find("content-type")->second, "application/json");
}

TEST_F(TextToImage, AnErrorReplyIsPassedOnAndTwoRequestsGiveTwoEvents) {
    server.on("POST", kPath, [](const testkit::RecordedRequest& request) {
        return request.body == "bad" ? testkit::Reply{400, R"({"error":{"message":"bad body"}})"}
                                     : testkit::Reply{200, "ok"};
    });
    call("generate_image", {{"id", "one"}, {"question", "q"}, {"jsonData", "bad"}});
    call("generate_image", {{"id", "two"}, {"question", "q"}, {"jsonData", "{}"}});
    EXPECT_EQ(event_payload("one")["message"], R"({"error":{"message":"bad body"}})");
    EXPECT_EQ(event_payload("two")["message"], "ok");
}

TEST_F(TextToImage, NoKeyOrNoServiceStillAnswersWithAnErrorEvent) {
    {
        testkit::ScopedEnv no_key{"DOZEZAVIV_TEXT_TO_IMAGE_KEY", std::nullopt};
        EXPECT_EQ(call("generate_image", {{"id", "nokey"}, {"question", "q"}, {"jsonData", "{}"}}), "sucess");
    }
    EXPECT_EQ(error_of(event_payload("nokey"))["type"], "configuration");
    EXPECT_TRUE(server.requests().empty());

    int free_port = 0;
    {
        testkit::FakeHttpServer gone;
        free_port = gone.port();
    }
    testkit::ScopedEnv dead{"DOZEZAVIV_TEXT_TO_IMAGE_URL", "http://127.0.0.1:" + std::to_string(free_port)};
    EXPECT_EQ(call("generate_image", {{"id", "dead"}, {"question", "q"}, {"jsonData", "{}"}}), "sucess");
    EXPECT_EQ(error_of(event_payload("dead"))["type"], "connection");
}

TEST_F(TextToImage, AServiceThatDoesNotAnswerInTimeGivesATimeoutEvent) {
    std::mutex mutex;
    std::condition_variable released;
    bool release = false;
    server.on("POST", kPath, [&](const testkit::RecordedRequest&) {
        std::unique_lock lock(mutex);
        released.wait_for(lock, 60s, [&] { return release; });
        return testkit::Reply{200, "too late"};
    });
    testkit::ScopedEnv limit{"DOZEZAVIV_TEXT_TO_IMAGE_TIMEOUT_SECS", "1"};
    call("generate_image", {{"id", "slow"}, {"question", "q"}, {"jsonData", "{}"}});
    const Json payload = event_payload("slow");
    {
        std::lock_guard lock(mutex);
        release = true;
    }
    released.notify_all();
    EXPECT_EQ(error_of(payload)["type"], "timeout");
}

TEST_F(TextToImage, AnIdThatCannotNameAnEventGetsNothing) {
    server.on("POST", kPath, testkit::Reply{200, "ok"});
    EXPECT_EQ(call("generate_image", {{"id", "bad name!"}, {"question", "q"}, {"jsonData", "{}"}}), "sucess");
    EXPECT_EQ(call("generate_image", {{"id", ""}, {"question", "q"}, {"jsonData", "{}"}}), "sucess");
    EXPECT_TRUE(server.requests().empty());
    const std::pair<const char*, bool> names[] = {{"img-1", true}, {"a/b:c_d", true}, {"", false}, {"a b", false},
                                                  {"x\"y", false}, {"ü", false}};
    for (const auto& [name, valid] : names) EXPECT_EQ(handlers::components::is_event_name(name), valid) << name;
}

}  // namespace
