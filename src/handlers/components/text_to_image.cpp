// The text-to-image request and its event.
#include "handlers/components/text_to_image.h"

#include <utility>

#include <nlohmann/json.hpp>

#include "core/logging.h"
#include "core/runtime.h"
#include "core/settings.h"
#include "net/body_text.h"
#include "net/http_client.h"

namespace handlers::components {
namespace {

// Runs one text-to-image request in the background and emits its outcome as an event. The start
// function checks the event name, takes the settings and spawns a task; the task blocks in the
// payload function until there is a reply or a failure, then emits the result under the caller's
// id. Replies and failures share one outer shape, so there is a single emit.
constexpr std::string_view kLogTarget = "DozezaViv::text_to_image";

// The message of an event that carries no reply of the service.
core::Json error_payload(std::string_view type, std::string_view message) {
    core::Json error = core::Json::object();
    error["error"] = core::Json{{"type", type}, {"message", message}};
    // The inner object is turned into text first, so "message" is a string here just as it is for
    // a service reply. The double braces make an object; single ones would make a two-element
    // array.
    return core::Json{{"message", error.dump()}};
}

// The diagnostic form of the request: the prompt inserted as it stands.
std::string query_line(std::string_view question) {
    const std::string query = "{\"prompt\": " + std::string(question) +
                              ", \"n\": 1, \"size\": \"512x512\", \"response_format\": \"b64_json\"}";
    // Wrapping the line as a JSON string escapes its quotes and line breaks, so it prints as one
    // line; the replace handler substitutes invalid UTF-8, where the default would throw.
    return "query : " + core::Json(query).dump(-1, ' ', false, core::Json::error_handler_t::replace);
}

}  // namespace

TextToImageSettings TextToImageSettings::from_environment() {
    namespace settings = core::settings;
    TextToImageSettings out;
    // The default already in the field serves as the fallback.
    out.base_url = settings::text("DOZEZAVIV_TEXT_TO_IMAGE_URL", out.base_url);
    out.key = settings::text("DOZEZAVIV_TEXT_TO_IMAGE_KEY");
    out.timeout = settings::duration("DOZEZAVIV_TEXT_TO_IMAGE_TIMEOUT_SECS", kDefaultTextToImageTimeout,
                                     std::chrono::seconds(1), std::chrono::seconds(3600));
    return out;
}

// Compares single bytes with ASCII ranges, so an accented letter fails: "image:1/a" passes, "image
// 1" stops at the space.
bool is_event_name(std::string_view name) {
    if (name.empty()) return false;
    for (const char c : name) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                             c == '/' || c == ':' || c == '_';
        if (!allowed) return false;
    }
    return true;
}

core::Json text_to_image_payload(const TextToImageSettings& settings, std::string_view question,
                                 const std::string& json_data) {
    core::print_line(query_line(question));
    // Must come before the request is built, because the header below dereferences the key.
    if (!settings.key || settings.key->empty()) {
        core::log::warn(kLogTarget, "No text-to-image key is set; no request was sent");
        return error_payload("configuration", "The text-to-image service key is not set");
    }
    // The path begins with "/", so trailing slashes are removed from the base: one ending in
    // "/v//" continues as "/v".
    std::string base = settings.base_url;
    while (!base.empty() && base.back() == '/') base.pop_back();

    net::Request request;
    request.method = net::Method::post;
    request.url = base + std::string(kTextToImagePath);
    request.headers = {{"Authorization", "Bearer " + *settings.key}, {"Content-Type", "application/json"}};
    // The service gets the caller's JSON unchanged; `question` appears only in the diagnostic
    // line.
    request.body = json_data;
    request.timeouts.total = settings.timeout;
    net::HttpResult<net::Response> response = net::send(request);
    if (!response) {
        const bool timed_out = response.error().timed_out;
        const std::string message = timed_out ? "The text-to-image service did not answer in time"
                                              : "The text-to-image service could not be reached: " +
                                                    response.error().cause;
        core::log::warn(kLogTarget, message);
        return error_payload(timed_out ? "timeout" : "connection", message);
    }
    std::string body = net::body_text(*response);
    core::print_line("Response body:");
    core::print_line(body);
    return core::Json{{"message", std::move(body)}};
}

void start_text_to_image_request(platform::AppHandle app, std::string id, std::string question, std::string json_data) {
    // Checked before anything is spawned; a refused name could not carry an error event either.
    if (!is_event_name(id)) {
        core::log::warn(kLogTarget, "Refused a text-to-image request whose event name is not valid");
        return;
    }
    TextToImageSettings settings = TextToImageSettings::from_environment();
    // Everything is captured by value, since this function returns while the task may still be
    // waiting.
    app.runtime().spawn_detached([app, id = std::move(id), question = std::move(question),
                                  json_data = std::move(json_data), settings = std::move(settings)] {
        const core::Json payload = text_to_image_payload(settings, question, json_data);
        app.shell().emit(id, payload);
    });
}

}  // namespace handlers::components
