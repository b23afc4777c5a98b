// Reading the backend's reply envelope and its submission records.
#include "handlers/api/api_envelope.h"

#include <array>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/json_args.h"
#include "net/body_text.h"

namespace handlers::api {
namespace {

constexpr std::array<std::string_view, 9> kSubmissionOrder = {
    "id",        "exam_id",         "exam_title",             "submitted_at", "updated_at",
    "graded_at", "is_resubmission", "resubmission_requested", "status"};
constexpr std::array<std::string_view, 3> kEnvelopeOrder = {"success", "data", "message"};

// An array of exactly the members' values becomes the object they spell; anything else stays.
template <std::size_t N>
core::Result<core::Json> as_object(const core::Json& json, const std::array<std::string_view, N>& order,
                                   std::string_view record) {
    if (!json.is_array()) return json;
    if (json.size() != N) {
        return core::fail(
            fmt::format("invalid length {}, expected struct {} with {} elements", json.size(), record, N));
    }
    core::Json object = core::Json::object();
    for (std::size_t i = 0; i < N; ++i) object[std::string(order[i])] = json[i];
    return object;
}

}  // namespace

core::Result<Submission> Submission::from_json(const core::Json& json) {
    core::Result<core::Json> object = as_object(json, kSubmissionOrder, "Submission");
    if (!object) return core::fail(object.error());
    core::RecordReader reader(*object, "Submission");
    Submission out;
    std::optional<bool> is_resubmission;
    std::optional<bool> resubmission_requested;
    reader.field("id", out.id)
        .field("exam_id", out.exam_id)
        .field("exam_title", out.exam_title)
        .field("submitted_at", out.submitted_at)
        .field("updated_at", out.updated_at)
        .field("graded_at", out.graded_at)
        .field("is_resubmission", is_resubmission)
        .field("resubmission_requested", resubmission_requested)
        .field("status", out.status);
    out.is_resubmission = is_resubmission.value_or(false);
    out.resubmission_requested = resubmission_requested.value_or(false);
    return reader.finish(std::move(out));
}

core::Result<ApiSuccessResponse> ApiSuccessResponse::from_json(const core::Json& json) {
    core::Result<core::Json> object = as_object(json, kEnvelopeOrder, "ApiSuccessResponse");
    if (!object) return core::fail(object.error());
    core::RecordReader reader(*object, "ApiSuccessResponse");
    ApiSuccessResponse out;
    reader.field("success", out.success).field("data", out.data).field("message", out.message);
    return reader.finish(std::move(out));
}

core::Result<ApiSuccessResponse> read_api_success_response(std::string_view body) {
    const core::Result<core::Json> json = core::parse_json_strict(body);
    if (!json) return core::fail(json.error());
    return ApiSuccessResponse::from_json(*json);
}

core::Result<ApiSuccessResponse> deserialize_api_success_response(const net::Response& response) {
    return read_api_success_response(net::body_text(response));
}

}  // namespace handlers::api
