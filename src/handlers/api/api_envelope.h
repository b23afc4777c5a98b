// The envelope the backend answers in, `ApiSuccessResponse` {success, data, message}, and its
// reader bound to one payload: a list of the backend's exam `Submission` records, which the
// notification poll reads.
//
// Both records are read strictly: a member given twice is refused, unknown members are ignored,
// and an array of the members' values in declaration order is accepted in place of the object.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "net/http_types.h"

namespace handlers::api {

// One exam submission as the backend reports it. Absent or null flags read as false.
struct Submission {
    std::string id;
    std::string exam_id;
    std::optional<std::string> exam_title;
    std::optional<std::string> submitted_at;
    std::optional<std::string> updated_at;
    std::optional<std::string> graded_at;
    bool is_resubmission = false;
    bool resubmission_requested = false;
    std::optional<std::string> status;
};

struct ApiSuccessResponse {
    bool success = false;
    std::optional<std::vector<Submission>> data;  // null or absent: none
    std::optional<std::string> message;           // null or absent: none
};

// Decodes a whole body text; errors are the JSON reader's texts ("missing field `success`",
// "duplicate field `data`", "invalid type: ...", "Invalid JSON at line ...").
core::Result<ApiSuccessResponse> read_api_success_response(std::string_view body);

// The body of a received reply decoded as the envelope, whatever its status.
core::Result<ApiSuccessResponse> deserialize_api_success_response(const net::Response& response);

}  // namespace handlers::api
