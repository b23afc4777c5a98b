// The streamed chat: the start command and the relay of one provider reply into chunk events.
#include "handlers/gateway/chat_stream.h"

#include <nlohmann/json.hpp>

#include <exception>
#include <optional>
#include <utility>
#include <vector>

#include "core/text.h"
#include "db/store.h"
#include "handlers/gateway/chat_stream_mapper.h"
#include "handlers/gateway/chat_translation.h"
#include "handlers/gateway/credentials.h"
#include "handlers/gateway/provider_http.h"
#include "handlers/gateway/stream_registry.h"
#include "net/body_text.h"
#include "net/event_stream.h"
#include "net/http_client.h"

namespace handlers::gateway {
namespace {

constexpr std::string_view kWhite = " \t\r\n\f\v";

// Returns a view into `text`, not a copy: " a b \r" gives "a b". Text of white space only returns
// early, because there is then no first or last character to cut between.
std::string_view trimmed(std::string_view text) {
    const auto begin = text.find_first_not_of(kWhite);
    if (begin == std::string_view::npos) return {};
    return text.substr(begin, text.find_last_not_of(kWhite) - begin + 1);
}

// One attempt's reading of the reply: a failed reply's body is kept for its message, a
// successful one is relayed as it arrives.
class Relay {
public:
    // Keeps references to the job and the emitter, so both must outlive the relay. The job is also
    // changed in place when its payload is stripped for a resend.
    Relay(ChatStreamJob& job, const StreamEmit& emit) : job_(job), emit_(emit), mapper_(job.kind, job.model) {}

    void run() {
        for (;;) {
            // The order of the checks after an attempt matters. A stream that already sent its
            // terminal event comes first, since stopping the exchange can itself look like a
            // failure. A cancel comes next, so that a broken-off exchange ends with "done" and not
            // with an error. Only then do the status and the cause count.
            const Attempt attempt = send();
            if (ended_) return;
            if (job_.cancel.cancelled()) return done();
            if (attempt.status == 0) return error(std::string(kUnreachable) + core::cut_secret(attempt.cause, job_.key));
            if (attempt.status < 200 || attempt.status > 299) {
                // An unreadable body is replaced by empty text, so the message does not rest on a
                // fragment.
                const std::string message =
                    map_provider_error(attempt.status, attempt.body_readable ? error_body_ : std::string(), job_.key);
                // resent_ bounds the loop to one resend. A payload that holds no sampling key
                // cannot be stripped and falls through to the error.
                if (attempt.status == 400 && !resent_ && mentions_sampling_key(message)) {
                    if (std::optional<core::Json> stripped = strip_sampling_keys(job_.payload)) {
                        job_.payload = std::move(*stripped);
                        resent_ = true;
                        // Without this the second attempt's error text would be appended to the
                        // first one's, and both would count towards the size limit. The decoder
                        // and splitter need no reset, since only a successful reply feeds them.
                        error_body_.clear();
                        continue;
                    }
                }
                record_provider_failure(job_.account, job_.provider_id, message);
                return error(message);
            }
            // The head was a success but the body broke off. Chunks already emitted stand, and the
            // error event closes them.
            if (attempt.failed) return error(std::string(kReplyStopped) + core::cut_secret(attempt.cause, job_.key));
            return done();
        }
    }

    // The terminal event for an exception that escaped the relay, unless one went out already.
    void fail_unexpectedly(std::string_view what) {
        // ended_ is set before a terminal event is emitted, so an exception thrown by that very
        // emit does not lead to a second one.
        if (!ended_) error(std::string(kReplyStopped) + core::cut_secret(std::string(what), job_.key));
    }

private:
    // What one exchange came to. `failed` tells of the exchange and `status` of the head, so a 200
    // whose body broke off has both a good status and `failed` true.
    struct Attempt {
        int status = 0;  // 0: no reply head came
        bool failed = false;
        bool body_readable = true;
        std::string cause;
    };

