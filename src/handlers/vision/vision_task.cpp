#include "handlers/vision/vision_task.h"

#include <iostream>
#include <system_error>

#include "core/base64.h"
#include "core/unicode_case.h"
#include "core/whole_file.h"
#include "handlers/model_hub/payload.h"
#include "handlers/ollama/ollama_config.h"
#include "handlers/vision/background_removal.h"
#include "handlers/vision/text_detection.h"
#include "net/http_client.h"

namespace fs = std::filesystem;

namespace handlers::vision {

namespace {

constexpr std::string_view kVisionEvent = "generate_vision_text_local";
constexpr std::string_view kTextEvent = "generate_text_local";

void send(const platform::AppHandle& app, const std::string& id, const std::string& message, const char* status,
          std::string_view event = kVisionEvent) {
    model_hub::emit_payload(app, id, {message, status, std::string(event)});
}

core::Result<std::string> describe(const std::string& model, const std::string& prompt, const std::string& image_url,
                                   int32_t max_tokens, const std::string& id, const platform::AppHandle& app) {
    send(app, id, "Analyzing image with Vision AI...", "PROCESSING");
    const std::string target = ollama::ollama_base_url(app) + "/api/generate";
    auto data = app.data_dir();
    if (!data) return std::unexpected(std::string("Failed to get app data directory"));
    auto image = resolve_image_path(*data, image_url, false);
    if (!image) return std::unexpected(image.error());
    auto bytes = core::read_whole_file(*image);
    if (!bytes) return std::unexpected("Failed to read image: " + bytes.error());
    net::Request request{.method = net::Method::post, .url = target};
    request.headers.push_back({"Content-Type", "application/json"});
    request.body = description_request(model, prompt, *bytes, max_tokens).dump();
    auto reply = net::send(request);
    if (!reply) return std::unexpected("Failed to send request to Ollama: " + reply.error().cause);
    if (!reply->head.success()) return std::unexpected("Ollama API error: " + reply->body);
    auto json = core::parse_json(reply->body);
    if (!json) return std::unexpected("Failed to parse Ollama response: " + json.error());
    std::string answer = "No response from Ollama";
    if (json->is_object() && json->contains("response") && (*json)["response"].is_string()) {
        answer = (*json)["response"].get<std::string>();
    }
    send(app, id, answer, "COMPLETED");
    return answer;
}

core::Result<std::string> run_vision_task(const std::string& prompt, const std::string& image_url,
                                          const std::string& id, const std::string& model, int32_t max_tokens,
                                          const platform::AppHandle& app) {
    switch (vision_task_kind(prompt)) {
        case VisionTaskKind::TextExtraction: {
            send(app, id, "Starting text extraction...", "STARTING", kTextEvent);
            auto text = extract_image_text(image_url, app);
            if (!text) {
                send(app, id, text.error(), "ERROR", kTextEvent);
                return text;
            }
            send(app, id, *text, "CREATE_RICH_TEXT", kTextEvent);
            return text;
        }
        case VisionTaskKind::BackgroundRemoval:
            return remove_image_background(image_url, id, app);
        case VisionTaskKind::Description:
            break;
    }
    return describe(model, prompt, image_url, max_tokens, id, app);
}

}  // namespace

VisionTaskKind vision_task_kind(std::string_view prompt) {
    const std::string lower = core::unicode_lowercase(prompt);
    if (lower.find("extract text") != std::string::npos) return VisionTaskKind::TextExtraction;
    if (lower.find("remove background") != std::string::npos) return VisionTaskKind::BackgroundRemoval;
    return VisionTaskKind::Description;
}

core::Json description_request(const std::string& model, const std::string& prompt, std::string_view image_bytes,
                               int32_t max_tokens) {
    core::Json body = core::Json::object();
    body["model"] = model;
    body["prompt"] = prompt;
    body["images"] = core::Json::array({core::base64_encode(image_bytes)});
    body["stream"] = false;
    body["options"] = {{"num_predict", max_tokens}, {"temperature", 0.7}};
    return body;
}

core::Result<std::string> generate_vision_text_local(std::string prompt, std::string localPath, bool /*isGpu*/,
                                                     std::string id, std::string /*stopParam*/, int32_t maxTokens,
                                                     std::string imageUrl, platform::AppHandle app) {
    send(app, id, "Starting vision text generation", "STARTING");
    auto data = app.data_dir();
    if (!data) {
        const std::string error = "Failed to resolve app data directory";
        send(app, id, error, "ERROR");
        return std::unexpected(error);
    }
    const fs::path designation = *data / "user" / "resources" / "model" / localPath;
    std::cout << "local_path: " << designation.string() << std::endl;
    // An Ollama server names its models by name and tag: the designation's last component.
    const std::string model = designation.filename().string();
    auto result = run_vision_task(prompt, imageUrl, id, model, maxTokens, app);
    if (!result) {
        send(app, id, result.error(), "ERROR");
        return result;
    }
    send(app, id, *result, "GENERATING_TEXT");
    send(app, id, *result, "FINISHED_TEXT");
    return result;
}

}  // namespace handlers::vision
