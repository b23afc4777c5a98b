// Image generation: resolve provider, key and model, send one request in the provider's own form,
// poll the two queue-based providers, fetch the picture, keep the outcome on the key.
#include "handlers/gateway/image_generate.h"

#include <utility>

#include <nlohmann/json.hpp>

#include "core/base64.h"
#include "core/json_args.h"
#include "core/runtime.h"
#include "core/text.h"
#include "db/store.h"
#include "handlers/gateway/credentials.h"
#include "handlers/gateway/gateway_settings.h"
#include "handlers/gateway/image_credentials.h"
#include "handlers/gateway/image_models.h"
#include "handlers/gateway/image_results.h"
#include "handlers/gateway/provider_catalogue.h"
#include "handlers/gateway/provider_http.h"
#include "net/http_client.h"
#include "net/multipart_form.h"

namespace handlers::gateway {
namespace {

// Carries one image request from its JSON input to a base64 picture. generate_image_with_provider
// settles provider, key and model under a single store connection, packs them into a Call, and
// lets generate pick the function for the provider's kind. Each of those builds its own request
// body, sends it through exchange, and searches the reply with the null-returning member helpers;
// fal and bfl also wait in poll before they have a picture address. Failures travel back as text
// in core::Result to that one caller, which cuts the key out of them and stores them on the key.
constexpr std::string_view kSending = "Sending to the provider…";
constexpr std::string_view kStillGenerating = "Still generating…";
// The wording states the length of kImagePollLimit, 180000 ms, so the two have to change together.
constexpr std::string_view kTooLong = "The provider is still working after three minutes.";

// What one call works with once the provider, key and model are known.
struct Call {
    // Input and pacing are held by reference, so a Call must not outlive the
    // generate_image_with_provider call that builds it.
    const ImageGenerateInput& input;
    platform::AppHandle app;
    const PollPacing& pacing;
    ImageSettings settings;
    ImageProvider provider;
    // The opened key, used in headers or in Gemini's address, and again afterwards to cut it out
    // of failure texts.
    std::string key;
    std::string model;
};

using Image = core::Result<DownloadedImage>;

// Gives all provider requests made here the same limits. The total timeout counts for one request,
// so each poll starts with a fresh allowance and a whole generation can take longer than that
// timeout.
net::Request request_for(const Call& call, net::Method method, std::string url, net::Headers headers) {
    net::Request request;
    request.method = method;
    request.url = std::move(url);
    request.headers = std::move(headers);
    request.timeouts.connect = call.settings.connect_timeout;
    request.timeouts.total = call.settings.generate_timeout;
    // A reply may carry the picture as base64, a third larger than its bytes.
    request.max_body_bytes = call.settings.image_max_bytes * 2;
    return request;
}

net::Request json_post(const Call& call, std::string url, net::Headers headers, const core::Json& body) {
    // The headers arrive by value, so the content type is added to a copy and the caller can reuse
    // its own list for later GET requests, as fal and bfl do.
    headers.push_back({"Content-Type", "application/json"});
    net::Request request = request_for(call, net::Method::post, std::move(url), std::move(headers));
    request.body = body.dump();
    return request;
}

// The reply of a request as JSON. A request that is not delivered fails with `unreachable` and the
// cause, a reply outside 200 to 299 with map_image_provider_error, a body that is not JSON with
// `unreadable` and the reader's text.
core::Result<core::Json> exchange(const net::Request& request, std::string_view unreachable,
                                  std::string_view unreadable = {}) {
    net::HttpResult<net::Response> reply = net::send(request);
    if (!reply) {
        // A reply can break off after its status has arrived. If that status is already an error,
        // it says more than the broken transfer: a 401 with a cut body is mapped as 401 with empty
        // text, while a 200 with a cut body is reported as unreachable with the cause.
        const net::Failure& failure = reply.error();
        if (failure.kind == net::FailureKind::body && failure.status != 0 &&
            (failure.status < 200 || failure.status > 299)) {
            return core::fail(map_image_provider_error(failure.status, ""));
        }
        return core::fail(std::string(unreachable) + failure.cause);
    }
    // The status is judged before parsing, because an error reply need not be JSON and its raw
    // body goes to the mapper.
    if (!reply->success()) return core::fail(map_image_provider_error(reply->status(), reply->body));
    core::Result<core::Json> parsed = core::parse_json(reply->body);
    // With the default empty prefix the parser's text stands alone; poll is the caller that passes
    // one.
    if (!parsed) return core::fail(std::string(unreadable) + parsed.error());
    return parsed;
}

// The pointer refers into the caller's JSON and is valid only while that document lives unchanged.
// A member that is present but null comes back as a pointer to a null value, not as nullptr.
const core::Json* member(const core::Json& object, const char* name) {
    if (!object.is_object()) return nullptr;
    const auto found = object.find(name);
    return found == object.end() ? nullptr : &*found;
}

// A null, a number or an object counts as missing here, so callers can take the string from a
// non-null result without a type error.
const core::Json* text_member(const core::Json& object, const char* name) {
    const core::Json* found = member(object, name);
    return found != nullptr && found->is_string() ? found : nullptr;
}

// The first element of a non-empty array member.
const core::Json* first_of(const core::Json& object, const char* name) {
    const core::Json* found = member(object, name);
    // The emptiness test has to come before front(), which is undefined on an empty array.
    return found != nullptr && found->is_array() && !found->empty() ? &found->front() : nullptr;
}

// A data URL as it is; any other address downloaded.
Image from_address(const Call& call, const std::string& url) {
    if (url.starts_with("data:")) {
        // The picture in a data URL is handed on as the text that split_source_image returns, with
        // no decoding and no request.
        SourceImage split = split_source_image(url);
        return DownloadedImage{std::move(split.media_type), std::move(split.data)};
    }
    return download_image_as_base64(url, call.settings);
}

// The presence of a source image decides the form of the request: a multipart edit with the first
// source, or a JSON generation without one. Both replies are then read by the same code.
Image openai_images(const Call& call) {
    const net::Headers auth{{"Authorization", "Bearer " + call.key}};
    net::Request request;
    if (!call.input.source_images.empty()) {
        const SourceImage source = split_source_image(call.input.source_images.front());
        // The form carries the file's raw bytes, so the base64 text is decoded first; text that
        // does not decode ends the call before anything is sent.
        core::Result<std::vector<uint8_t>> bytes = core::base64_decode(source.data);
        if (!bytes) return core::fail("Unreadable source image: " + bytes.error());
        core::Result<net::FormBody> form = net::encode_form({
            net::form_text("model", call.model),
            net::form_text("prompt", call.input.prompt),
            net::form_file("image", std::string(bytes->begin(), bytes->end()), "source.png", source.media_type),
        });
        if (!form) return core::fail(std::move(form.error()));
        request = request_for(call, net::Method::post, call.settings.openai_url + "/images/edits", auth);
        net::attach_form(request, std::move(*form));
    } else {
        core::Json body = core::Json::object();
        body["model"] = call.model;
        body["prompt"] = call.input.prompt;
        body["n"] = 1;
        request = json_post(call, call.settings.openai_url + "/images/generations", auth, body);
    }
    core::Result<core::Json> reply = exchange(request, "Could not reach OpenAI: ");
    if (!reply) return core::fail(std::move(reply.error()));
    // Inline base64 is preferred and an address is the second choice. An element with "b64_json":
    // null and a string "url" is downloaded, because text_member treats the null as missing.
    if (const core::Json* first = first_of(*reply, "data")) {
        if (const core::Json* b64 = text_member(*first, "b64_json")) {
            // The media type is set to PNG here, as this branch takes no type from the reply.
            return DownloadedImage{"image/png", b64->get<std::string>()};
        }
        if (const core::Json* url = text_member(*first, "url")) {
            return download_image_as_base64(url->get<std::string>(), call.settings);
        }
    }
    return core::fail("OpenAI returned no image.");
}

// Sends the prompt and all source images as parts of one user message, then returns the first part
// of the first candidate that holds picture data.
Image gemini(const Call& call) {
    core::Json parts = core::Json::array();
    parts.push_back(core::Json{{"text", call.input.prompt}});
    for (const std::string& source : call.input.source_images) {
        const SourceImage split = split_source_image(source);
        core::Json inline_data = core::Json::object();
        inline_data["mime_type"] = split.media_type;
        inline_data["data"] = split.data;
        parts.push_back(core::Json{{"inline_data", std::move(inline_data)}});
    }
    core::Json content = core::Json::object();
    content["role"] = "user";
    content["parts"] = std::move(parts);
    core::Json body = core::Json::object();
    body["contents"] = core::Json::array({std::move(content)});
    // The key travels in the address, which is why the header list below is empty. Texts that
    // quote the address would show it, so failures rely on the cut_secret step in
    // generate_image_with_provider.
    const std::string url = call.settings.google_url + "/models/" + call.model + ":generateContent?key=" + call.key;
    core::Result<core::Json> reply = exchange(json_post(call, url, {}, body), "Could not reach Google: ");
    if (!reply) return core::fail(std::move(reply.error()));

    // Each step passes nullptr on when its parent is missing, so a reply without candidates,
    // content or parts ends at the last return instead of reading through a null pointer.
    const core::Json* candidate = first_of(*reply, "candidates");
    const core::Json* answer = candidate != nullptr ? member(*candidate, "content") : nullptr;
    const core::Json* answer_parts = answer != nullptr ? member(*answer, "parts") : nullptr;
    if (answer_parts != nullptr && answer_parts->is_array()) {
        for (const core::Json& part : *answer_parts) {
            const core::Json* data = member(part, "inlineData");
            // Both spellings are accepted, camel case first. The second is tried when the first is
            // absent or is not an object.
            if (data == nullptr || !data->is_object()) data = member(part, "inline_data");
            // Text parts are skipped rather than treated as a failure: for a text part followed by
            // a picture part, the second turn of the loop returns the picture.
            if (data == nullptr || !data->is_object()) continue;
            const core::Json* bytes = text_member(*data, "data");
            if (bytes == nullptr) continue;
            const core::Json* type = text_member(*data, "mimeType");
            // The type is looked up in both spellings on its own, so a reply that mixes them still
            // gives its type; with neither, PNG is assumed.
            if (type == nullptr) type = text_member(*data, "mime_type");
            return DownloadedImage{type != nullptr ? type->get<std::string>() : std::string("image/png"),
                                   bytes->get<std::string>()};
        }
    }
    return core::fail("Gemini returned no image — the prompt may have been refused.");
}

// Puts the prompt and all sources into a single chat message and looks for the picture in the
// answer's "images" list, not in its text.
Image openrouter_chat(const Call& call) {
    core::Json content = core::Json::array();
    content.push_back(core::Json{{"type", "text"}, {"text", call.input.prompt}});
    for (const std::string& source : call.input.source_images) {
        core::Json part = core::Json::object();
        part["type"] = "image_url";
        // Sources may be bare base64, and this field takes an address, so each is put into data
        // URL form.
        part["image_url"] = core::Json{{"url", to_data_url(source)}};
        content.push_back(std::move(part));
    }
    core::Json message = core::Json::object();
    message["role"] = "user";
    message["content"] = std::move(content);
    core::Json body = core::Json::object();
    body["model"] = call.model;
    body["messages"] = core::Json::array({std::move(message)});
    // Asks for picture output beside text; the reply is searched for the picture alone.
    body["modalities"] = core::Json::array({"image", "text"});
    const net::Headers headers{{"Authorization", "Bearer " + call.key},
                               {"HTTP-Referer", GatewaySettings::from_environment().referer_url},
                               {"X-Title", "Duzive"}};
    core::Result<core::Json> reply =
        exchange(json_post(call, call.settings.openrouter_url + "/chat/completions", headers, body),
                 "Could not reach OpenRouter: ");
    if (!reply) return core::fail(std::move(reply.error()));
    const core::Json* choice = first_of(*reply, "choices");
    const core::Json* said = choice != nullptr ? member(*choice, "message") : nullptr;
    const core::Json* image = said != nullptr ? first_of(*said, "images") : nullptr;
    if (image != nullptr) {
        const core::Json* url = nullptr;
        // Two shapes are read: {"image_url": {"url": …}} and a flat {"url": …}. The nested one
        // wins as soon as it has a "url" member, even one that is not text, and the flat one is
        // then not tried.
        if (const core::Json* nested = member(*image, "image_url"); nested != nullptr && member(*nested, "url")) {
            url = text_member(*nested, "url");
        } else {
            url = text_member(*image, "url");
        }
        // The address may itself be a data URL, so it goes through from_address and not straight
        // to the download.
        if (url != nullptr) return from_address(call, url->get<std::string>());
    }
    return core::fail("The model returned no image.");
}

// What one poll reply says.
struct Verdict {
    // The default is to keep waiting, so an empty Verdict{} means "ask again".
    enum { keep, done, failed } state = keep;
    std::string text;  // the failure
};

// Polls `url` with `auth` until `judge` says done (answering that reply) or failed, or the time is up.
template <class Judge>
core::Result<core::Json> poll(const Call& call, const std::string& url, const net::Headers& auth, Judge judge) {
    // The clock starts once the task has been accepted, so the time spent on the submitting
    // request does not count.
    const auto start = call.pacing.now();
    for (int polls = 1;; ++polls) {
        // The limit is tested before each pause, and only a time beyond it fails. If requests took
        // no time, poll 150 would come at 180.0 s, the test would still pass, and poll 151 would
        // run at 181.2 s before the loop gave up. A slow request can stretch this further.
        if (call.pacing.now() - start > kImagePollLimit) return core::fail(std::string(kTooLong));
        call.pacing.sleep(kImagePollInterval);
        // Counting starts at 1, so the first such message comes with poll 5, after at least 6 s of
        // pauses, and goes out before that poll's request.
        if (polls % 5 == 0) emit_image_progress(call.app, call.input.request_id, kStillGenerating);
        core::Result<core::Json> reply = exchange(request_for(call, net::Method::get, url, auth),
                                                  "Lost contact with the provider: ", "Unreadable provider reply: ");
        // One failed exchange ends the wait; polls are not retried after a lost connection, an
        // error status or a body that is not JSON.
        if (!reply) return reply;
        Verdict verdict = judge(*reply);
        if (verdict.state == Verdict::done) return reply;
        if (verdict.state == Verdict::failed) return core::fail(std::move(verdict.text));
    }
}

// Works in three steps with the same key header: submit the task, poll its status address, then
// read the result from a second address. The finished status reply only signals completion, and
// the picture address comes from the third request.
Image fal(const Call& call) {
    const std::string& label = call.provider.label;
    const net::Headers auth{{"Authorization", "Key " + call.key}};
    core::Json body = core::Json::object();
    body["prompt"] = call.input.prompt;
    if (!call.input.source_images.empty()) {
        // The first source is sent twice, alone as "image_url" and again as the first entry of
        // "image_urls", which holds all of them.
        body["image_url"] = to_data_url(call.input.source_images.front());
        core::Json all = core::Json::array();
        for (const std::string& source : call.input.source_images) all.push_back(to_data_url(source));
        body["image_urls"] = std::move(all);
    }
    core::Result<core::Json> submitted = exchange(json_post(call, call.settings.fal_url + "/" + call.model, auth, body),
                                                  "Could not reach " + label + ": ");
    if (!submitted) return core::fail(std::move(submitted.error()));
    const core::Json* status_url = text_member(*submitted, "status_url");
    if (status_url == nullptr) return core::fail(label + " did not return a status URL.");
    const core::Json* response_url = text_member(*submitted, "response_url");
    if (response_url == nullptr) return core::fail(label + " did not return a result URL.");
    const std::string status_address = status_url->get<std::string>();
    const std::string result_address = response_url->get<std::string>();
    // Both addresses come from the reply and will receive the key. They are checked together
    // before the first poll, so a refused result address stops the call before the wait begins.
    for (const std::string* address : {&status_address, &result_address}) {
        if (!provider_address_allowed(*address, call.settings.fal_hosts, call.settings.http_hosts)) {
            return core::fail(std::string(kOutsideHosts));
        }
    }

    emit_image_progress(call.app, call.input.request_id, "Queued at " + label + "…");
    core::Result<core::Json> finished = poll(call, status_address, auth, [&](const core::Json& reply) {
        const core::Json* status = text_member(reply, "status");
        // A reply without a readable status is taken as still running, and the time limit ends the
        // wait if it stays that way.
        if (status == nullptr) return Verdict{};
        const std::string text = status->get<std::string>();
        if (text == "COMPLETED") return Verdict{Verdict::done, {}};
        if (text == "IN_QUEUE" || text == "IN_PROGRESS") return Verdict{};
        // Any status other than the three above ends the wait at once, so a new waiting state
        // needs its own entry in the line before. A status "FAILED" gives "fal.ai reported
        // FAILED".
        return Verdict{Verdict::failed, label + " reported " + text};
    });
    if (!finished) return core::fail(std::move(finished.error()));

    // The result address needs the key header as well; the picture address found in its reply is
    // fetched without it.
    core::Result<core::Json> result = exchange(request_for(call, net::Method::get, result_address, auth),
                                               "Could not read the " + label + " result: ");
    if (!result) return core::fail(std::move(result.error()));
    const core::Json* image = first_of(*result, "images");
    const core::Json* url = image != nullptr ? text_member(*image, "url") : nullptr;
    if (url == nullptr) return core::fail(label + " returned no image.");
    return from_address(call, url->get<std::string>());
}

// Submits a task and polls it like fal, but the finished poll reply already holds the picture
// address, so no separate result request follows.
Image bfl(const Call& call) {
    const net::Headers auth{{"x-key", call.key}};
    core::Json body = core::Json::object();
    body["prompt"] = call.input.prompt;
    // Sources go out as bare base64 without their media type, under numbered names. The first two
    // are used: with three sources, the third is not sent.
    if (!call.input.source_images.empty()) body["input_image"] = split_source_image(call.input.source_images[0]).data;
    if (call.input.source_images.size() >= 2) {
        body["input_image_2"] = split_source_image(call.input.source_images[1]).data;
    }
    if (call.input.aspect_ratio) body["aspect_ratio"] = *call.input.aspect_ratio;
    core::Result<core::Json> submitted = exchange(json_post(call, call.settings.bfl_url + "/" + call.model, auth, body),
                                                  "Could not reach Black Forest Labs: ");
    if (!submitted) return core::fail(std::move(submitted.error()));
    const core::Json* polling_url = text_member(*submitted, "polling_url");
    if (polling_url == nullptr) return core::fail("Black Forest Labs did not return a polling URL.");
    const std::string address = polling_url->get<std::string>();
    // Polls send the key to this address, so its host is checked before the first one.
    if (!provider_address_allowed(address, call.settings.bfl_hosts, call.settings.http_hosts)) {
        return core::fail(std::string(kOutsideHosts));
    }

    emit_image_progress(call.app, call.input.request_id, "Queued at Black Forest Labs…");
    // Filled by the judge below through its reference capture. Poll succeeds only after the judge
    // has answered done, and that happens right after this string is set, so it holds the address
    // when it is used.
    std::string sample;
    core::Result<core::Json> finished = poll(call, address, auth, [&](const core::Json& reply) {
        const core::Json* status = text_member(reply, "status");
        if (status == nullptr) return Verdict{};
        const std::string text = status->get<std::string>();
        if (text == "Ready") {
            const core::Json* result = member(reply, "result");
            const core::Json* url = result != nullptr ? text_member(*result, "sample") : nullptr;
            // A finished task without an address will not gain one by waiting, so this fails at
            // once instead of running into the time limit.
            if (url == nullptr) return Verdict{Verdict::failed, "Black Forest Labs returned no image."};
            sample = url->get<std::string>();
            return Verdict{Verdict::done, {}};
        }
        // Only these four statuses end the wait as failures. Unlike in fal, an unknown status
        // keeps the polling going until the time limit.
        if (text == "Error" || text == "Failed" || text == "Content Moderated" || text == "Request Moderated") {
            return Verdict{Verdict::failed, "Black Forest Labs refused: " + text};
        }
        return Verdict{};
    });
    if (!finished) return core::fail(std::move(finished.error()));
    return download_image_as_base64(sample, call.settings);
}

Image generate(const Call& call) {
    // There is no default case, so a compiler that checks switches over enums can point out a
    // provider kind that has no function here.
    switch (call.provider.kind) {
        case ImageProviderKind::openai_images: return openai_images(call);
        case ImageProviderKind::gemini: return gemini(call);
        case ImageProviderKind::openrouter_chat: return openrouter_chat(call);
        case ImageProviderKind::fal: return fal(call);
        case ImageProviderKind::bfl: return bfl(call);
    }
    return core::fail("OpenAI returned no image.");
}

// Names the kinds whose functions build the model id into the request address; the other two send
// it as a body value. A new kind that puts the model into its address belongs in this list, or its
// id goes out unchecked.
bool model_in_address(ImageProviderKind kind) {
    return kind == ImageProviderKind::gemini || kind == ImageProviderKind::fal || kind == ImageProviderKind::bfl;
}

}  // namespace

core::Result<ImageGenerateInput> ImageGenerateInput::from_json(const core::Json& json) {
    core::RecordReader reader(json, "ImageGenerateInput");
    ImageGenerateInput out;
    reader.field("request_id", out.request_id)
        .field("provider_id", out.provider_id)
        .field("model", out.model)
        .field("prompt", out.prompt)
        .field("aspect_ratio", out.aspect_ratio);
    // Errors in the plain fields are answered before the source list is looked at.
    if (!reader.ok()) return reader.finish(std::move(out));
    // Absent means none; null is no list.
    if (const auto found = json.find("source_images"); found != json.end()) {
        // The whole list is read as strings, so a single entry of another type refuses the input
        // rather than being dropped.
        core::Result<std::vector<std::string>> sources = core::read_json_value<std::vector<std::string>>(*found);
        if (!sources) return core::fail(std::move(sources.error()));
        out.source_images = std::move(*sources);
    }
    return out;
}

core::Json ImageGenerateOutput::to_json() const {
    core::Json out = core::Json::object();
    out["base64"] = base64;
    out["mime_type"] = mime_type;
    out["model"] = model;
    out["provider"] = provider;
    return out;
}

PollPacing PollPacing::real() {
    // The pause waits on a fresh token that no other code holds, so nothing can cancel it and it
    // blocks the calling thread for its full length.
    return PollPacing{[] { return std::chrono::steady_clock::now(); },
                      [](std::chrono::milliseconds pause) { (void)core::CancelToken().wait_for(pause); }};
}

// Checks happen in order of cost: store lookups first, then the model id, then the request. Only
// what generate answers is written to the key, as a failure text or as a cleared one.
core::Result<ImageGenerateOutput> generate_image_with_provider(const ImageGenerateInput& input, platform::AppHandle app,
                                                               const PollPacing& pacing) {
    const std::string account = current_byok_account_key(app);
    const ImageSettings settings = ImageSettings::from_environment();
    struct Resolved {
        ImageKey key;
        std::string model;
    };
    // One connection for the selection and the key; none is held across a request.
    core::Result<Resolved> resolved = db::with_connection([&](db::Connection& conn) -> core::Result<Resolved> {
        const ImageSelection selection = load_image_selection(conn, account);
        // A provider named in the input wins over the stored selection, for this call only; the
        // selection itself is not changed.
        const std::string provider_id = input.provider_id.value_or(selection.provider_id);
        // This test stands before the key lookup, so the managed provider gets its own message and
        // not one about a missing key.
        if (provider_id == kManagedProviderId) return core::fail("Duzive AI Cloud generates images on its own path.");
        core::Result<ImageKey> key = resolve_image_key(conn, account, provider_id);
        if (!key) return core::fail(std::move(key.error()));
        std::optional<std::string> model = input.model ? input.model : selection.model;
        if (!model) return core::fail("Choose a model for this provider first.");
        // Key and model leave the lambda by value, which lets the connection end before the slow
        // provider request starts.
        return Resolved{std::move(*key), std::move(*model)};
    });
    if (!resolved) return core::fail(std::move(resolved.error()));
    if (model_in_address(resolved->key.provider.kind)) {
        // Up to this point a failure returns directly, with no progress message sent and nothing
        // stored on the key.
        if (auto checked = check_model_id(resolved->model); !checked) return core::fail(std::move(checked.error()));
    }

    Call call{input, app, pacing, settings, resolved->key.provider, std::move(resolved->key.key), resolved->model};
    emit_image_progress(app, input.request_id, kSending);
    Image image = generate(call);
    if (!image) {
        // The key is cut out once, before the text is both stored and answered, so neither copy is
        // taken from the raw text. Provider replies and transport causes can repeat parts of the
        // request.
        std::string text = core::cut_secret(std::move(image.error()), call.key);
        record_image_key_error(account, call.provider.id, text);
        return core::fail(std::move(text));
    }
    // Without a store connection the failure is not cleared, and the picture is answered all the same.
    clear_image_key_error(account, call.provider.id);
    // The answer names the provider by its label, while the store calls above use its id.
    return ImageGenerateOutput{std::move(image->base64), std::move(image->media_type), call.model, call.provider.label};
}

core::Result<core::Json> image_generate(const ImageGenerateInput& input, platform::AppHandle app) {
    // Runs with the real clock and pause, so for the queue-based providers this call can block for
    // about three minutes or more.
    core::Result<ImageGenerateOutput> output = generate_image_with_provider(input, app, PollPacing::real());
    if (!output) return core::fail(std::move(output.error()));
    return output->to_json();
}

}  // namespace handlers::gateway
