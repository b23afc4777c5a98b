// The account-service commands against a fake backend, as the page calls them: one table row per
// command with its arguments and what the backend must receive, then the failure texts.
#include "handlers/api/account_services.h"

#include <thread>

#include "handlers/api/service_settings.h"
#include "kit/fake_backend.h"

namespace {

using testkit::BackendTest;
using testkit::header_of;
using testkit::Reply;

using AccountServicesTest = BackendTest;

struct ServiceCase {
    const char* command;
    core::Json args;
    const char* method;
    const char* target;  // as sent, percent-encoding kept
    std::optional<std::string> body;
};

const std::vector<ServiceCase>& service_cases() {
    static const std::vector<ServiceCase> cases = {
        {"get_user_profile_secure", {{"licenseKey", "K"}}, "POST", "/license/user-profile", "{}"},
        {"get_openrouter_key_secure", {{"licenseKey", "K"}, {"userEmail", "ann@school.org"}}, "POST",
         "/api/openrouter/key/ann%40school.org", {}},
        {"get_openrouter_usage_secure", {{"licenseKey", "K"}, {"userEmail", "ann@school.org"}}, "GET",
         "/api/openrouter/usage/ann%40school.org", {}},
        {"log_image_usage_secure",
         {{"licenseKey", "K"}, {"userEmail", "a b@x"}, {"usageData", R"({"endpoint":"img","tokens_used":3})"}},
         "POST", "/api/openrouter/usage/a%20b%40x", R"({"endpoint":"img","tokens_used":3})"},
        {"validate_coupon_secure", {{"licenseKey", "K"}, {"couponCode", "A/B?C"}}, "GET",
         "/api/coupons/validate/A%2FB%3FC", {}},
        {"redeem_coupon_secure", {{"licenseKey", "K"}, {"userEmail", "ann@school.org"}, {"couponCode", "SPRING"}},
         "POST", "/api/coupons/redeem/ann%40school.org", R"({"coupon_code":"SPRING"})"},
        {"check_credit_balance_secure", {{"licenseKey", "K"}, {"userEmail", "ann@school.org"}}, "GET",
         "/api/coupons/check-balance/ann%40school.org", {}},
        {"get_guardians_secure", {{"licenseKey", "K"}}, "GET", "/api/guardians", {}},
        {"get_guardians_by_student_secure", {{"licenseKey", "K"}, {"studentId", "st 1"}}, "GET",
         "/api/guardians/by-student/st%201", {}},
        {"add_guardian_secure", {{"licenseKey", "K"}, {"guardianData", R"({"guardian_email":"g@x"})"}}, "POST",
         "/api/guardians", R"({"guardian_email":"g@x"})"},
        {"update_guardian_secure",
         {{"licenseKey", "K"}, {"guardianId", "g/1"}, {"guardianData", R"({"guardian_name":"G"})"}}, "PUT",
         "/api/guardians/g%2F1", R"({"guardian_name":"G"})"},
        {"delete_guardian_secure", {{"licenseKey", "K"}, {"guardianId", "g1"}}, "DELETE", "/api/guardians/g1", {}},
    };
    return cases;
}

// The decoded path the fake server routes by.
std::string decoded_path(const std::string& target) {
    std::string out;
    for (std::size_t i = 0; i < target.size(); ++i) {
        if (target[i] == '%' && i + 2 < target.size()) {
            out.push_back(static_cast<char>(std::stoi(target.substr(i + 1, 2), nullptr, 16)));
            i += 2;
        } else {
            out.push_back(target[i]);
        }
    }
    return out;
}

TEST_F(AccountServicesTest, SendsEachCommandToItsRouteWithTheAccountKey) {
    for (const ServiceCase& c : service_cases()) {
        SCOPED_TRACE(c.command);
        backend_.clear();
        // An envelope that says success false still reaches the page as a result, unread.
        const std::string reply_text = R"({"success":false,"message":"later","data":{"x" : 1}})";
        backend_.on(c.method, decoded_path(c.target), Reply{200, reply_text});
        const auto answer = app_.invoke(c.command, c.args);
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_EQ(*answer, core::Json(reply_text));
        const testkit::RecordedRequest sent = only_request();
        EXPECT_EQ(sent.method, c.method);
        EXPECT_EQ(sent.target, c.target);
        EXPECT_EQ(header_of(sent, "authorization"), "License K");
        EXPECT_EQ(header_of(sent, "x-device-fingerprint"), std::nullopt);
        EXPECT_EQ(header_of(sent, "x-app-id"), "dozezaviv");
        EXPECT_EQ(header_of(sent, "content-type"), "application/json");
        if (c.body) {
            EXPECT_EQ(sent.body, *c.body);
        }
    }
}

TEST_F(AccountServicesTest, SendsTheOpenRouterKeyRequestsDeviceAndAppWhenGiven) {
    backend_.on("POST", "/api/openrouter/key/ann@school.org", Reply{200, "{}"});
    const auto answer = app_.invoke("get_openrouter_key_secure", {{"licenseKey", "K"},
                                                                  {"userEmail", "ann@school.org"},
                                                                  {"deviceFingerprint", "duzive-mac-1"},
                                                                  {"appId", "web"}});
    ASSERT_TRUE(answer) << answer.error();
    const testkit::RecordedRequest sent = only_request();
    EXPECT_EQ(header_of(sent, "x-device-fingerprint"), "duzive-mac-1");
    EXPECT_EQ(header_of(sent, "x-app-id"), "web");
}

TEST_F(AccountServicesTest, FailsWithTheCommandsTextAndTheBackendsExplanation) {
    backend_.on("GET", "/api/guardians", Reply{500, "E"});
    backend_.on("POST", "/api/guardians", Reply{401, R"({"message":"no"})"});
    backend_.on("POST", "/license/user-profile", Reply{403, "denied", "text/plain"});
    backend_.on("DELETE", "/api/guardians/g1", Reply{404, ""});
    const std::pair<std::pair<const char*, core::Json>, std::string> cases[] = {
        {{"get_guardians_secure", {{"licenseKey", "K"}}}, "Failed to get guardians: E (Status: 500)"},
        {{"add_guardian_secure", {{"licenseKey", "K"}, {"guardianData", "{}"}}},
         R"(Failed to add guardian: {"message":"no"})"},
        {{"get_user_profile_secure", {{"licenseKey", "K"}}}, "Failed to get user profile: denied (Status: 403)"},
        {{"delete_guardian_secure", {{"licenseKey", "K"}, {"guardianId", "g1"}}}, "Failed to delete guardian: "},
    };
    for (const auto& [call, text] : cases) {
        SCOPED_TRACE(call.first);
        const auto answer = app_.invoke(call.first, call.second);
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), text);
    }
}

