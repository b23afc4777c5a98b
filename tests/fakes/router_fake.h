// A fake evaluation router on 127.0.0.1 for the routing tests and benchmark: POST /v1/quorval with
// "Authorization: Bearer <key>". A request with another key gets 401. With the right key it
// answers by its mode:
//   answer:   200 with answers for every question (the scripted choice, confidence and scores)
//             and usage, after the set latency
//   reject:   401 or 403 with a JSON error body
//   limited:  429
//   failing:  500 with {"error": {"message": "bad"}}
//   gateway:  502 with an HTML page of 5,000 characters
//   garbled:  200 with a body that is not JSON
//   hang:     takes the request and never answers, until the fake is destroyed
// Every reply closes its connection, and every request is recorded.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json.h"
#include "kit/fake_http_server.h"

namespace testkit {

class FakeRouter {
public:
    enum class Mode { answer, reject, limited, failing, gateway, garbled, hang };

    explicit FakeRouter(std::string key);
    ~FakeRouter();  // lets hanging requests go, so the server can stop
    FakeRouter(const FakeRouter&) = delete;
    FakeRouter& operator=(const FakeRouter&) = delete;

    const std::string& key() const { return key_; }
    // The router's base address: "http://127.0.0.1:<port>".
    std::string base_url() const { return server_.base_url(); }
    std::vector<RecordedRequest> requests() const { return server_.requests(); }
    FakeHttpServer& server() { return server_; }

    void set_mode(Mode mode, int status = 0);
    // The answer mode's choice and confidence; a confidence below 0 leaves it out of the reply.
    void set_choice(std::string model, double confidence);
    // The answer mode waits this long before answering.
    void set_latency(std::chrono::milliseconds latency);
    // The whole reply body of the answer mode, in place of the built one.
    void set_reply(core::Json reply);

private:
    Reply respond(const RecordedRequest& request);

    std::string key_;
    std::mutex mutex_;
    std::condition_variable released_;
    bool stopping_ = false;
    Mode mode_ = Mode::answer;
    int status_ = 0;
    std::string choice_;
    double confidence_ = 0.9;
    std::chrono::milliseconds latency_{0};
    core::Json reply_;
    FakeHttpServer server_;
};

}  // namespace testkit
