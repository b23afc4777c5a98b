// Reading the backend's reply envelope and its submission records.
#include "handlers/api/api_envelope.h"

#include <nlohmann/json.hpp>

#include "core/json_record.h"
#include "net/body_text.h"

namespace handlers::api {

// Both records also read as an array of every member's value in table order.
constexpr core::RecordForm kEnvelopeForm{.array_form = true};

constexpr auto json_fields(core::RecordTag<Submission>) {
    using S = Submission;
    return core::json_table(
        "Submission", kEnvelopeForm, core::json_field("id", &S::id), core::json_field("exam_id", &S::exam_id),
        core::json_field("exam_title", &S::exam_title), core::json_field("submitted_at", &S::submitted_at),
        core::json_field("updated_at", &S::updated_at), core::json_field("graded_at", &S::graded_at),
        core::json_field("is_resubmission", &S::is_resubmission, core::kKeepWhenAbsent),
        core::json_field("resubmission_requested", &S::resubmission_requested, core::kKeepWhenAbsent),
        core::json_field("status", &S::status));
}

constexpr auto json_fields(core::RecordTag<ApiSuccessResponse>) {
    using E = ApiSuccessResponse;
    return core::json_table("ApiSuccessResponse", kEnvelopeForm, core::json_field("success", &E::success),
                            core::json_field("data", &E::data), core::json_field("message", &E::message));
}

core::Result<ApiSuccessResponse> read_api_success_response(std::string_view body) {
    return core::parse_record<ApiSuccessResponse>(body);
}

core::Result<ApiSuccessResponse> deserialize_api_success_response(const net::Response& response) {
    return read_api_success_response(net::body_text(response));
}

}  // namespace handlers::api
