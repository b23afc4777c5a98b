// The phone upload server's front door. One thread accepts connections, keeps the connection caps
// and reads every request head under its whole-head deadline while holding no worker; a small
// pool of workers serves the connections whose head has arrived, one request each, reading their
// bodies at the minimum rate (connection_limits.h). A connection refused at the door gets a short
// reply and is closed: 503 over a cap, 408 when its head is late, 431 when its head is too large.
// The workers are shared fairly: one peer address is served by at most all workers but two at
// once, its other complete heads wait, so one machine cannot hold them all. Nothing here knows
// HTTP beyond where a head ends.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/result.h"
#include "handlers/upload_server/connection_limits.h"

namespace handlers::upload_server {

// A connection whose request head has arrived, as its worker sees it.
class GatedConnection {
public:
    GatedConnection(int fd, std::string peer_address, int peer_port, std::string received,
                    std::chrono::steady_clock::time_point accepted, const ConnectionLimits& limits);
    GatedConnection(const GatedConnection&) = delete;
    GatedConnection& operator=(const GatedConnection&) = delete;

    // The bytes that arrived with the head first, then the socket: until body_started() under the
    // head's deadline, afterwards under body_deadline(). -1 once the deadline passed (the
    // connection is then cut off), 0 when the peer closed.
    ssize_t read(char* data, std::size_t size);
    // Sends some of `data`, waiting at most 5 s for room; -1 on failure.
    ssize_t write(const char* data, std::size_t size);
    bool wait_readable();
    bool wait_writable() const;

    // The head has been read: the body's allowance and rate start now.
    void body_started();

    int fd() const { return fd_; }
    const std::string& peer_address() const { return peer_address_; }
    int peer_port() const { return peer_port_; }
    void local_address(std::string& address, int& port) const;

private:
    std::chrono::steady_clock::time_point read_deadline() const;

    int fd_;
    std::string peer_address_;
    int peer_port_;
    std::string received_;  // read at the door, handed out first
    std::size_t handed_out_ = 0;
    std::chrono::steady_clock::time_point accepted_;
    ConnectionLimits limits_;
    std::optional<std::chrono::steady_clock::time_point> body_start_;
    std::uint64_t body_bytes_ = 0;
};

class ConnectionGate {
public:
    // Serves the one request of a connection; the gate closes the connection afterwards.
    using Serve = std::function<void(GatedConnection&)>;

    // Binds host:port (port 0 picks a free port). The error is the system's text for the failing
    // call, as "Address already in use".
    static core::Result<std::unique_ptr<ConnectionGate>> bind(const std::string& host, int port,
                                                              const ConnectionLimits& limits,
                                                              std::size_t workers, Serve serve);
    ~ConnectionGate();
    ConnectionGate(const ConnectionGate&) = delete;
    ConnectionGate& operator=(const ConnectionGate&) = delete;

    int port() const;

    // Starts the door's thread (named `thread_name`) and the workers.
    void start(const std::string& thread_name);

    // Stops accepting, closes the connections still at the door or waiting, cuts the reads and
    // writes of those being served, and waits for the workers to end. Idempotent.
    void stop();

    struct Impl;

private:
    explicit ConnectionGate(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace handlers::upload_server
