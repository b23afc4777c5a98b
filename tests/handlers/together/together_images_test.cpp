// Together AI image generation against the loopback fake: the request as sent, each reply shape,
// refusals, and the key kept encrypted (with the take-over of a plain key file).
#include <vips/vips.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/base64.h"
#include "core/whole_file.h"
#include "fakes/together_fake.h"
#include "handlers/content_test_support.h"
#include "kit/scoped_env.h"

namespace {

namespace fs = std::filesystem;
using core::Json;
using testkit::TogetherShape;

std::string tiny_png_base64() {
    static const bool ready = VIPS_INIT("dozezaviv-tests") == 0;
    if (!ready) return {};
    VipsImage* black = nullptr;
    vips_black(&black, 4, 3, "bands", 3, nullptr);
    void* data = nullptr;
    size_t length = 0;
    vips_image_write_to_buffer(black, ".png", &data, &length, nullptr);
    std::string png(static_cast<const char*>(data), length);
    g_free(data);
    g_object_unref(black);
    return core::base64_encode(png);
}

class TogetherImages : public handlers_test::ContentTest {
protected:
    Json generate(int seed = 7, std::optional<std::string> format = std::nullopt, std::string key = "good-key") {
        Json args = {{"prompt", "Red Fox"}, {"apiKey", key}, {"model", "flux"}, {"width", 512}, {"height", 256},
                     {"steps", 4},          {"seed", seed},  {"n", 1}};
        if (format) args["responseFormat"] = *format;
        return args;
    }
    Json last_body() { return Json::parse(fake.requests().back().body); }

    testkit::FakeTogether fake{"good-key"};
    testkit::ScopedEnv endpoint{"DOZEZAVIV_TOGETHER_API_URL", fake.base_url()};
};

TEST_F(TogetherImages, SendsTheBodyInOrderAndStoresTheImage) {
    fake.answer(TogetherShape::data, tiny_png_base64());
    const std::string answer = call("generate_together_image", generate(0, "b64_json"));
    EXPECT_TRUE(answer.starts_with("user/images/together_ai_red-fox-") && answer.ends_with(".png")) << answer;
    EXPECT_TRUE(fs::exists(app.data_dir() / answer));
    EXPECT_EQ(fake.requests().back().body,
              R"({"model":"flux","prompt":"Red Fox","width":512,"height":256,"steps":4,"n":1,)"
              R"("response_format":"b64_json","seed":0})");
    EXPECT_EQ(testkit::header_value(fake.requests().back(), "authorization"), "Bearer good-key");
    EXPECT_EQ(testkit::header_value(fake.requests().back(), "content-type"), "application/json");
    EXPECT_EQ(count_of("images"), 1);
    EXPECT_EQ(text_of("SELECT prompt || ' ' || license_key FROM generated_images"), "Red Fox current_user");
}

TEST_F(TogetherImages, ANegativeSeedDrawsAFreshOneAndNoFormatSendsNull) {
    fake.answer(TogetherShape::data, tiny_png_base64());
    call("generate_together_image", generate(-1));
    const Json first = last_body();
    call("generate_together_image", generate(-1));
    const Json second = last_body();
    EXPECT_TRUE(first["response_format"].is_null());
    EXPECT_TRUE(first["seed"].is_number_integer());
    EXPECT_NE(first["seed"], second["seed"]);  // a 1 in 2^32 chance of a false failure
}

TEST_F(TogetherImages, EveryReplyShapeThatCarriesTheImageIsStored) {
    for (TogetherShape shape : {TogetherShape::output_list, TogetherShape::output_data}) {
        fake.answer(shape, "data:image/png;base64," + tiny_png_base64());
        call("generate_together_image", generate());
    }
    EXPECT_EQ(count_of("generated_images"), 2);
}

TEST_F(TogetherImages, RefusalsAndRepliesWithoutAnImageWriteNothing) {
    EXPECT_EQ(rejection("generate_together_image", generate(1, std::nullopt, "bad-key")),
              "API request failed with status 401 Unauthorized: invalid api key");
    fake.answer(TogetherShape::empty_data, "");
    EXPECT_EQ(rejection("generate_together_image", generate()),
              R"(Failed to get base64 image data. Available paths: Some(["data"]))");
    fake.answer(TogetherShape::urls, "");
    EXPECT_EQ(rejection("generate_together_image", generate(1, "url")),
              R"(Failed to get base64 image data. Available paths: Some(["data"]))");
    const size_t sent = fake.requests().size();
    EXPECT_EQ(rejection("generate_together_image", generate(1, std::nullopt, "key\nX-Injected: 1")),
              "The API key cannot be sent: it holds a control character");
    EXPECT_EQ(fake.requests().size(), sent);
    EXPECT_EQ(count_of("generated_images"), 0);
    EXPECT_FALSE(fs::exists(app.data_dir() / "user/images") && !fs::is_empty(app.data_dir() / "user/images"));
}

TEST_F(TogetherImages, TheKeyIsKeptEncryptedAndUnchanged) {
    EXPECT_EQ(call("get_together_api_key"), "");
    EXPECT_TRUE(call("save_together_api_key", {{"key", "  secret key  "}}).is_null());
    EXPECT_EQ(call("get_together_api_key"), "  secret key  ");
    EXPECT_FALSE(fs::exists(app.data_dir() / "together_api_key.txt"));
    const std::string sealed = core::read_whole_file(app.data_dir() / "together_api_key.txt.enc").value_or("");
    EXPECT_FALSE(sealed.empty());
    EXPECT_EQ(sealed.find("secret key"), std::string::npos);
}

TEST_F(TogetherImages, APlainKeyOfAnEarlierInstallationIsTakenOverAndDeleted) {
    std::ofstream(app.data_dir() / "together_api_key.txt") << " old-key\n";
    EXPECT_EQ(call("get_together_api_key"), " old-key\n");
    EXPECT_FALSE(fs::exists(app.data_dir() / "together_api_key.txt"));
    EXPECT_TRUE(fs::exists(app.data_dir() / "together_api_key.txt.enc"));
    EXPECT_EQ(call("get_together_api_key"), " old-key\n");
}

}  // namespace