    Attempt send() {
        net::Request request;
        request.method = net::Method::post;
        request.url = job_.url;
        request.headers = auth_headers(job_.kind, job_.key, job_.settings);
        request.headers.push_back({"Content-Type", "application/json"});
        // Built from the job's payload at each send, which is how a resend picks up the stripped
        // one.
        request.body = translate_chat_request(job_.kind, job_.provider_id, job_.model, job_.payload, true).dump();
        request.timeouts = gateway_timeouts(false, job_.settings);
        request.cancel = job_.cancel;

        Attempt attempt;
        net::StreamCallbacks callbacks;
        // Must record the status before data comes, because on_data uses it to tell an error body
        // from a stream to relay.
        callbacks.on_head = [&](const net::ResponseHead& head) {
            attempt.status = head.status;
            // Skipped after a cancel, so a cancelled stream leaves the key's failure record as it
            // was.
            if (head.success() && !job_.cancel.cancelled()) clear_provider_failure(job_.account, job_.provider_id);
            return true;
        };
        callbacks.on_data = [&](std::string_view piece) {
            if (job_.cancel.cancelled()) return false;
            if (attempt.status < 200 || attempt.status > 299) {
                // Checked before appending, so the buffer stays within the limit: with a limit of
                // 10 and 8 bytes held, a piece of 2 fits and a piece of 3 ends the reading.
                if (error_body_.size() + piece.size() > job_.settings.error_body_max_bytes) {
                    attempt.body_readable = false;
                    return false;
                }
                error_body_.append(piece);
                return true;
            }
            return relay_piece(piece);
        };
        const net::HttpResult<net::ResponseHead> result = net::stream(request, callbacks);
        if (!result) {
            attempt.failed = true;
            attempt.cause = result.error().cause;
            // A failed reply whose body broke off still has its status; its body counts as unreadable.
            if (attempt.status != 0 && (attempt.status < 200 || attempt.status > 299)) attempt.body_readable = false;
        }
        return attempt;
    }

    // Decodes, splits and relays one piece of a successful reply; false once the stream has ended.
    bool relay_piece(std::string_view piece) {
        // The decoder and splitter are members because a character or an event can begin in one
        // piece and end in a later one.
        const std::vector<std::string> events = splitter_.feed(decoder_.feed(piece));
        for (const std::string& event : events) {
            if (!relay_event(event)) return false;
        }
        // Checked after the loop, so complete events that came ahead of the oversized one still
        // reach the page.
        if (splitter_.over_cap()) {
            // The message words the limit as 8 MiB while the splitter takes it from kMaxEventBytes
            // (8 << 20, or 8388608), so the two have to change together.
            error(std::string(kEventTooLarge));
            return false;
        }
        return true;
    }

    // Returns false only when the mapper reports a provider error. That false passes through
    // relay_piece to on_data and stops the reading of the reply.
    bool relay_event(std::string_view event) {
        for (const std::string_view data : chat_event_data(event)) {
            core::Result<core::Json> parsed = core::parse_json(data);
            // Data that is not a JSON object is skipped and the stream goes on, unlike in
            // gemini_events_reply, where it voids the reply.
            if (!parsed || !parsed->is_object()) continue;
            StreamChunks mapped = mapper_.map(std::move(*parsed));
            if (mapped.error) {
                // An error inside a successful reply ends the stream but is not recorded as a
                // failure of the key.
                error(core::cut_secret(std::move(*mapped.error), job_.key));
                return false;
            }
            for (core::Json& chunk : mapped.chunks) {
                core::Json payload = core::Json::object();
                payload["request_id"] = job_.request_id;
                payload["chunk"] = std::move(chunk);
                emit_(kChunkEvent, payload);
            }
        }
        return true;
    }

    // on_end runs before the event, so the request has left the registry by the time a page hears
    // "done".
    void done() {
        ended_ = true;
        if (job_.on_end) job_.on_end();
        core::Json payload = core::Json::object();
        payload["request_id"] = job_.request_id;
        // Read at this moment, so a cancel that comes after the last chunk but before this line
        // still gives true.
        payload["cancelled"] = job_.cancel.cancelled();
        emit_(kDoneEvent, payload);
    }

    // Sets ended_ first, which makes run() return and keeps fail_unexpectedly from adding another
    // terminal event. The request stays registered until the event has been emitted.
    void error(std::string message) {
        ended_ = true;
        core::Json payload = core::Json::object();
        payload["request_id"] = job_.request_id;
        payload["message"] = std::move(message);
        emit_(kErrorEvent, payload);
        if (job_.on_end) job_.on_end();
    }

