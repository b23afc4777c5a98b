// The spreadsheet sidecar's line protocol (see gridpilot_protocol.h).
#include "handlers/gridpilot/gridpilot_protocol.h"

#include <exception>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/uuid.h"

namespace handlers::gridpilot {
namespace {

std::string_view trim(std::string_view text) {
    constexpr std::string_view kBlank = " \t\r\n\f\v";
    const size_t first = text.find_first_not_of(kBlank);
    if (first == std::string_view::npos) return {};
    const size_t last = text.find_last_not_of(kBlank);
    return text.substr(first, last - first + 1);
}

}  // namespace

core::Result<RequestLine> make_request_line(const core::Json& request) {
    RequestLine out;
    const bool has_own_id = request.is_object() && request.contains("requestId") && request["requestId"].is_string();
    out.request_id = has_own_id ? request["requestId"].get<std::string>() : core::uuid_v4();
    try {
        if (request.is_object()) {
            core::Json stamped = request;
            stamped["version"] = kProtocolVersion;
            stamped["requestId"] = out.request_id;
            out.line = stamped.dump();
        } else {
            out.line = request.dump();
        }
    } catch (const std::exception& error) {
        return core::fail(error.what());
    }
    out.line.push_back('\n');
    return out;
}

core::Result<core::Json> read_reply_line(std::string_view line, std::string_view request_id) {
    core::Result<core::Json> reply = core::parse_json(trim(line));
    if (!reply) return core::fail("gridpilot sent invalid JSON: " + reply.error());
    if (reply->is_object()) {
        const auto id = reply->find("requestId");
        if (id != reply->end() && id->is_string() && id->get_ref<const std::string&>() != request_id) {
            return core::fail(fmt::format("gridpilot reply out of order (wanted {}, got {})", request_id,
                                          id->get_ref<const std::string&>()));
        }
    }
    return reply;
}

}  // namespace handlers::gridpilot
