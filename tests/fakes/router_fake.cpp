// The fake evaluation router's modes.
#include "fakes/router_fake.h"

#include <nlohmann/json.hpp>

#include <thread>

namespace testkit {

// The handler captures this, so the object must stay at one address while the server runs; the
// deleted copy operations keep that true.
FakeRouter::FakeRouter(std::string key) : key_(std::move(key)) {
    server_.on("POST", "/v1/quorval", [this](const RecordedRequest& request) { return respond(request); });
}

// Lets hanging requests return before the members go. server_ is declared last and so destroyed
// first, while the mutex and condition variable that its handlers use still exist.
FakeRouter::~FakeRouter() {
    {
        // The flag changes under the mutex so that a request about to wait cannot miss it.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    released_.notify_all();
}

void FakeRouter::set_mode(Mode mode, int status) {
    std::lock_guard lock(mutex_);
    mode_ = mode;
    status_ = status;
}

void FakeRouter::set_choice(std::string model, double confidence) {
    std::lock_guard lock(mutex_);
    choice_ = std::move(model);
    confidence_ = confidence;
    reply_ = nullptr;
}

void FakeRouter::set_latency(std::chrono::milliseconds latency) {
    std::lock_guard lock(mutex_);
    latency_ = latency;
}

void FakeRouter::set_reply(core::Json reply) {
    std::lock_guard lock(mutex_);
    reply_ = std::move(reply);
}

// The key is checked before the mode, so a wrong key gets 401 even in hang mode.
Reply FakeRouter::respond(const RecordedRequest& request) {
    std::unique_lock lock(mutex_);
    auto auth = request.headers.find("authorization");
    if (auth == request.headers.end() || auth->second != "Bearer " + key_) {
        return json_reply(401, {{"error", {{"message", "invalid key"}}}});
    }
    switch (mode_) {
        // A status of 0, the default of set_mode, becomes 401.
        case Mode::reject: return json_reply(status_ ? status_ : 401, {{"error", {{"message", "key revoked"}}}});
        case Mode::limited: return json_reply(429, {{"error", "slow down"}});
        case Mode::failing: return json_reply(500, {{"error", {{"message", "bad"}}}});
        case Mode::gateway: {
            std::string page = "<html><body>";
            // Pads the page to exactly 5,000 characters: 12 of opening tags, 4,974 of filler and
            // 14 of closing tags.
            page.append(5000 - page.size() - 14, 'x');
            page += "</body></html>";
            return closing(Reply{502, page, "text/html"});
        }
        case Mode::garbled: return closing(Reply{200, "<html>not json</html>", "text/html"});
        // The wait gives up the mutex, so setters and other requests go on. Changing the mode does
        // not wake a request that already hangs; only the destructor does.
        case Mode::hang: released_.wait(lock, [this] { return stopping_; }); return closing(Reply{503, "stopping"});
        case Mode::answer: break;
    }
    core::Json body = reply_;
    // A null reply_ means that nothing is scripted, which is also the state set_choice restores.
    if (body.is_null()) {
        core::Json model = {{"choice", choice_}};
        if (confidence_ >= 0) model["confidence"] = confidence_;
        body = {{"answers",
                 {{"task_complexity", {{"score", 4.5}}},
                  {"reasoning_required", {{"score", 9}}},
                  {"tool_complexity", {{"score", 0}}},
                  {"model", model}}},
                {"usage", {{"input_tokens", 120}, {"output_tokens", 7}}}};
    }
    const std::chrono::milliseconds latency = latency_;
    // Body and latency are copied by now, so the sleep runs unlocked and a slow answer blocks
    // neither setters nor other requests.
    lock.unlock();
    // The router's own processing time, not a wait of the test.
    if (latency.count() > 0) std::this_thread::sleep_for(latency);
    return json_reply(200, body);
}

}  // namespace testkit
