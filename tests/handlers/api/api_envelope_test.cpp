// Reading the backend's reply envelope with its list of submissions, as a table of bodies.
#include "handlers/api/api_envelope.h"

#include <gtest/gtest.h>

namespace {

using handlers::api::read_api_success_response;

TEST(ApiEnvelope, ReadsTheEnvelopeAndItsSubmissions) {
    struct Case {
        const char* body;
        bool success;
        std::optional<std::string> message;
        std::optional<std::size_t> submissions;
    };
    const Case cases[] = {
        {R"({"success": true})", true, {}, {}},
        {R"({"message": null, "data": null, "success": false, "other": [1]})", false, {}, {}},
        {R"({"success": true, "message": "ok", "data": []})", true, "ok", 0},
        {"[true, [], null]", true, {}, 0},
        {R"({"success": true, "data": [{"id": "s1", "exam_id": "e1"},
            {"id": "s2", "exam_id": "e2", "exam_title": null, "is_resubmission": true, "status": "graded"},
            ["s3", "e3", "T", null, null, null, null, false, null]]})",
         true, {}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        const auto envelope = read_api_success_response(c.body);
        ASSERT_TRUE(envelope) << envelope.error();
        EXPECT_EQ(envelope->success, c.success);
        EXPECT_EQ(envelope->message, c.message);
        ASSERT_EQ(envelope->data.has_value(), c.submissions.has_value());
        if (c.submissions) {
            EXPECT_EQ(envelope->data->size(), *c.submissions);
        }
    }
    const auto full = read_api_success_response(cases[4].body);
    ASSERT_TRUE(full);
    const auto& second = (*full->data)[1];
    EXPECT_EQ(second.id, "s2");
    EXPECT_TRUE(second.is_resubmission);
    EXPECT_FALSE(second.resubmission_requested);
    EXPECT_EQ(second.status, "graded");
    EXPECT_EQ((*full->data)[2].exam_title, "T");
}

TEST(ApiEnvelope, RefusesWhatDoesNotRead) {
    const std::pair<const char*, const char*> cases[] = {
        {R"({"message": "hi"})", "missing field `success`"},
        {R"({"success": true, "success": false})", "duplicate field `success`"},
        {R"({"success": "yes"})", "invalid type"},
        {R"({"success": true, "data": {}})", "invalid type"},
        {R"({"success": true, "data": [{"id": "s1"}]})", "missing field `exam_id`"},
        {R"({"success": true, "data": [{"id": 5, "exam_id": "e"}]})", "invalid type"},
        {"[true, null]", "invalid length 2"},
        {"<html>", "Invalid JSON"},
        {R"({"success": true} x)", "Invalid JSON"},
    };
    const std::string deep = R"({"success": true, "message": )" + std::string(100000, '[') + std::string(100000, ']') + "}";
    const auto too_deep = read_api_success_response(deep);
    ASSERT_FALSE(too_deep);
    EXPECT_EQ(too_deep.error(), "Invalid JSON: nested deeper than 512 levels");
    for (const auto& [body, error] : cases) {
        SCOPED_TRACE(body);
        const auto envelope = read_api_success_response(body);
        ASSERT_FALSE(envelope);
        EXPECT_NE(envelope.error().find(error), std::string::npos) << envelope.error();
    }
}

}  // namespace
