/*
 * Serves speech synthesis over HTTP and starts, stops and reports on the one server. Starting
 * loads the engine, binds the port, then publishes the server and its base address in the shared
 * state, each under its own mutex, where the status command reads them. A request is routed by
 * path; the speech handler checks content type, JSON syntax and field types in that order before
 * it synthesizes. Limits are read from the environment at each start.
 */
#include "handlers/speech/tts_server.h"

#include <optional>

#include "core/settings.h"
#include <nlohmann/json.hpp>
#include "core/text.h"
#include "handlers/speech/tts_models.h"
#include "handlers/speech/tts_speech.h"
#include "handlers/speech/tts_state.h"
#include "handlers/speech/tts_text.h"
#include "net/server_core.h"

namespace handlers::speech {
namespace {

constexpr const char* kPlainText = "text/plain; charset=utf-8";
constexpr std::size_t kMaxConnectionsCeiling = 4096;

// Letter case and parameters are ignored: "Application/JSON; charset=utf-8" and
// "application/problem+json" pass, "text/json" does not. Without a ";" the search gives npos and
// the whole value is kept.
bool is_json_content_type(const std::string& value) {
    std::string type = core::ascii_lower(value);
    type = std::string(core::trim_blanks(type.substr(0, type.find(';'))));
    if (type == "application/json") return true;
    return type.starts_with("application/") && type.ends_with("+json");
}

// A string field missing from the body stays empty, which the handler treats like a blank one.
struct SpeechRequest {
    std::string input;
    std::string text;
    std::string voice;
    std::string language;
    std::optional<float> speed;
};

// The body read as a speech request: a JSON object whose known keys have their types; other keys
// are ignored.
core::Result<SpeechRequest> read_speech_request(const core::Json& body) {
    if (!body.is_object()) return core::fail("invalid type: " + core::json_type_name(body) + ", expected an object");
    SpeechRequest request;
    for (auto [key, target] : {std::pair{"input", &request.input}, std::pair{"text", &request.text},
                               std::pair{"voice", &request.voice}, std::pair{"language", &request.language}}) {
        const auto found = body.find(key);
        if (found == body.end()) continue;
        // A null is refused here, whereas a null `speed` below counts as absent.
        if (!found->is_string()) {
            return core::fail(std::string(key) + ": invalid type: " + core::json_type_name(*found) + ", expected a string");
        }
        *target = found->get<std::string>();
    }
    const auto speed = body.find("speed");
    if (speed != body.end() && !speed->is_null()) {
        if (!speed->is_number()) {
            return core::fail("speed: invalid type: " + core::json_type_name(*speed) + ", expected f32");
        }
        request.speed = speed->get<float>();
    }
    return request;
}

net::ServerReply plain(int status, std::string body) { return net::ServerReply::text(status, std::move(body), kPlainText); }

net::ServerReply handle_tts_speech(const platform::AppHandle& app, const net::ServerRequest& request) {
    if (!is_json_content_type(request.header("content-type"))) {
        return plain(415, "Expected request with `Content-Type: application/json`");
    }
    // The body is parsed twice to choose the status: text the first parser rejects gives 400, and
    // what only the strict parser rejects gives 422. The fields are read from the strict result.
    auto parsed = core::parse_json(request.body);
    if (!parsed) return plain(400, "Failed to parse the request body as JSON: " + parsed.error());
    auto strict = core::parse_json_strict(request.body);
    if (!strict) return plain(422, "Failed to deserialize the JSON body into the target type: " + strict.error());
    auto body = read_speech_request(*strict);
    if (!body) return plain(422, "Failed to deserialize the JSON body into the target type: " + body.error());
    // `input` wins unless it is blank, then `text` is used. The reference points into `body`,
    // which must stay alive until synthesis is over.
    const std::string& text = is_blank_text(body->input) ? body->text : body->input;
    if (is_blank_text(text)) return plain(400, "empty text");
    // An unsupported language is replaced by "en" rather than refused.
    const std::string language = is_supported_tts_language(body->language) ? body->language : "en";
    const std::string voice = is_blank_text(body->voice) ? "default" : body->voice;
    // A missing speed means 1.0. The clamp is needed because run_tts_inference leaves the speed
    // range to its callers.
    const float speed = clamp_tts_speed(body->speed.value_or(1.0F));
    // An exception from synthesis becomes a 500 reply instead of leaving the handler.
    try {
        auto wav = synthesize_speech(app, text, language, voice, speed);
        if (!wav) return plain(500, wav.error());
        return net::ServerReply::text(200, std::move(*wav), "audio/wav");
    } catch (const std::exception& e) {
        return plain(500, std::string("join error: ") + e.what());
    }
}

}  // namespace

TtsServerSettings TtsServerSettings::from_environment() {
    namespace settings = core::settings;
    TtsServerSettings out;
    net::ServerLimits& limits = out.limits;
    limits.head_timeout = settings::duration("DOZEZAVIV_TTS_SERVER_HEAD_TIMEOUT_MS", limits.head_timeout,
                                             std::chrono::milliseconds(1), std::chrono::milliseconds(600'000));
    limits.min_body_rate = settings::whole_number("DOZEZAVIV_TTS_SERVER_MIN_BODY_RATE", limits.min_body_rate, 1);
    limits.idle_timeout = settings::duration("DOZEZAVIV_TTS_SERVER_IDLE_TIMEOUT_MS", limits.idle_timeout,
                                             std::chrono::milliseconds(1), std::chrono::milliseconds(3'600'000));
    limits.max_connections =
        settings::whole_number("DOZEZAVIV_TTS_SERVER_MAX_CONNECTIONS", limits.max_connections, 1, kMaxConnectionsCeiling);
    limits.max_connections_per_peer = settings::whole_number("DOZEZAVIV_TTS_SERVER_MAX_PEER_CONNECTIONS",
                                                             limits.max_connections_per_peer, 1, kMaxConnectionsCeiling);
    // The value passed here is 2 MiB (2,097,152 bytes), where the other settings pass on the
    // default already held in `limits`.
    limits.body_limit = settings::whole_number("DOZEZAVIV_TTS_SERVER_BODY_LIMIT", 2 * 1024 * 1024, 1);
    return out;
}

// Paths are compared whole, so "/health/" gives 404. A known path with the wrong method gives 405
// with an empty body.
net::ServerReply handle_tts_request(const platform::AppHandle& app, const net::ServerRequest& request) {
    if (request.path == "/health") {
        return request.method == "GET" || request.method == "HEAD" ? plain(200, "ok") : net::ServerReply::text(405, "", "");
    }
    if (request.path == "/v1/audio/speech") {
        return request.method == "POST" ? handle_tts_speech(app, request) : net::ServerReply::text(405, "", "");
    }
    return net::ServerReply::text(404, "", "");
}

core::Result<core::Json> start_tts_server(std::string host, std::uint16_t port, platform::AppHandle app) {
    TtsServerState& state = tts_server_state();
    // Held for the whole start, so a second start waits and then finds the first one's server. The
    // server mutex is taken only briefly, which leaves the status command free to answer while a
    // model loads.
    std::lock_guard guard(state.start_guard);
    std::shared_future<void> last_stop;
    {
        std::lock_guard lock(state.server_mutex);
        if (state.server) return core::fail("TTS server already running");
        last_stop = state.last_stop;
    }
    // An earlier stop may still be finishing, so it is waited for before a new server is made. The
    // future is invalid when none was stored, and waiting on it then would be undefined.
    if (last_stop.valid()) last_stop.wait();
    // Loading comes before binding, so a missing model is reported to the caller and no port is
    // opened for it.
    if (auto loaded = ensure_tts_engine(app); !loaded) return core::fail(loaded.error());
    net::ServerSettings settings;
    settings.host = host;
    settings.port = port;
    settings.limits = TtsServerSettings::from_environment().limits;
    settings.name = "tts-server";
    settings.keep_alive = false;  // one request per connection
    const std::string address = host + ":" + std::to_string(port);
    net::HttpHandlers handlers;
    // The handle is captured by value because the handler is used after this function has
    // returned.
    handlers.handle = [app](net::ServerRequest& request) { return handle_tts_request(app, request); };
    auto server = net::Server::start_http(settings, std::move(handlers));
    if (!server) return core::fail("failed to bind " + address + ": " + server.error());
    // Port 0 lets the system choose; the announced address then carries the chosen port.
    const int bound_port = port == 0 ? (*server)->port() : port;
    {
        std::lock_guard lock(state.server_mutex);
        state.server = std::move(*server);
    }
    // Adding "/audio/speech" to this address gives the path routed above; "/health" lies outside
    // it.
    const std::string base_url = "http://" + host + ":" + std::to_string(bound_port) + "/v1";
    {
        std::lock_guard lock(state.base_url_mutex);
        state.base_url = base_url;
    }
    core::Json reply = core::Json::object();
    reply["base_url"] = base_url;
    app.shell().emit("tts_server_started", reply);
    return reply;
}

// The event is sent even if no server was running.
void stop_tts_server(platform::AppHandle app) {
    stop_tts_server_body();
    app.shell().emit("tts_server_stopped", core::Json::object());
}

// The two locks are taken one after the other, not nested, so the running flag and the address are
// separate snapshots.
core::Json tts_server_status(platform::AppHandle app) {
    TtsServerState& state = tts_server_state();
    core::Json status = core::Json::object();
    {
        std::lock_guard lock(state.server_mutex);
        status["running"] = state.server != nullptr;
    }
    {
        std::lock_guard lock(state.base_url_mutex);
        status["base_url"] = state.base_url ? core::Json(*state.base_url) : core::Json(nullptr);
    }
    auto models = resolve_tts_models_dir(app);
    // Concerns the files on disk, not whether an engine is loaded; a models folder that cannot be
    // resolved gives false.
    status["model_ready"] = models && tts_model_ready(*models);
    return status;
}

}  // namespace handlers::speech
