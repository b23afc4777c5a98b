// The fake image providers: routes scripted on a FakeHttpServer, answering in each provider's shapes.
#include "fakes/image_fakes.h"

#include <algorithm>
#include <utility>

#include "core/base64.h"

namespace testkit {
namespace {

// An absent parameter reads as an empty string, so callers compare without a presence check, and a
// request that leaves out its key fails against a non-empty key_ just as a wrong one does.
std::string query(const RecordedRequest& request, const char* name) {
    const auto found = request.query.find(name);
    return found == request.query.end() ? std::string() : found->second;
}

}  // namespace

// Seeds models_ in the constructor. The lists hold entries a reader has to tell apart, such as the
// chat model gpt-4o-mini among openai's image models.
core::Json FakeImageProvider::default_models(ImageWire wire) {
    switch (wire) {
        case ImageWire::openai:
            return core::Json::parse(R"([
                {"id": "gpt-image-1", "object": "model", "owned_by": "system"},
                {"id": "dall-e-3", "object": "model"},
                {"id": "gpt-4o-mini", "object": "model"},
                {"id": "gpt-image-1-mini", "object": "model"}])");
        // The names vary on purpose of coverage: with and without the "models/" prefix, in lower
        // and mixed case, and one entry, gemini-2.5-flash, whose name does not mention images.
        case ImageWire::gemini:
            return core::Json::parse(R"([
                {"name": "models/gemini-2.5-flash-image", "displayName": "Nano Banana",
                 "description": "Fast image generation and editing."},
                {"name": "models/gemini-2.5-flash", "displayName": "Gemini 2.5 Flash"},
                {"name": "imagen-fake-image-model"},
                {"name": "models/Imagen-Fake"}])");
        // The two entries differ in input_modalities: the first takes text and images, the second
        // text alone, and the second also has no "name" to display.
        case ImageWire::openrouter:
            return core::Json::parse(R"([
                {"id": "google/gemini-2.5-flash-image", "name": "Google: Nano Banana",
                 "description": "Generates and edits images.",
                 "architecture": {"input_modalities": ["text", "image"], "output_modalities": ["image", "text"]}},
                {"id": "fake/text-to-image-only", "architecture": {"input_modalities": ["text"]}}])");
        // Neither wire reads models_: listing() serves fal from its two category lists and answers
        // bfl with a 404.
        case ImageWire::fal:
        case ImageWire::bfl: return core::Json::array();
    }
    return core::Json::array();
}

// A category other than "text-to-image" gets the editing list. The id fal-ai/nano-banana stands in
// both lists under different titles, so merging the categories meets a duplicate, and the last
// editing entry has no id at all.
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

// The handlers registered here capture this, so the object has to stay at its address, which is
// why copying is deleted. server_ is declared last and therefore destroyed first, while the mutex
// and the fields its handlers use still exist.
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
        case ImageWire::bfl: break;  // the capability check shares its route with the polls
    }
    const auto generate = [this](const RecordedRequest& request) { return generation(request); };
    switch (wire_) {
        case ImageWire::openai:
            server_.on("POST", "/v1/images/generations", generate);
            server_.on("POST", "/v1/images/edits", generate);
            break;
        case ImageWire::openrouter: server_.on("POST", "/api/v1/chat/completions", generate); break;
        // These wires carry the model in the request path, so each accepted model needs a route of
        // its own. The openai and openrouter routes above are fixed, and generation() does not
        // look at the model named in the body.
        case ImageWire::gemini:
        case ImageWire::fal:
        case ImageWire::bfl: accept_model(default_model(wire_)); break;
    }
    if (wire_ == ImageWire::fal) {
        // With these states the first poll after a submission answers IN_QUEUE, the second
        // IN_PROGRESS, and the third and later ones COMPLETED.
        poll_states_ = {"IN_QUEUE", "IN_PROGRESS", "COMPLETED"};
        server_.on("GET", "/requests/task-1/status", [this](const RecordedRequest& request) { return poll(request); });
        server_.on("GET", "/requests/task-1", [this](const RecordedRequest& request) { return fal_result(request); });
    }
    if (wire_ == ImageWire::bfl) {
        poll_states_ = {"Pending", "Ready"};
        // One path serves two purposes, told apart by the id: "capability-check" goes to
        // listing(), and a different or missing id is polled as the running task.
        server_.on("GET", "/v1/get_result", [this](const RecordedRequest& request) {
            return query(request, "id") == "capability-check" ? listing(request) : poll(request);
        });
    }
    Reply picture{200, sample_png(), "image/png", {{"Connection", "close"}}};
    server_.on("GET", "/files/sample.png", picture);
}

