// Note scanning as its tests drive it: a TestApp whose notes server listens on 127.0.0.1 (the LAN
// address set to 127.0.0.1 too), the commands through the dispatcher, the phone's requests over
// real HTTP on loopback, and the state's clock moved by hand.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "handlers/note_scan/note_scan.h"
#include "kit/scoped_env.h"
#include "kit/test_app.h"
#include "net/http_client.h"
#include "platform/lan_address.h"

namespace note_scan_test {

struct PhoneReply {
    int status = 0;  // 0: no connection
    std::string body;
    std::string content_type;
    std::string cache_control;
    std::string security_policy;
};

class NoteScanTest : public ::testing::Test {
protected:
    void SetUp() override {
        app_ = std::make_unique<testkit::TestApp>();
        state_ = app_->headless().app().states().get_or_emplace<handlers::note_scan::NoteScanState>();
        start_ = std::chrono::steady_clock::now();
        state_->set_clock([this] { return start_ + std::chrono::seconds(offset_.load()); });
    }

    void advance(std::chrono::seconds by) { offset_ += by.count(); }

    core::Json task(const std::string& title = "Fractions") {
        return core::Json{{"title", title}, {"prompt", "Solve the three sums on page 12."}};
    }

    // Opens a session; the test fails when the open does.
    core::Json open(core::Json task_value) {
        auto answer = app_->invoke("note_scan_open", core::Json{{"task", std::move(task_value)}});
        EXPECT_TRUE(answer.has_value()) << answer.error();
        return answer.value_or(core::Json::object());
    }

    int port() const { return state_->running_port().value_or(0); }

    PhoneReply phone(net::Method method, const std::string& path, std::optional<std::string> body = std::nullopt,
                     int at_port = 0) {
        net::Request request;
        request.method = method;
        request.url = "http://127.0.0.1:" + std::to_string(at_port != 0 ? at_port : port()) + path;
        request.body = std::move(body);
        if (request.body) request.headers.push_back({"Content-Type", "image/jpeg"});
        request.timeouts.total = std::chrono::seconds(30);
        PhoneReply out;
        auto reply = net::send(request);
        if (!reply) return out;
        out.status = reply->status();
        out.body = reply->body;
        out.content_type = std::string(reply->head.header("Content-Type").value_or(""));
        out.cache_control = std::string(reply->head.header("Cache-Control").value_or(""));
        out.security_policy = std::string(reply->head.header("Content-Security-Policy").value_or(""));
        return out;
    }

    core::Json state_of(const std::string& token) {
        const PhoneReply reply = phone(net::Method::get, "/n/" + token + "/state");
        EXPECT_EQ(reply.status, 200) << reply.body;
        return core::parse_json(reply.body).value_or(core::Json());
    }

    // The "note-scan" payloads sent so far (a barrier on the UI thread first, so every event the
    // server sent before its reply is counted).
    std::vector<core::Json> events() {
        (void)app_->shell().window_state("main");
        std::vector<core::Json> out;
        for (const auto& emitted : app_->shell().emitted()) {
            if (emitted.event == "note-scan") out.push_back(emitted.payload);
        }
        return out;
    }

    // Sends only a request head over a socket and reads the reply's status line (0 when none).
    int head_only_status(const std::string& head) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port()));
        ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd);
            return 0;
        }
        (void)::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
        std::string received;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (received.find("\r\n") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            char buffer[4096];
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            received.append(buffer, static_cast<std::size_t>(n));
        }
        ::close(fd);
        return received.size() > 12 ? std::stoi(received.substr(9, 3)) : 0;
    }

    testkit::ScopedEnv lan_{std::string(platform::kLanAddressVariable), "127.0.0.1"};
    testkit::ScopedEnv host_{"DOZEZAVIV_NOTE_SCAN_HOST", "127.0.0.1"};
    // Before the app, which the clock outlives.
    std::chrono::steady_clock::time_point start_;
    std::atomic<long long> offset_{0};
    std::unique_ptr<testkit::TestApp> app_;
    std::shared_ptr<handlers::note_scan::NoteScanState> state_;
};

}  // namespace note_scan_test
