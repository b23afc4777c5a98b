// The poll loop over the backend client; pauses wait on the cancel token, so a stop never waits.
#include "handlers/cloud_share/poll_loop.h"

#include <limits>
#include <utility>

#include "core/json.h"
#include "core/logging.h"
#include "core/text.h"
#include "handlers/api/backend_client.h"
#include "handlers/peerlink/receive.h"

namespace handlers::cloud_share {

namespace {

constexpr std::uint32_t kMostFailuresInARow = 4;

void count_failure(std::uint32_t& failures) {
    if (failures < std::numeric_limits<std::uint32_t>::max()) ++failures;
}

}  // namespace

core::Result<void> take_poll_reply(std::string_view body, std::int64_t& position,
                                   const std::function<void(TicketEntry)>& start_ticket) {
    core::Result<PollReply> reply = parse_poll_reply(body);
    if (!reply) return core::fail(std::move(reply.error()));
    if (reply->next_seq > position) position = reply->next_seq;
    for (TicketEntry& entry : reply->tickets) start_ticket(std::move(entry));
    return {};
}

void run_poll_loop(const PollTarget& target, const CloudShareSettings& settings, const PollHooks& hooks,
                   const core::CancelToken& cancel) {
    const api::BackendClient client(target.base, whole_exchange_within(kPollTimeout));
    std::int64_t position = 0;
    std::uint32_t failures = 0;
    while (!cancel.cancelled()) {
        api::BackendRequest request;
        request.method = net::Method::get;
        request.path = "/api/wifishare/" + core::percent_encode(target.token) + "/poll";
        request.query = {{"since", std::to_string(position)}};
        request.headers = {{"Origin", settings.origin}};
        request.max_body_bytes = kMaxReplyBytes;
        request.cancel = cancel;
        net::HttpResult<net::Response> reply = client.send(request);
        if (cancel.cancelled()) return;

        // A 2xx head whose body could not be read counts as a good reply with an unreadable body.
        const bool unreadable_success = !reply && reply.error().kind == net::FailureKind::body &&
                                        reply.error().status >= 200 && reply.error().status <= 299;
        if (!reply && !unreadable_success) {
            count_failure(failures);
            if (failures > kMostFailuresInARow) {
                core::print_error_line("[cloud_share] giving up after " + std::to_string(failures) +
                                       " network errors: " + reply.error().cause);
                return;
            }
            core::print_error_line("[cloud_share] poll error (" + std::to_string(failures) + "): " + reply.error().cause);
            if (cancel.wait_for(settings.retry_pause)) return;
            continue;
        }
        if (reply && (reply->status() == 404 || reply->status() == 410)) {
            if (hooks.closed) hooks.closed(reply->status());
            return;
        }
        if (reply && !reply->success()) {
            count_failure(failures);
            if (failures > kMostFailuresInARow) {
                core::print_error_line("[cloud_share] giving up after " + std::to_string(failures) +
                                       " errors (last status " + std::to_string(reply->status()) + ")");
                return;
            }
            if (cancel.wait_for(settings.retry_pause)) return;
            continue;
        }
        failures = 0;
        core::Result<void> taken = reply ? take_poll_reply(reply->body, position, hooks.start_ticket)
                                         : core::Result<void>(core::fail(reply.error().cause));
        if (!taken) {
            core::print_error_line("[cloud_share] bad poll json: " + taken.error());
            if (cancel.wait_for(settings.bad_reply_pause)) return;
        }
    }
}

PollHooks app_poll_hooks(platform::AppHandle app) {
    PollHooks hooks;
    hooks.start_ticket = [app](TicketEntry entry) {
        app.runtime().spawn_detached([app, ticket = std::move(entry.ticket), name = std::move(entry.name)] {
            peerlink::receive_cloud_share_ticket(app, ticket, name);
        });
    };
    hooks.closed = [app](int status) { app.shell().emit("cloud_share_closed", core::Json{{"reason", status}}); };
    return hooks;
}

}  // namespace handlers::cloud_share
