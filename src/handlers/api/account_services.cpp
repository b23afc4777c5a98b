// The account-service commands, each one row of route, method, body and failure prefix over
// secure_api_request.
#include "handlers/api/account_services.h"

#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/json.h"
#include "core/text.h"
#include "handlers/api/secure_api.h"

namespace handlers::api {
namespace {

// The fixed part of a command. The views must refer to text that outlives the row; the rows below
// use string literals.
struct Service {
    std::string_view method;
    std::string_view route;
    std::string_view failure_prefix;
    // When set, the HTTP status is added to the failure text: body "no" with status 500 for
    // kGuardians gives "Failed to get guardians: no (Status: 500)".
    bool status_in_failure = false;
    std::string_view value_key{};  // the argument that names the route value
};

// The part that varies per call. An unset member is passed on as absent, which differs from an
// empty string. Callers use designated initializers, which must follow the order of declaration,
// so reordering the members breaks them.
struct Call {
    std::optional<std::string> route_value{};  // percent-encoded and appended to the route
    std::optional<std::string> body{};
    std::optional<std::string> device_fingerprint{};
    std::optional<std::string> app_id{};
};

// Builds the endpoint, sends the request and turns the reply into a result. There are three kinds
// of failure: a route value refused before sending, a request that yields no reply, and a reply
// that reports no success.
core::Result<std::string> call_service(const Service& service, const std::string& license_key, Call call) {
    std::string endpoint(service.route);
    if (call.route_value) {
        // An empty value would address the collection itself, and "." or ".." would climb out of
        // the route once the address is normalised: refuse them before anything is sent.
        const std::string& value = *call.route_value;
        // Only these exact values are refused; "..." passes. An empty coupon code gives: Failed to
        // validate coupon: invalid couponCode "".
        if (value.empty() || value == "." || value == "..") {
            return core::fail(std::string(service.failure_prefix) + "invalid " + std::string(service.value_key) +
                              " \"" + value + "\"");
        }
        // No slash is added in between, so a route that takes a value must end in "/" itself.
        endpoint += core::percent_encode(value);
    }
    core::Result<ApiReply> reply = secure_api_request(endpoint, std::string(service.method), call.body, license_key,
                                                      call.device_fingerprint, call.app_id);
    // Without a reply there is no body or status to report, so the error goes up as it is, without
    // the row's prefix.
    if (!reply) return core::fail(std::move(reply.error()));
    // The body is returned as raw text; whether it is valid JSON is not looked at.
    if (reply->success) return std::move(reply->body);
    std::string text = std::string(service.failure_prefix) + reply->body;
    if (service.status_in_failure) text += " (Status: " + std::to_string(reply->status) + ")";
    return core::fail(std::move(text));
}

// method, route, failure prefix, status in the failure text, the argument that names the route value
constexpr Service kUserProfile{
    "POST", "/license/user-profile", "Failed to get user profile: ", true};
// Uses POST although its command sends no body: the email is in the route, and the device
// fingerprint and app id go along separately.
constexpr Service kOpenRouterKey{
    "POST", "/api/openrouter/key/", "Failed to get OpenRouter key: ", false, "userEmail"};
constexpr Service kOpenRouterUsage{
    "GET", "/api/openrouter/usage/", "Failed to get OpenRouter usage: ", false, "userEmail"};
// Shares its route with kOpenRouterUsage; only the method tells reading usage from logging it.
constexpr Service kLogImageUsage{
    "POST", "/api/openrouter/usage/", "Failed to log image usage: ", false, "userEmail"};
// Its route value is the coupon code, while the other two coupon rows put the user's email there.
constexpr Service kValidateCoupon{
    "GET", "/api/coupons/validate/", "Failed to validate coupon: ", false, "couponCode"};
constexpr Service kRedeemCoupon{
    "POST", "/api/coupons/redeem/", "Failed to redeem coupon: ", false, "userEmail"};
constexpr Service kCreditBalance{
    "GET", "/api/coupons/check-balance/", "Failed to check credit balance: ", false, "userEmail"};
// No trailing slash and no value key, because this row addresses the whole collection.
// kAddGuardian uses the same route with POST.
constexpr Service kGuardians{
    "GET", "/api/guardians", "Failed to get guardians: ", true};
constexpr Service kGuardiansByStudent{
    "GET", "/api/guardians/by-student/", "Failed to get guardians for student: ", false, "studentId"};
constexpr Service kAddGuardian{
    "POST", "/api/guardians", "Failed to add guardian: "};
// The trailing slash is needed here, as the guardian's id is appended directly; the delete row
// relies on the same.
constexpr Service kUpdateGuardian{
    "PUT", "/api/guardians/", "Failed to update guardian: ", false, "guardianId"};
constexpr Service kDeleteGuardian{
    "DELETE", "/api/guardians/", "Failed to delete guardian: ", false, "guardianId"};

}  // namespace

// Sends an empty JSON object as the body. Leaving the member unset would pass no body at all.
core::Result<std::string> get_user_profile_secure(const std::string& license_key) {
    return call_service(kUserProfile, license_key, {.body = "{}"});
}

// The only command here that forwards a device fingerprint and an app id. Either may be absent and
// is then passed on as absent.
core::Result<std::string> get_openrouter_key_secure(const std::string& license_key, const std::string& user_email,
                                                    const std::optional<std::string>& device_fingerprint,
                                                    const std::optional<std::string>& app_id) {
    return call_service(kOpenRouterKey, license_key,
                        {.route_value = user_email, .device_fingerprint = device_fingerprint, .app_id = app_id});
}

core::Result<std::string> get_openrouter_usage_secure(const std::string& license_key, const std::string& user_email) {
    return call_service(kOpenRouterUsage, license_key, {.route_value = user_email});
}

// usage_data becomes the request body unchanged, so the caller must supply it already serialised.
core::Result<std::string> log_image_usage_secure(const std::string& license_key, const std::string& user_email,
                                                 const std::string& usage_data) {
    return call_service(kLogImageUsage, license_key, {.route_value = user_email, .body = usage_data});
}

// No email takes part: the request carries just the license key and the code in the route.
core::Result<std::string> validate_coupon_secure(const std::string& license_key, const std::string& coupon_code) {
    return call_service(kValidateCoupon, license_key, {.route_value = coupon_code});
}

// The two values travel differently: the email goes into the route and the code into a JSON body.
// Building the body as a JSON object escapes special characters, so a code A"1 is sent as
// {"coupon_code":"A\"1"}.
core::Result<std::string> redeem_coupon_secure(const std::string& license_key, const std::string& user_email,
                                               const std::string& coupon_code) {
    core::Json body = core::Json::object();
    body["coupon_code"] = coupon_code;
    return call_service(kRedeemCoupon, license_key, {.route_value = user_email, .body = body.dump()});
}

core::Result<std::string> check_credit_balance_secure(const std::string& license_key, const std::string& user_email) {
    return call_service(kCreditBalance, license_key, {.route_value = user_email});
}

// The empty braces leave every member unset, so call_service skips the route value check and uses
// the route as it stands.
core::Result<std::string> get_guardians_secure(const std::string& license_key) {
    return call_service(kGuardians, license_key, {});
}

core::Result<std::string> get_guardians_by_student_secure(const std::string& license_key,
                                                          const std::string& student_id) {
    return call_service(kGuardiansByStudent, license_key, {.route_value = student_id});
}

core::Result<std::string> add_guardian_secure(const std::string& license_key, const std::string& guardian_data) {
    return call_service(kAddGuardian, license_key, {.body = guardian_data});
}

// The id in the route selects the guardian, and guardian_data is sent as given; an id inside that
// text is not compared with the route.
core::Result<std::string> update_guardian_secure(const std::string& license_key, const std::string& guardian_id,
                                                 const std::string& guardian_data) {
    return call_service(kUpdateGuardian, license_key, {.route_value = guardian_id, .body = guardian_data});
}

// An empty guardian_id is refused by call_service, so a DELETE never goes out to the bare
// "/api/guardians/" route.
core::Result<std::string> delete_guardian_secure(const std::string& license_key, const std::string& guardian_id) {
    return call_service(kDeleteGuardian, license_key, {.route_value = guardian_id});
}

}  // namespace handlers::api
