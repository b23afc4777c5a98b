// The phone upload server as its tests drive it: a TestApp whose server listens on 127.0.0.2 at
// a port the system picks, raw HTTP exchanges over loopback (so a test decides every header and
// may send a head without its body), and multipart bodies built by hand.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "handlers/upload_server/upload_server.h"
#include "kit/scoped_env.h"
#include "kit/test_app.h"
#include "platform/lan_address.h"

namespace upload_test {

struct RawReply {
    int status = 0;
    std::string head;  // status line and headers, lower-cased names kept as sent
    std::string body;
    bool closed = false;  // the server closed the connection after the reply
};

// A socket connected to host:port from the loopback address `source` (the system's choice when
// empty), so a test can be several peers at once; -1 when the connection fails.
inline int connect_from(const std::string& source, const std::string& host, int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (!source.empty()) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, source.c_str(), &local.sin_addr);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
            ::close(fd);
            return -1;
        }
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, host.c_str(), &address.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Connects to host:port (from `source`, see connect_from), writes `request`, reads until the
// server closes or `timeout` passes.
inline RawReply raw_exchange(const std::string& host, int port, const std::string& request,
                             std::chrono::milliseconds timeout = std::chrono::seconds(30),
                             const std::string& source = "") {
    RawReply reply;
    const int fd = connect_from(source, host, port);
    if (fd < 0) return reply;
    std::size_t sent = 0;
    while (sent < request.size()) {
        const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
    }
    std::string received;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        char buffer[65536];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            reply.closed = true;
            break;
        }
        received.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    const std::size_t head_end = received.find("\r\n\r\n");
    if (head_end == std::string::npos) return reply;
    reply.head = received.substr(0, head_end);
    reply.body = received.substr(head_end + 4);
    if (reply.head.size() > 12) reply.status = std::stoi(reply.head.substr(9, 3));
    return reply;
}

struct Part {
    std::string name;
    std::optional<std::string> file_name;
    std::string data;
};

inline const std::string kBoundary = "----dzTestBoundary7MA4YWxkTrZu0gW";

inline std::string multipart_body(const std::vector<Part>& parts, bool close = true) {
    std::string body;
    for (const Part& part : parts) {
        body += "--" + kBoundary + "\r\n";
        body += "Content-Disposition: form-data; name=\"" + part.name + "\"";
        if (part.file_name) body += "; filename=\"" + *part.file_name + "\"";
        body += "\r\nContent-Type: application/octet-stream\r\n\r\n";
        body += part.data + "\r\n";
    }
    if (close) body += "--" + kBoundary + "--\r\n";
    return body;
}

class UploadServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        app_ = std::make_unique<testkit::TestApp>();
        auto answer = app_->invoke("start_upload_server");
        ASSERT_TRUE(answer.has_value()) << answer.error();
        address_ = answer->get<std::string>();
        ASSERT_TRUE(address_.starts_with("http://127.0.0.2:")) << address_;
        port_ = std::stoi(address_.substr(std::string("http://127.0.0.2:").size()));
    }

    void TearDown() override {
        if (auto state = app_->headless().app().state<handlers::upload_server::UploadServerState>()) state->stop();
        app_.reset();
    }

    // A request with the page's own origin unless `origin` says otherwise ("" sends none).
    RawReply post(const std::string& path, const std::string& body, std::optional<std::string> origin = std::nullopt,
                  std::optional<std::string> content_type = std::nullopt) {
        std::string request = "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.2\r\nConnection: close\r\n";
        const std::string sent_origin = origin.value_or(address_);
        if (!sent_origin.empty()) request += "Origin: " + sent_origin + "\r\n";
        request += "Content-Type: " + content_type.value_or("multipart/form-data; boundary=" + kBoundary) + "\r\n";
        request += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        return raw_exchange("127.0.0.2", port_, request);
    }

    RawReply send(const std::string& request) { return raw_exchange("127.0.0.2", port_, request); }

    std::filesystem::path images() const { return app_->data_dir() / "user" / "images"; }

    std::size_t upload_events() {
        std::size_t count = 0;
        for (const auto& event : app_->shell().emitted()) count += event.event == "upload-complete" ? 1 : 0;
        return count;
    }

    testkit::ScopedEnv lan_{std::string(platform::kLanAddressVariable), "127.0.0.2"};
    testkit::ScopedEnv host_{std::string(handlers::upload_server::kUploadServerHostVariable), "127.0.0.2"};
    testkit::ScopedEnv port_env_{std::string(handlers::upload_server::kUploadServerPortVariable), "0"};
    std::unique_ptr<testkit::TestApp> app_;
    std::string address_;
    int port_ = 0;
};

}  // namespace upload_test