// Decoded from sample_base64(), so the file route and the inline answers carry the same picture
// and a test can compare either with these bytes.
std::string FakeImageProvider::sample_png() {
    const core::Result<std::vector<uint8_t>> bytes = core::base64_decode(sample_base64());
    return std::string(bytes->begin(), bytes->end());
}

std::string FakeImageProvider::sample_base64() {
    return "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==";
}

std::string FakeImageProvider::default_model(ImageWire wire) {
    switch (wire) {
        case ImageWire::openai: return "gpt-image-1";
        case ImageWire::gemini: return "gemini-2.5-flash-image";
        case ImageWire::openrouter: return "google/gemini-2.5-flash-image";
        case ImageWire::fal: return "fal-ai/flux/dev";
        case ImageWire::bfl: return "flux-pro-1.1";
    }
    return {};
}

// Adds a route beside those already registered, so earlier models keep working. For fal the model
// is the whole path: "fal-ai/flux/dev" is served at "/fal-ai/flux/dev". No lock is taken, since
// wire_ does not change after construction and no guarded field is touched.
void FakeImageProvider::accept_model(const std::string& model) {
    const auto generate = [this](const RecordedRequest& request) { return generation(request); };
    switch (wire_) {
        case ImageWire::gemini: server_.on("POST", "/v1beta/models/" + model + ":generateContent", generate); break;
        case ImageWire::fal: server_.on("POST", "/" + model, generate); break;
        case ImageWire::bfl: server_.on("POST", "/v1/" + model, generate); break;
        case ImageWire::openai:
        case ImageWire::openrouter: break;
    }
}

// The address is read when an answer is built. For fal and bfl that is at the result or the Ready
// poll, so a change made after the submission still counts.
void FakeImageProvider::set_image_address(std::string url) {
    std::lock_guard lock(mutex_);
    image_address_ = std::move(url);
}

void FakeImageProvider::set_snake_case(bool snake) {
    std::lock_guard lock(mutex_);
    snake_case_ = snake;
}

// The poll count is not reset here but at the next submission. Replacing the states after two
// polls makes the next poll answer the third new state, or the last one if there are fewer.
void FakeImageProvider::set_poll_states(std::vector<std::string> states) {
    std::lock_guard lock(mutex_);
    poll_states_ = std::move(states);
}

// Read when a submission is answered, so it has to be set before submitting. Paths beginning with
// "/" are appended directly, so the base carries no trailing slash.
void FakeImageProvider::set_task_address(std::string base) {
    std::lock_guard lock(mutex_);
    task_address_ = std::move(base);
}

// Status 0 is the marker for "nothing forced", which generation() tests before it looks at the
// key.
void FakeImageProvider::answer_submission(int status, std::string body, std::string content_type) {
    std::lock_guard lock(mutex_);
    forced_submission_ = Reply{status, std::move(body), std::move(content_type), {{"Connection", "close"}}};
}

// Reads a guarded field without locking: generation handlers call it with mutex_ already held, and
// std::mutex cannot be locked twice by one thread. A new caller has to hold the lock too.
std::string FakeImageProvider::picture_address() const {
    return image_address_.empty() ? server_.base_url() + "/files/sample.png" : image_address_;
}

// Needs mutex_ held by the caller, as picture_address() does.
std::string FakeImageProvider::task_base() const { return task_address_.empty() ? server_.base_url() : task_address_; }

// Depends on wire_ alone, so it can be called with the lock held. Gemini refuses a key with 400
// and not 401, so a client has to read the body to tell a bad key from another bad request.
Reply FakeImageProvider::refusal() const {
    switch (wire_) {
        case ImageWire::openai:
            return json_reply(
                401, {{"error", {{"message", "Incorrect API key provided."}, {"type", "invalid_request_error"}}}});
        case ImageWire::gemini:
            return json_reply(400, {{"error",
                                     {{"code", 400},
                                      {"message", "API key not valid. Please pass a valid API key."},
                                      {"status", "INVALID_ARGUMENT"}}}});
        case ImageWire::openrouter:
            return json_reply(401, {{"error", {{"message", "No auth credentials found"}, {"code", 401}}}});
        case ImageWire::fal: return json_reply(401, {{"detail", "Invalid authentication"}});
        case ImageWire::bfl: return json_reply(401, {{"detail", "Not authenticated"}});
    }
    return json_reply(401, core::Json::object());
}

