// The fake image providers: routes scripted on a FakeHttpServer, answering in each provider's shapes.
#include "fakes/image_fakes.h"

#include <utility>

namespace testkit {
namespace {

Reply json_reply(int status, const core::Json& body) {
    Reply reply;
    reply.status = status;
    reply.body = body.dump();
    // A kept-alive connection to the fake server answers later requests late; close each one.
    reply.headers.push_back({"Connection", "close"});
    return reply;
}

std::string header(const RecordedRequest& request, const char* name) {
    const auto found = request.headers.find(name);
    return found == request.headers.end() ? std::string() : found->second;
}

std::string query(const RecordedRequest& request, const char* name) {
    const auto found = request.query.find(name);
    return found == request.query.end() ? std::string() : found->second;
}

}  // namespace

core::Json FakeImageProvider::default_models(ImageWire wire) {
    switch (wire) {
        case ImageWire::openai:
            return core::Json::parse(R"([
                {"id": "gpt-image-1", "object": "model", "owned_by": "system"},
                {"id": "dall-e-3", "object": "model"},
                {"id": "gpt-4o-mini", "object": "model"},
                {"id": "gpt-image-1-mini", "object": "model"}])");
        case ImageWire::gemini:
            return core::Json::parse(R"([
                {"name": "models/gemini-2.5-flash-image", "displayName": "Nano Banana",
                 "description": "Fast image generation and editing."},
                {"name": "models/gemini-2.5-flash", "displayName": "Gemini 2.5 Flash"},
                {"name": "imagen-fake-image-model"},
                {"name": "models/Imagen-Fake"}])");
        case ImageWire::openrouter:
            return core::Json::parse(R"([
                {"id": "google/gemini-2.5-flash-image", "name": "Google: Nano Banana",
                 "description": "Generates and edits images.",
                 "architecture": {"input_modalities": ["text", "image"], "output_modalities": ["image", "text"]}},
                {"id": "fake/text-to-image-only", "architecture": {"input_modalities": ["text"]}}])");
        case ImageWire::fal:
        case ImageWire::bfl: return core::Json::array();
    }
    return core::Json::array();
}

core::Json FakeImageProvider::default_fal_items(const std::string& category) {
    if (category == "text-to-image") {
        return core::Json::parse(R"([
            {"id": "fal-ai/flux/dev", "title": "FLUX.1 [dev]", "shortDescription": "Text to image."},
            {"id": "fal-ai/nano-banana", "title": "Nano Banana", "category": "text-to-image"}])");
    }
    return core::Json::parse(R"([
        {"id": "fal-ai/nano-banana", "title": "Nano Banana Edit", "shortDescription": "Edits."},
        {"id": "fal-ai/flux-kontext/dev", "title": "FLUX.1 Kontext [dev]"},
        {"title": "no id"}])");
}

FakeImageProvider::FakeImageProvider(ImageWire wire, std::string key)
    : wire_(wire),
      key_(std::move(key)),
      models_(default_models(wire)),
      fal_text_items_(default_fal_items("text-to-image")),
      fal_image_items_(default_fal_items("image-to-image")) {
    const auto handler = [this](const RecordedRequest& request) { return listing(request); };
    switch (wire_) {
        case ImageWire::openai: server_.on("GET", "/v1/models", handler); break;
        case ImageWire::gemini: server_.on("GET", "/v1beta/models", handler); break;
        case ImageWire::openrouter: server_.on("GET", "/api/v1/models", handler); break;
        case ImageWire::fal: server_.on("GET", "/api/models", handler); break;
        case ImageWire::bfl: server_.on("GET", "/v1/get_result", handler); break;
    }
}

std::string FakeImageProvider::base_url() const {
    switch (wire_) {
        case ImageWire::openai:
        case ImageWire::bfl: return server_.base_url() + "/v1";
        case ImageWire::gemini: return server_.base_url() + "/v1beta";
        case ImageWire::openrouter: return server_.base_url() + "/api/v1";
        case ImageWire::fal: return server_.base_url();
    }
    return server_.base_url();
}

void FakeImageProvider::set_models(core::Json entries) {
    std::lock_guard lock(mutex_);
    models_ = std::move(entries);
}

void FakeImageProvider::set_fal_items(const std::string& category, core::Json items) {
    std::lock_guard lock(mutex_);
    (category == "text-to-image" ? fal_text_items_ : fal_image_items_) = std::move(items);
}

void FakeImageProvider::answer_listing(int status, std::string body, std::string content_type) {
    std::lock_guard lock(mutex_);
    forced_ = Reply{status, std::move(body), std::move(content_type), {{"Connection", "close"}}};
}

std::string FakeImageProvider::presented_key(const RecordedRequest& request) const {
    switch (wire_) {
        case ImageWire::openai:
        case ImageWire::openrouter: {
            const std::string auth = header(request, "authorization");
            return auth.starts_with("Bearer ") ? auth.substr(7) : std::string();
        }
        case ImageWire::gemini: return query(request, "key");
        case ImageWire::fal: return key_;  // the catalogue is public
        case ImageWire::bfl: return header(request, "x-key");
    }
    return {};
}

Reply FakeImageProvider::listing(const RecordedRequest& request) const {
    std::lock_guard lock(mutex_);
    if (forced_.status != 0) return forced_;
    if (presented_key(request) != key_) {
        switch (wire_) {
            case ImageWire::openai:
                return json_reply(401, {{"error", {{"message", "Incorrect API key provided."},
                                                   {"type", "invalid_request_error"}}}});
            case ImageWire::gemini:
                return json_reply(400, {{"error", {{"code", 400},
                                                   {"message", "API key not valid. Please pass a valid API key."},
                                                   {"status", "INVALID_ARGUMENT"}}}});
            case ImageWire::openrouter:
                return json_reply(401, {{"error", {{"message", "No auth credentials found"}, {"code", 401}}}});
            case ImageWire::fal: break;
            case ImageWire::bfl: return json_reply(401, {{"detail", "Not authenticated"}});
        }
    }
    switch (wire_) {
        case ImageWire::openai: return json_reply(200, {{"object", "list"}, {"data", models_}});
        case ImageWire::gemini: return json_reply(200, {{"models", models_}});
        case ImageWire::openrouter:
            if (query(request, "output_modalities") != "image") return json_reply(200, {{"data", core::Json::array()}});
            return json_reply(200, {{"data", models_}});
        case ImageWire::fal: {
            const std::string category = query(request, "categories");
            const core::Json& items = category == "text-to-image"    ? fal_text_items_
                                      : category == "image-to-image" ? fal_image_items_
                                                                     : core::Json::array();
            return json_reply(200, {{"items", items}, {"page", 1}, {"has_more", false}});
        }
        case ImageWire::bfl: return json_reply(404, {{"detail", "Task not found"}});
    }
    return json_reply(500, core::Json::object());
}

}  // namespace testkit
