// Serialising replies for the page (see command_message.h).
#include "platform/command_message.h"

namespace platform {
namespace {

// nlohmann's messages start with "[json.exception.type_error.316] "; the page gets the rest.
std::string serialiser_message(const nlohmann::json::exception& e) {
    std::string_view text = e.what();
    if (const size_t tag_end = text.find("] "); text.starts_with("[json.exception.") && tag_end != std::string_view::npos) {
        text.remove_prefix(tag_end + 2);
    }
    return std::string(text);
}

}  // namespace

void Reply::send(ReplyValue value) {
    if (!sink_) return;
    Sink sink = std::move(sink_);
    sink_ = nullptr;
    sink(std::move(value));
}

void Reply::resolve(const core::Json& value) {
    if (!sink_) return;
    std::string text;
    try {
        text = value.dump();
    } catch (const nlohmann::json::exception& e) {
        reject(serialiser_message(e));
        return;
    }
    send(ReplyValue{true, std::move(text)});
}

void Reply::reject(std::string_view text) {
    // A text that is not valid UTF-8 still reaches the page, with the bad bytes replaced.
    send(ReplyValue{false, core::Json(text).dump(-1, ' ', false, core::Json::error_handler_t::replace)});
}

}  // namespace platform