TEST_F(AccountServicesTest, RefusesBadArgumentsBeforeSendingAnything) {
    const std::pair<std::pair<const char*, core::Json>, std::string> cases[] = {
        {{"get_guardians_secure", core::Json::object()},
         "invalid args `licenseKey` for command `get_guardians_secure`: command get_guardians_secure missing required "
         "key licenseKey"},
        {{"validate_coupon_secure", {{"licenseKey", "K"}, {"couponCode", 5}}},
         "invalid args `couponCode` for command `validate_coupon_secure`: invalid type: integer `5`, expected a "
         "string"},
        // Values that would address the collection itself or climb out of the route.
        {{"delete_guardian_secure", {{"licenseKey", "K"}, {"guardianId", ""}}},
         R"(Failed to delete guardian: invalid guardianId "")"},
        {{"delete_guardian_secure", {{"licenseKey", "K"}, {"guardianId", ".."}}},
         R"(Failed to delete guardian: invalid guardianId "..")"},
        {{"validate_coupon_secure", {{"licenseKey", "K"}, {"couponCode", "."}}},
         R"(Failed to validate coupon: invalid couponCode ".")"},
    };
    for (const auto& [call, text] : cases) {
        SCOPED_TRACE(call.second.dump());
        const auto answer = app_.invoke(call.first, call.second);
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), text);
    }
    EXPECT_TRUE(backend_.requests().empty());
}

TEST_F(AccountServicesTest, CallsAtOnceEachGetTheirOwnAnswer) {
    backend_.on("GET", "/api/guardians", [](const testkit::RecordedRequest& request) {
        return Reply{200, "for " + testkit::header_of(request, "authorization").value_or("nobody"), "text/plain"};
    });
    constexpr int kCalls = 8;
    std::vector<core::Result<core::Json>> answers(kCalls);
    std::vector<std::thread> callers;
    for (int i = 0; i < kCalls; ++i) {
        callers.emplace_back([&, i] {
            answers[i] = app_.invoke("get_guardians_secure", {{"licenseKey", "K" + std::to_string(i)}});
        });
    }
    for (std::thread& caller : callers) caller.join();
    for (int i = 0; i < kCalls; ++i) {
        ASSERT_TRUE(answers[i]) << answers[i].error();
        EXPECT_EQ(*answers[i], core::Json("for License K" + std::to_string(i)));
    }
    EXPECT_EQ(backend_.requests().size(), static_cast<std::size_t>(kCalls));
}

TEST_F(AccountServicesTest, PassesTransportFailuresOnUnchanged) {
    testkit::ScopedEnv dead(std::string(handlers::api::kBackendUrlVariable),
                            "http://127.0.0.1:" + std::to_string(testkit::closed_port()));
    const auto answer = app_.invoke("get_guardians_secure", {{"licenseKey", "K"}});
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().starts_with("Failed to send request: ")) << answer.error();
}

}  // namespace