// The lock is held for the whole answer, so a setter on the test's thread takes effect between
// requests and not halfway through one.
Reply FakeImageProvider::generation(const RecordedRequest& request) {
    std::lock_guard lock(mutex_);
    // A forced answer comes before the key check and leaves polls_ alone, so a task submitted
    // earlier goes on from its current state.
    if (forced_submission_.status != 0) return forced_submission_;
    // presented_key() returns key_ itself for fal because its listing is public, so using it here
    // would accept every fal submission. The raw header is compared instead: with the key "k1" it
    // must read exactly "Key k1".
    const std::string presented = wire_ == ImageWire::fal ? header_value(request, "authorization") : presented_key(request);
    if (presented != (wire_ == ImageWire::fal ? "Key " + key_ : key_)) return refusal();
    switch (wire_) {
        case ImageWire::openai: {
            core::Json item = image_address_.empty() ? core::Json{{"b64_json", sample_base64()}}
                                                     : core::Json{{"url", image_address_}};
            return json_reply(200, {{"created", 1700000000}, {"data", core::Json::array({item})}});
        }
        case ImageWire::gemini: {
            // The declared type is image/webp whatever the sample's bytes are, so a test can see
            // whether a client goes by the label or by the content.
            core::Json picture =
                snake_case_ ? core::Json{{"inline_data", {{"mime_type", "image/webp"}, {"data", sample_base64()}}}}
                            : core::Json{{"inlineData", {{"mimeType", "image/webp"}, {"data", sample_base64()}}}};
            // The text part comes first, which puts the picture at parts[1]; a client that looks
            // only at parts[0] finds no image.
            core::Json parts = core::Json::array({core::Json{{"text", "Here is your picture."}}, picture});
            return json_reply(
                200, {{"candidates", core::Json::array({core::Json{{"content", {{"role", "model"}, {"parts", parts}}},
                                                                   {"finishReason", "STOP"}}})}});
        }
        case ImageWire::openrouter: {
            // The data URL is labelled image/jpeg although it holds the same sample as the other
            // wires.
            const std::string url =
                image_address_.empty() ? "data:image/jpeg;base64," + sample_base64() : image_address_;
            core::Json image{{"type", "image_url"}, {"image_url", {{"url", url}}}};
            // The text content is empty, so the picture can be found only under "images".
            core::Json message{{"role", "assistant"}, {"content", ""}, {"images", core::Json::array({image})}};
            return json_reply(200,
                              {{"id", "gen-1"}, {"choices", core::Json::array({core::Json{{"message", message}}})}});
        }
        case ImageWire::fal:
            // A new submission starts the scripted states again from the first. The task id is the
            // same each time, so two tasks in flight would share this one count.
            polls_ = 0;
            return json_reply(200, {{"request_id", "task-1"},
                                    {"status_url", task_base() + "/requests/task-1/status"},
                                    {"response_url", task_base() + "/requests/task-1"}});
        case ImageWire::bfl:
            polls_ = 0;
            return json_reply(200, {{"id", "task-1"}, {"polling_url", task_base() + "/v1/get_result?id=task-1"}});
    }
    return json_reply(500, core::Json::object());
}

// Each poll with the right key moves one state forward, whichever task id it names.
Reply FakeImageProvider::poll(const RecordedRequest& request) {
    std::lock_guard lock(mutex_);
    const bool fal = wire_ == ImageWire::fal;
    // A refused poll returns before the count is raised, so a wrong key does not use up a state.
    if ((fal ? header_value(request, "authorization") : header_value(request, "x-key")) != (fal ? "Key " + key_ : key_)) {
        return refusal();
    }
    // The index stops at the last state: with {"Pending", "Ready"} the counts 0, 1 and 2 give
    // Pending, Ready and Ready. The empty case is handled first because size() - 1 would wrap
    // around; it answers Pending for good.
    const std::string state =
        poll_states_.empty() ? std::string("Pending") : poll_states_[std::min(polls_, poll_states_.size() - 1)];
    ++polls_;
    if (fal) return json_reply(200, {{"status", state}, {"request_id", "task-1"}});
    core::Json reply{{"id", "task-1"}, {"status", state}};
    // The result is null in all states but the exact text "Ready", so a scripted failure state
    // carries no picture.
    reply["result"] = state == "Ready" ? core::Json{{"sample", picture_address()}} : core::Json(nullptr);
    return json_reply(200, reply);
}

