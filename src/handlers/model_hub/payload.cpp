/*
 * Turns progress records into JSON and sends them to the windows through the app's shell;
 * emit_payload uses the event name as given, so a name built from a caller's id has to go through
 * sanitize_event_name first.
 */
#include "handlers/model_hub/payload.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <nlohmann/json.hpp>

#include "platform/shell.h"

namespace handlers::model_hub {

core::Json payload_json(const Payload& payload) {
    core::Json out = core::Json::object();
    out["message"] = payload.message;
    out["status"] = payload.status;
    out["event"] = payload.event;
    out["download_url"] = payload.download_url ? core::Json(*payload.download_url) : core::Json(nullptr);
    return out;
}

std::string sanitize_event_name(std::string_view text) {
    std::string out;
    const auto length = static_cast<int32_t>(text.size());
    int32_t offset = 0;
    while (offset < length) {
        const int32_t start = offset;
        UChar32 c = 0;
        U8_NEXT(text.data(), offset, length, c);
        // U8_NEXT moves `offset` past the character and sets `c` negative for an ill-formed
        // sequence. Kept characters are copied as their original bytes: "a b.c" becomes "a_b_c".
        const bool kept = c >= 0 && (u_isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_');
        if (kept) {
            out.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(offset - start)));
        } else {
            out.push_back('_');
        }
    }
    return out;
}

void emit_payload(const platform::AppHandle& app, std::string_view event, const Payload& payload) {
    app.shell().emit(event, payload_json(payload));
}

}  // namespace handlers::model_hub
