// The two cloud-share commands over the share slot, the backend client and the poll loop.
#include "handlers/cloud_share/cloud_share.h"

#include <chrono>
#include <mutex>
#include <utility>

#include "core/shutdown_hooks.h"
#include "core/text.h"
#include "core/unicode_case.h"
#include "handlers/api/backend_client.h"
#include "handlers/api/service_settings.h"
#include "handlers/cloud_share/cloud_share_protocol.h"
#include "handlers/cloud_share/poll_loop.h"
#include "handlers/peerlink/node.h"

namespace handlers::cloud_share {

namespace {

// How long a stop waits for the cancelled loop to let go (it does within tens of milliseconds).
constexpr std::chrono::seconds kLoopEndWait{5};

struct ActiveShare {
    std::string token;
    std::string admin_secret;
    std::string share_url;
    std::string base;
    core::Task<void> poll;
    std::int64_t exp = 0;

    bool polling() const { return poll.valid() && !poll.ready(); }
};

struct CloudShareSlot {
    std::mutex mutex;
    std::optional<ActiveShare> share;
    std::once_flag shutdown_hooked;
};

// The app's slot; the runtime's shutdown stops a running poll loop, which would otherwise keep
// the shutdown waiting (the share is left open at the backend, which ends it when it expires).
std::shared_ptr<CloudShareSlot> slot_of(platform::AppHandle app) {
    auto slot = app.states().get_or_emplace<CloudShareSlot>();
    std::call_once(slot->shutdown_hooked, [&] {
        core::on_shutdown(app.runtime(), [weak = std::weak_ptr<CloudShareSlot>(slot)] {
            const auto held = weak.lock();
            if (!held) return;
            const std::lock_guard lock(held->mutex);
            if (held->share && held->share->poll.valid()) held->share->poll.cancel();
        });
    });
    return slot;
}

core::Json answer_of(const ActiveShare& share) {
    return core::Json{{"token", share.token}, {"share_url", share.share_url}, {"exp_ms", share.exp}};
}

// Stops the share's loop and tells the backend the share is closed; the outcome is not looked at.
void close_share(ActiveShare& share, const CloudShareSettings& settings) {
    if (share.poll.valid()) {
        share.poll.cancel();
        share.poll.wait_for(kLoopEndWait);
    }
    const api::BackendClient client(share.base, whole_exchange_within(kCloseTimeout));
    api::BackendRequest request;
    request.method = net::Method::post;
    request.path = "/api/wifishare/" + core::percent_encode(share.token) + "/close";
    request.headers = {{"Origin", settings.origin}, {"X-Admin-Secret", share.admin_secret}};
    request.max_body_bytes = kMaxReplyBytes;
    (void)client.send(request);
}

core::Result<RegisterReply> register_share(const std::string& base, const RegisterRequest& body,
                                           const CloudShareSettings& settings) {
    const api::BackendClient client(base, whole_exchange_within(kRegisterTimeout));
    api::BackendRequest request;
    request.method = net::Method::post;
    request.path = "/api/wifishare/register";
    request.headers = {{"Origin", settings.origin}};
    request.json = true;
    request.body = register_body(body);
    request.max_body_bytes = kMaxReplyBytes;
    net::HttpResult<net::Response> reply = client.send(request);
    if (!reply) return core::fail("register: " + reply.error().cause);
    if (!reply->success()) {
        return core::fail("register failed: " + status_words(reply->status(), reply->head.reason) + " " +
                          core::lossy_utf8(reply->body));
    }
    core::Result<RegisterReply> parsed = parse_register_reply(reply->body);
    if (!parsed) return core::fail("register json: " + parsed.error());
    return parsed;
}

}  // namespace

core::Result<core::Json> start_cloud_share(std::optional<std::string> owner, std::optional<std::uint64_t> ttlSeconds,
                                           std::optional<std::string> acceptKinds, platform::AppHandle app) {
    const auto slot = slot_of(app);
    const CloudShareSettings settings = CloudShareSettings::from_environment();
    std::optional<ActiveShare> ended;
    {
        const std::lock_guard lock(slot->mutex);
        if (slot->share && slot->share->polling()) return answer_of(*slot->share);
        ended = std::exchange(slot->share, std::nullopt);
    }
    // A share whose loop has ended fetches nothing any more: close it and register a new one.
    if (ended) close_share(*ended, settings);

    core::Result<peerlink::PeerNode> node = peerlink::build_peer_endpoint();
    if (!node) return core::fail(std::move(node.error()));

    const std::string base = api::ServiceSettings::from_environment().backend_url;
    const RegisterRequest body{peerlink::endpoint_id_hex(*node), owner, ttl_ms_for(ttlSeconds), kMaxTickets};
    core::Result<RegisterReply> registered = register_share(base, body, settings);
    if (!registered) return core::fail(std::move(registered.error()));

    ActiveShare share{registered->token, registered->admin_secret,
                      with_accept_filter(registered->share_url, acceptKinds), base, {}, registered->exp};
    std::optional<ActiveShare> superseded;
    {
        const std::lock_guard lock(slot->mutex);
        if (slot->share && slot->share->polling()) {
            // Another start recorded a share while this one registered: keep that one.
            superseded = std::move(share);
        } else {
            ended = std::exchange(slot->share, std::nullopt);
            const PollTarget target{share.base, share.token};
            share.poll = app.runtime().spawn([target, settings, hooks = app_poll_hooks(app)](core::CancelToken& cancel) {
                run_poll_loop(target, settings, hooks, cancel);
            });
            slot->share = share;
        }
    }
    if (ended) close_share(*ended, settings);
    if (superseded) {
        close_share(*superseded, settings);
        const std::lock_guard lock(slot->mutex);
        if (slot->share) return answer_of(*slot->share);
        return core::fail("register: the share was stopped while it was being registered");
    }
    return answer_of(share);
}

core::Result<void> stop_cloud_share(platform::AppHandle app) {
    const auto slot = slot_of(app);
    std::optional<ActiveShare> share;
    {
        const std::lock_guard lock(slot->mutex);
        share = std::exchange(slot->share, std::nullopt);
    }
    if (!share) return {};
    close_share(*share, CloudShareSettings::from_environment());
    return {};
}

}  // namespace handlers::cloud_share