    ChatStreamJob& job_;
    const StreamEmit& emit_;
    ChatStreamMapper mapper_;
    net::Utf8StreamDecoder decoder_;
    net::EventSplitter splitter_ = chat_event_splitter();
    std::string error_body_;
    bool resent_ = false;
    bool ended_ = false;
};

}  // namespace

// The views point into the caller's text, so `event` must outlive them. An event of the lines
// "event: x", "data: {}" and "data: [DONE]" gives the single text {}.
std::vector<std::string_view> chat_event_data(std::string_view event) {
    std::vector<std::string_view> texts;
    while (!event.empty()) {
        const std::size_t end = event.find('\n');
        // On a last line without a line feed `end` is npos, and substr then takes all the rest.
        // Trimming also removes the CR of a line that ended in CR LF.
        const std::string_view line = trimmed(event.substr(0, end));
        event = end == std::string_view::npos ? std::string_view() : event.substr(end + 1);
        if (!line.starts_with("data:")) continue;
        const std::string_view data = trimmed(line.substr(5));
        if (!data.empty() && data != "[DONE]") texts.push_back(data);
    }
    return texts;
}

net::EventSplitter chat_event_splitter() { return net::EventSplitter({{"\n\n", "\r\n\r\n"}, "\r\n"}, kMaxEventBytes); }

// Takes the job by value, so it lives in this frame for as long as the relay refers to it. A
// standard exception becomes the error event here, because in a detached task there is no caller
// to report it to.
void relay_chat_stream(ChatStreamJob job, const StreamEmit& emit) {
    Relay relay(job, emit);
    try {
        relay.run();
    } catch (const std::exception& e) {
        relay.fail_unexpectedly(e.what());
    }
}

core::Result<core::Json> gateway_chat_start(const GatewayChatInput& input, platform::AppHandle app) {
    const std::string account = current_byok_account_key(app);
    core::Result<ChatTarget> target = db::with_connection(
        [&](db::Connection& conn) { return resolve_chat_target(conn, account, input.provider_id, input.model); });
    if (!target) return core::fail(std::move(target.error()));
    const Provider& provider = target->credential.provider;
    if (std::optional<std::string> refusal = pdf_attachment_refusal(provider.id, input.payload)) {
        return core::fail(std::move(*refusal));
    }
    // The last argument asks for the streaming address, where gateway_chat_once passes false. An
    // error here still goes back as the command's own answer, since nothing has been registered
    // yet.
    core::Result<std::string> url =
        chat_request_url(provider.kind, target->credential.base_url, target->model, target->credential.key, true);
    if (!url) return core::fail(std::move(url.error()));

    ChatStreamJob job;
    job.request_id = input.request_id;
    job.account = account;
    job.provider_id = provider.id;
    job.kind = provider.kind;
    job.model = target->model;
    job.url = std::move(*url);
    // Moved only now, after the address has been built with it; `provider` refers to another
    // member of the credential and stays valid.
    job.key = std::move(target->credential.key);
    job.payload = input.payload;
    job.settings = GatewaySettings::from_environment();

    StreamRegistry& registry = StreamRegistry::process();
    // Registered before the task is spawned, so a cancel sent right after the answer finds the
    // stream.
    const std::uint64_t ticket = registry.add(job.request_id, job.cancel);
    // The id is copied into the callback because the job itself is moved away below. The ticket
    // goes with it so that the removal names this one registration and not just an id that a page
    // could send twice.
    job.on_end = [&registry, id = job.request_id, ticket] { registry.remove(id, ticket); };
    // The task outlives this call, so it captures the app by value and owns the job. It is mutable
    // because it moves that job out, which also means it can run only once.
    app.runtime().spawn_detached([app, job = std::move(job)]() mutable {
        relay_chat_stream(std::move(job), [app](std::string_view event, const core::Json& payload) {
            app.shell().emit(event, payload);
        });
    });
    // Null says that the stream has started, not that the provider accepted it; a later failure
    // comes as an event.
    return core::Json(nullptr);
}

}  // namespace handlers::gateway
