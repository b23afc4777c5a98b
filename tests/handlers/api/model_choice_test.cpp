// Saving the model chosen in the page's model chooser, as the page calls it, on a real store: how
// each member of the config is read, the refusals, the account key the row is kept under, and a
// repeated choice refreshing the model's one row.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>

#include "handlers/content_test_support.h"
#include "secure_store/account_key.h"

namespace {

using handlers_test::ContentTest;

class ModelChoiceTest : public ContentTest {
protected:
    core::Result<core::Json> save(const std::string& config) {
        return app.invoke("save_selected_ai_model", {{"modelConfig", config}});
    }
    std::string stored(const std::string& model_id) {
        return text_of(
            "SELECT model_name || '|' || provider || '|' || supports_vision || '|' || "
            "ifnull(context_length, 'NULL') || '|' || selected_at || '|' || license_key "
            "FROM selected_ai_model WHERE model_id = '" +
            model_id + "'");
    }
};

TEST_F(ModelChoiceTest, ReadsEachMemberByItsRulesAndRefusesAConfigItCannotUse) {
    const struct {
        std::string config;
        std::string answer;  // the resolved text, or the rejection
        std::string row;     // the stored row of model "m", "" when none
    } cases[] = {
        {R"({"model_id":"m","model_name":"GPT","provider":"openai","supports_vision":true,"context_length":128000,)"
         R"("selected_at":1700000000,"extra":[1]})",
         "Model selection saved: GPT", "GPT|openai|1|128000|1700000000|"},
        {R"({"model_id":"m","model_name":"Mini","provider":7,"supports_vision":"true","context_length":128000.5,)"
         R"("selected_at":5})",
         "Model selection saved: Mini", "Mini|openrouter|0|NULL|5|"},
        {R"({"model_id":"m","model_name":"One","supports_vision":1,"context_length":"big","selected_at":6})",
         "Model selection saved: One", "One|openrouter|0|NULL|6|"},
        {"not json",
         "Invalid model config: Invalid JSON at line 1, column 2: syntax error while parsing value - "
         "invalid literal",
         ""},
        {R"({"model_name":"x","selected_at":1})", "Missing model_id", ""},
        {R"({"model_id":"x","model_name":3,"selected_at":1})", "Missing model_name", ""},
        {R"({"model_id":"x","model_name":"X","selected_at":1.5})", "Missing selected_at", ""},
        {R"({"model_id":"x","model_name":"X","selected_at":"1"})", "Missing selected_at", ""},
        {R"(["m","GPT"])", "Missing model_id", ""},
    };
    for (const auto& c : cases) {
        core::Result<core::Json> answer = save(c.config);
        EXPECT_EQ(answer ? answer->get<std::string>() : answer.error(), c.answer) << c.config;
        if (!c.row.empty()) {
            EXPECT_EQ(stored("m"), c.row) << c.config;
        }
    }
    EXPECT_EQ(count_of("selected_ai_model"), 1);
}

TEST_F(ModelChoiceTest, KeepsTheChoiceUnderTheAccountAndRefreshesAModelsOneRow) {
    testing::internal::CaptureStdout();
    ASSERT_TRUE(save(R"({"model_id":"m","model_name":"GPT","selected_at":10})"));
    EXPECT_NE(
        testing::internal::GetCapturedStdout().find("✅ Saved AI model selection: GPT (Text Only) for license <none>"),
        std::string::npos);
    EXPECT_EQ(stored("m"), "GPT|openrouter|0|NULL|10|");

    ASSERT_TRUE(secure_store::record_account_key(app.data_dir(), "KEY-123456"));
    testing::internal::CaptureStdout();
    ASSERT_TRUE(save(R"({"model_id":"m","model_name":"GPT-2","supports_vision":true,"selected_at":20})"));
    const std::string output = testing::internal::GetCapturedStdout();
    EXPECT_NE(output.find("✅ Saved AI model selection: GPT-2 (Vision + Text) for license <active>"), std::string::npos);
    EXPECT_EQ(output.find("KEY-123456"), std::string::npos);
    EXPECT_EQ(stored("m"), "GPT-2|openrouter|1|NULL|20|KEY-123456");
    EXPECT_EQ(count_of("selected_ai_model"), 1);

    // The account's newest choice is what the account side reads back.
    ASSERT_TRUE(save(R"({"model_id":"n","model_name":"Claude","provider":"anthropic","selected_at":30})"));
    const core::Json selection = core::Json::parse(app.invoke("get_selected_ai_model")->get<std::string>());
    EXPECT_EQ(selection["model_id"], "n");

    fail_every("INSERT", "selected_ai_model");
    EXPECT_EQ(save(R"({"model_id":"o","model_name":"O","selected_at":1})").error(),
              "Failed to save model selection: injected failure");
}

}  // namespace
