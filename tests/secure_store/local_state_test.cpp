// The signed-in local profile's id.
#include "secure_store/local_state.h"

#include <gtest/gtest.h>

#include "app_fixture.h"

namespace {

using secure_store_test::AppTest;

// Looks up the signed-in profile twice: before the test adds users it expects the fallback "10",
// and with 'u2' and 'u3' both marked 'true' it expects 'u2'.
class LocalStateTest : public AppTest {};

TEST_F(LocalStateTest, AnswersTheFirstSignedInProfileOrTen) {
    EXPECT_EQ(secure_store::get_logged_in_user_id(app()).value(), "10");
    ASSERT_TRUE(conn().execute_batch(
        "INSERT INTO users (id, name, is_logged_in) VALUES ('u1', 'A', 'false'), ('u2', 'B', 'true'), "
        "('u3', 'C', 'true');"));
    checkout_.reset();
    EXPECT_EQ(secure_store::get_logged_in_user_id(app()).value(), "u2");
}

}  // namespace
