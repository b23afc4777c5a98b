// A loopback TCP server that answers every connection with scripted raw bytes, for replies that an
// HTTP server library will not produce: a status line without a reason phrase, a body cut off
// mid-way, a head that never comes.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace testkit {

struct RawReply {
    std::string bytes;       // written as they are once the request head has been read
    bool hold_open = false;  // then keep the connection open, silent, until the server stops
};

class RawHttpServer {
public:
    // Binds a free port on 127.0.0.1 and serves connections one after another on its own thread;
    // throws when it cannot bind.
    explicit RawHttpServer(RawReply reply);
    // Each connection takes the next reply; the last one repeats.
    explicit RawHttpServer(std::vector<RawReply> replies);
    ~RawHttpServer();  // closes every connection, held ones included
    RawHttpServer(const RawHttpServer&) = delete;
    RawHttpServer& operator=(const RawHttpServer&) = delete;

    int port() const;
    std::string base_url() const;  // "http://127.0.0.1:<port>"

    // The request heads received so far, each up to and including its blank line.
    std::vector<std::string> requests() const;
    // True once at least n request heads have been read, false when the timeout passes first.
    bool wait_for_requests(size_t n, std::chrono::milliseconds timeout) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace testkit
