// Image model lists, the key test they serve, and the image error table.
#include "handlers/gateway/image_models.h"

#include <nlohmann/json.hpp>

#include "core/text.h"
#include "core/unicode_case.h"
#include "handlers/gateway/provider_http.h"
#include "net/http_client.h"

namespace handlers::gateway {
namespace {

// Asks one provider which image models a key can use and turns the answer into a model list or a
// failure text. list_image_provider_models picks the address and headers by kind; listing() sends
// them through get(), maps a failed status and parses the JSON; a rule for that provider then
// turns entries into models or drops them. Black Forest Labs skips listing() and calls get()
// directly, since there the status alone decides. Texts built from a transport cause, a reply body
// or a parse error pass through core::cut_secret with the key before they are returned.
constexpr std::size_t kDetailCharacters = 200;

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The word the "Could not reach " failures name the provider by.
std::string_view provider_word(ImageProviderKind kind) {
    switch (kind) {
        case ImageProviderKind::openai_images: return "OpenAI";
        case ImageProviderKind::gemini: return "Google";
        case ImageProviderKind::openrouter_chat: return "OpenRouter";
        case ImageProviderKind::fal: return kFalLabel;
        case ImageProviderKind::bfl: return "Black Forest Labs";
    }
    // Reached only by a value that matches no case above. Without this return the function would
    // run off its end, which is undefined behaviour.
    return "OpenAI";
}

// The empty text for Black Forest Labs is not shown to a user: its branch of
// list_image_provider_models returns before the empty-list check that calls this.
std::string_view empty_list_text(ImageProviderKind kind) {
    switch (kind) {
        case ImageProviderKind::openai_images: return "This key has no GPT Image models enabled.";
        case ImageProviderKind::gemini: return "This key has no image models enabled.";
        case ImageProviderKind::openrouter_chat: return "No image models are available on this key.";
        case ImageProviderKind::fal: return "fal.ai returned no image models.";
        case ImageProviderKind::bfl: return "";
    }
    return "";
}

// One GET within the list limits. The reply, any status; or the failure text.
core::Result<net::Response> get(ImageProviderKind kind, std::string url, net::Headers headers, std::string_view key,
                                const ImageSettings& settings) {
    net::Request request;
    request.method = net::Method::get;
    request.url = std::move(url);
    request.headers = std::move(headers);
    request.timeouts = image_list_timeouts(settings);
    request.max_body_bytes = settings.list_max_bytes;
    net::HttpResult<net::Response> reply = net::send(request);
    if (reply) return std::move(*reply);
    // A failed reply whose body could not be read is still that reply, with no words of its own.
    if (reply.error().kind == net::FailureKind::body && reply.error().status != 0 &&
        (reply.error().status < 200 || reply.error().status > 299)) {
        // For example, a 401 whose body broke off becomes a reply with status 401 and no body, so
        // listing() answers "The provider rejected this key." and not "Could not reach". A 200
        // with a broken body does not come here and is reported as unreachable below.
        net::Response failed;
        failed.head.status = reply.error().status;
        return failed;
    }
    // The Gemini address carries the key in its query, so a cause that quotes the address would
    // show it. That is why the cause is cut even though no reply came.
    return core::fail("Could not reach " + std::string(provider_word(kind)) + ": " +
                      core::cut_secret(reply.error().cause, key));
}

// The JSON of a successful reply, or the failure text of a reply that failed or is not JSON.
core::Result<core::Json> listing(ImageProviderKind kind, std::string url, net::Headers headers, std::string_view key,
                                 const ImageSettings& settings) {
    core::Result<net::Response> reply = get(kind, std::move(url), std::move(headers), key, settings);
    if (!reply) return core::fail(std::move(reply.error()));
    // The status is tested before the body is parsed, so a failed reply with an HTML page gives a
    // provider error and not a JSON error.
    if (!reply->success()) return core::fail(core::cut_secret(map_image_provider_error(reply->status(), reply->body), key));
    core::Result<core::Json> parsed = core::parse_json(reply->body);
    if (!parsed) return core::fail(core::cut_secret(parsed.error(), key));
    return parsed;
}

// Returns a reference into `reply`, or to one static empty array when the reply is no object or
// the member is missing or no array. The caller must keep `reply` alive while reading. A reply of
// the wrong shape thus yields no entries and ends as the empty-list failure.
const core::Json& array_member(const core::Json& reply, const char* name) {
    static const core::Json kEmpty = core::Json::array();
    if (!reply.is_object()) return kEmpty;
    const auto found = reply.find(name);
    return found != reply.end() && found->is_array() ? *found : kEmpty;
}

}  // namespace

net::Timeouts image_list_timeouts(const ImageSettings& settings) {
    net::Timeouts timeouts;
    timeouts.connect = settings.connect_timeout;
    // This limits one request. The fal listing sends two, so with the default 25 seconds it may
    // take up to 50.
    timeouts.total = settings.list_timeout;
    return timeouts;
}

std::string map_image_provider_error(int status, std::string_view body) {
    // The words end up in a message for the user, so the body is made valid UTF-8 first; the parse
    // and the 200-character cut both work on this text.
    const std::string text = core::lossy_utf8(body);
    std::optional<std::string> words;
    if (core::Result<core::Json> parsed = core::parse_json(text); parsed && parsed->is_object()) {
        const core::Json* found = nullptr;
        const auto error = parsed->find("error");
        // The contains() test has to come before the []: on a JSON object that is not const, []
        // would add a null "message", and "detail" would then not be tried.
        if (error != parsed->end() && error->is_object() && error->contains("message")) {
            found = &(*error)["message"];
        } else if (const auto detail = parsed->find("detail"); detail != parsed->end()) {
            found = &*detail;
        } else if (const auto message = parsed->find("message"); message != parsed->end()) {
            found = &*message;
        }
        // The first member present wins even when it is no text: {"detail": [...], "message": "x"}
        // picks the array, leaves `words` unset and falls back to the raw body, without trying
        // "message". The text is copied here because `found` points into `parsed`, which ends with
        // this block.
        if (found != nullptr && found->is_string()) words = found->get<std::string>();
    }
    // Only the raw body is cut to 200 characters; a text found in the JSON is kept whole.
    if (!words) words = std::string(core::first_characters(text, kDetailCharacters));

    // The words are tested before the status because they say more. A 422 with "image_url: field
    // required" holds "image" and "required", so it gives the attach-an-image sentence and not
    // "Provider error 422". Words that also hold "unexpected" still give that first sentence.
    const std::string lower = core::unicode_lowercase(*words);
    if (contains(lower, "image")) {
        if (contains(lower, "required") || contains(lower, "at least one")) {
            return "This model edits a picture you give it. Attach a reference image, or choose a model that "
                   "generates from a description.";
        }
        if (contains(lower, "not allowed") || contains(lower, "unexpected")) {
            return "This model only generates from a description. Remove the reference image, or choose a model "
                   "that can edit one.";
        }
    }
    switch (status) {
        case 401:
        case 403: return "The provider rejected this key.";
        case 402: return "That account has no credit left.";
        case 404: return "That model was not found at the provider.";
        case 429: return "The provider is rate limiting this key.";
        default: return "Provider error " + std::to_string(status) + ": " + *words;
    }
}

core::Result<std::vector<ImageModel>> list_image_provider_models(ImageProviderKind kind, std::string_view key,
                                                                 const ImageSettings& settings) {
    const std::string bearer = "Bearer " + std::string(key);
    std::vector<ImageModel> models;
    // Appends the models that `rule` accepts, in the order of the entries. An entry for which it
    // gives nullopt is skipped without failing the list.
    const auto read = [&](const core::Json& entries, auto rule) {
        for (const core::Json& entry : entries) {
            if (std::optional<ImageModel> model = rule(entry)) models.push_back(std::move(*model));
        }
    };
    switch (kind) {
        case ImageProviderKind::openai_images: {
            core::Result<core::Json> reply =
                listing(kind, settings.openai_url + "/models", {{"Authorization", bearer}}, key, settings);
            if (!reply) return core::fail(std::move(reply.error()));
            read(array_member(*reply, "data"), openai_image_model);
            break;
        }
        case ImageProviderKind::gemini: {
            core::Result<core::Json> reply =
                listing(kind, settings.google_url + "/models?key=" + std::string(key), {}, key, settings);
            if (!reply) return core::fail(std::move(reply.error()));
            read(array_member(*reply, "models"), gemini_image_model);
            break;
        }
        case ImageProviderKind::openrouter_chat: {
            core::Result<core::Json> reply = listing(kind, settings.openrouter_url + "/models?output_modalities=image",
                                                     {{"Authorization", bearer}}, key, settings);
            if (!reply) return core::fail(std::move(reply.error()));
            read(array_member(*reply, "data"), openrouter_image_model);
            break;
        }
        case ImageProviderKind::fal: {
            // fal's catalogue is public: the key is not sent.
            for (std::string_view category : {kFalTextToImage, kFalImageToImage}) {
                // The header list is empty; `key` is passed along only so that failure texts can
                // have it cut out.
                core::Result<core::Json> reply =
                    listing(kind, settings.fal_catalogue_url + "/api/models?categories=" + std::string(category) +
                                      "&page_size=60",
                            {}, key, settings);
                // Returning here also drops the models already merged from an earlier category, so
                // a caller gets both categories or a failure, not half a list.
                if (!reply) return core::fail(std::move(reply.error()));
                merge_fal_models(models, array_member(*reply, "items"), category);
            }
            break;
        }
        case ImageProviderKind::bfl: {
            // A task that does not exist: a refused key answers 401 or 403, an accepted one usually
            // 404. A failing service (5xx) is reported, not taken for an accepted key.
            core::Result<net::Response> reply =
                get(kind, settings.bfl_url + "/get_result?id=capability-check", {{"x-key", std::string(key)}}, key,
                    settings);
            if (!reply) return core::fail(std::move(reply.error()));
            const int status = reply->status();
            // Answered here and not through the error table, where words about an image in the
            // body would take precedence over the status and hide that the key was refused.
            if (status == 401 || status == 403) return core::fail("The provider rejected this key.");
            if (status >= 500) return core::fail(core::cut_secret(map_image_provider_error(status, reply->body), key));
            // A 404 passes both tests above and arrives here. The list is fixed, so the reply body
            // is not read as JSON and the empty check below is bypassed.
            return bfl_image_models();
        }
    }
    // Covers an empty listing, one without the expected array and one whose entries were all
    // dropped by the rule.
    if (models.empty()) return core::fail(std::string(empty_list_text(kind)));
    return models;
}

}  // namespace handlers::gateway
