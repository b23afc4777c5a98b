// Line-delimited replies read on a task (see line_stream.h).
#include "handlers/ollama/line_stream.h"

#include <condition_variable>
#include <memory>
#include <mutex>

#include <nlohmann/json.hpp>

#include "core/runtime.h"
#include "core/text.h"
#include "net/body_text.h"
#include "net/event_stream.h"
#include "net/http_client.h"

namespace handlers::ollama {

namespace {

// The most text kept while a line waits for its line feed.
constexpr std::size_t kMaxLine = std::size_t{16} * 1024 * 1024;

// Meeting point of the caller waiting in start_line_stream and the task that reads the reply. Both
// hold it through a shared_ptr, so the task can still use it after the caller has returned.
struct Opening {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<net::HttpResult<net::ResponseHead>> head;

    // The first value wins. When on_head refuses a 404, that head is already stored, so an error
    // settled afterwards is dropped and the caller still sees the status.
    void settle(net::HttpResult<net::ResponseHead> value) {
        std::lock_guard lock(mutex);
        if (!head) head = std::move(value);
        changed.notify_all();
    }
};

}  // namespace

net::HttpResult<net::ResponseHead> start_line_stream(core::Runtime& runtime, net::Request request,
                                                     LineHandlers handlers) {
    auto opening = std::make_shared<Opening>();
    runtime.spawn_detached([opening, request = std::move(request), handlers = std::move(handlers)]() {
        net::Utf8StreamDecoder decoder;
        net::EventSplitter splitter(net::EventSeparators{{"\n"}, ""}, kMaxLine);
        bool accepted = false;
        bool stopped_by_handler = false;
        net::StreamCallbacks callbacks;
        callbacks.on_head = [&](const net::ResponseHead& head) {
            accepted = head.success();
            opening->settle(head);
            return accepted;
        };
        callbacks.on_data = [&](std::string_view piece) {
            // Decoding comes before splitting, so a character cut between two pieces is joined
            // before its line is handed on.
            const std::vector<std::string> lines = splitter.feed(decoder.feed(piece));
            // Tested before the handler runs, so lines completed by the piece that broke the limit
            // are not delivered.
            if (splitter.over_cap()) return false;
            if (!lines.empty() && !handlers.on_lines(lines)) {
                stopped_by_handler = true;
                return false;
            }
            return true;
        };
        auto ended = net::stream(request, callbacks);
        // Without an accepted head neither handler is called, so the caller must do its own
        // clean-up, as pull_ollama_model does.
        if (!accepted) {
            if (!ended) opening->settle(std::unexpected(ended.error()));
            return;
        }
        if (!ended) {
            const bool stopped = stopped_by_handler || ended.error().kind == net::FailureKind::cancelled;
            // The cap also stops the transfer through a false from on_data, so it is tested first
            // to report the limit instead of the transfer's own error text.
            if (splitter.over_cap()) {
                handlers.on_end("A reply line passed the limit of 16 MiB", false);
            } else {
                handlers.on_end(ended.error().cause, stopped);
            }
            return;
        }
        // Text after the last line feed is a line too. A body of {"a":1}, a line feed and {"b":2}
        // delivers the first object from on_data and the second from here.
        std::string last(splitter.tail());
        last += decoder.finish();
        if (!last.empty() && !handlers.on_lines({last})) {
            handlers.on_end(std::nullopt, true);
            return;
        }
        handlers.on_end(std::nullopt, false);
    });
    std::unique_lock lock(opening->mutex);
    // The predicate covers a head that was settled before the wait began, as well as spurious
    // wake-ups.
    opening->changed.wait(lock, [&] { return opening->head.has_value(); });
    return *opening->head;
}

// Nothing is answered both for a skipped line and for an error line, so callers must test `error`
// before the result. An "error" that is not a string is given as its JSON text:
// {"error":{"code":5}} sets {"code":5}.
std::optional<core::Json> read_stream_line(const std::string& line, std::optional<std::string>& error) {
    const std::string_view trimmed = core::trim_white_space(line);
    if (trimmed.empty()) return std::nullopt;
    auto json = core::parse_json(trimmed);
    if (!json) return std::nullopt;
    if (json->is_object() && json->contains("error")) {
        const core::Json& text = (*json)["error"];
        error = text.is_string() ? text.get<std::string>() : text.dump();
        return std::nullopt;
    }
    return std::move(*json);
}

}  // namespace handlers::ollama