// Does not consult the poll states: the result is served even before COMPLETED was answered, so
// waiting for that state is left to the client.
Reply FakeImageProvider::fal_result(const RecordedRequest& request) const {
    std::lock_guard lock(mutex_);
    if (header_value(request, "authorization") != "Key " + key_) return refusal();
    core::Json image{{"url", picture_address()}, {"content_type", "image/png"}, {"width", 1}, {"height", 1}};
    return json_reply(200, {{"images", core::Json::array({image})}, {"seed", 42}});
}

FakeImageHost::FakeImageHost() {
    server_.on("GET", "/missing.png",
               Reply{404, R"({"detail":"Not Found"})", "application/json", {{"Connection", "close"}}});
    server_.on("GET", "/broken.png", Reply{500, broken_page(), "text/html", {{"Connection", "close"}}});
}

// Ten numbered paragraphs make the page more than 610 characters long, enough to show how a client
// shortens an error body. Being static, it gives a test the exact text to compare.
std::string FakeImageHost::broken_page() {
    std::string page = "<!DOCTYPE html><html><head><title>500 Internal Server Error</title></head><body>";
    for (int i = 0; i < 10; ++i)
        page += "<p>The image store failed while reading the file, line " + std::to_string(i) + ".</p>";
    return page + "</body></html>";
}

// The path needs its leading "/", because it serves both as the route and as the text appended to
// the server's address.
std::string FakeImageHost::serve(const std::string& path, std::string bytes, std::string content_type) {
    server_.on("GET", path, Reply{200, std::move(bytes), std::move(content_type), {{"Connection", "close"}}});
    return address(path);
}

// These prefixes have to match the routes registered in the constructor and accept_model();
// changing one side alone leaves a gateway asking for paths that are not served.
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

// Has no effect on fal or bfl, whose listings do not use models_.
void FakeImageProvider::set_models(core::Json entries) {
    std::lock_guard lock(mutex_);
    models_ = std::move(entries);
}

// A category other than "text-to-image" replaces the editing list, so a misspelt name ends up
// there without an error.
void FakeImageProvider::set_fal_items(const std::string& category, core::Json items) {
    std::lock_guard lock(mutex_);
    (category == "text-to-image" ? fal_text_items_ : fal_image_items_) = std::move(items);
}

void FakeImageProvider::answer_listing(int status, std::string body, std::string content_type) {
    std::lock_guard lock(mutex_);
    forced_ = Reply{status, std::move(body), std::move(content_type), {{"Connection", "close"}}};
}

// "Bearer " is seven characters, so "Bearer k1" yields "k1". A header without that exact prefix
// yields an empty string, which listing() and generation() then compare like a wrong key.
std::string FakeImageProvider::presented_key(const RecordedRequest& request) const {
    switch (wire_) {
        case ImageWire::openai:
        case ImageWire::openrouter: {
            const std::string auth = header_value(request, "authorization");
            return auth.starts_with("Bearer ") ? auth.substr(7) : std::string();
        }
        case ImageWire::gemini: return query(request, "key");
        case ImageWire::fal: return key_;  // the catalogue is public
        case ImageWire::bfl: return header_value(request, "x-key");
    }
    return {};
}

// The order matters: a forced answer wins over the key check, and the key check over the wire's
// own answer. For bfl, reaching the 404 below therefore means the key was accepted.
Reply FakeImageProvider::listing(const RecordedRequest& request) const {
    std::lock_guard lock(mutex_);
    if (forced_.status != 0) return forced_;
    if (wire_ != ImageWire::fal && presented_key(request) != key_) return refusal();
    switch (wire_) {
        case ImageWire::openai: return json_reply(200, {{"object", "list"}, {"data", models_}});
        case ImageWire::gemini: return json_reply(200, {{"models", models_}});
        case ImageWire::openrouter:
            // Leaving out the filter gives an empty list with status 200, so the mistake shows up
            // as missing models and not as a failed request.
            if (query(request, "output_modalities") != "image") return json_reply(200, {{"data", core::Json::array()}});
            return json_reply(200, {{"data", models_}});
        case ImageWire::fal: {
            const std::string category = query(request, "categories");
            // An unknown category gives an empty list. Mixing members with a temporary makes the
            // whole expression a temporary copy, which the const reference keeps alive until the
            // reply is built.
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
