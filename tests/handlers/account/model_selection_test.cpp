// The latest model selection of the recorded account key, read from a real store.
#include "handlers/account/model_selection.h"

#include <gtest/gtest.h>

#include "secure_store/account_key.h"
#include "secure_store/app_fixture.h"

namespace {

using secure_store_test::AppTest;

class ModelSelectionTest : public AppTest {};

TEST_F(ModelSelectionTest, AnswersTheLatestModelSelectionOfTheRecordedKey) {
    EXPECT_EQ(handlers::account::get_selected_ai_model(app()).value(), "null");
    ASSERT_TRUE(conn().execute_batch(
        "INSERT INTO selected_ai_model (model_id, model_name, provider, supports_vision, context_length, "
        "selected_at, license_key) VALUES "
        "('m-old', 'Old', 'openrouter', 1, 8192, 100, 'KEY'),"
        "('m-new', 'New', 'groq', 2, NULL, 200, 'KEY'),"
        "('m-other', 'Other', 'openai', 1, 1, 300, 'OTHER'),"
        "('m-none', 'Unkeyed', 'openai', 1, 4096, 50, '');"));
    checkout_.reset();
    // Without a recorded key the empty key is used; the system row is not consulted.
    EXPECT_EQ(handlers::account::get_selected_ai_model(app()).value(),
              R"({"model_id":"m-none","model_name":"Unkeyed","provider":"openai","supports_vision":true,)"
              R"("context_length":4096,"selected_at":50})");
    ASSERT_TRUE(secure_store::record_account_key(app(), "KEY"));
    EXPECT_EQ(handlers::account::get_selected_ai_model(app()).value(),
              R"({"model_id":"m-new","model_name":"New","provider":"groq","supports_vision":false,)"
              R"("context_length":null,"selected_at":200})");

    ASSERT_TRUE(conn().execute("UPDATE selected_ai_model SET selected_at = 'soon' WHERE model_id = 'm-new'"));
    ASSERT_TRUE(conn().execute("UPDATE selected_ai_model SET selected_at = 999 WHERE model_id = 'm-old'"));
    checkout_.reset();
    // SQLite sorts text above integers, so the damaged row comes first and fails the read.
    EXPECT_EQ(handlers::account::get_selected_ai_model(app()).error(),
              "Failed to get model selection: invalid type for column `selected_at`");
}

}  // namespace
