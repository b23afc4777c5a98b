// Blob providers for the peer transfer tests, on loopback: the real sender program (peerlink-send)
// run as a child that prints its ticket, and a provider speaking the blob protocol with one fault
// on purpose (a signature by another key, bytes that miss the hash, a stall, an early close).
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>

namespace net {
class Server;
}

namespace peerlink_fakes {

// peerlink-send serving `file` until the object goes (SIGTERM).
class Sender {
public:
    Sender(const std::filesystem::path& tool, const std::filesystem::path& file);
    ~Sender();
    Sender(const Sender&) = delete;
    Sender& operator=(const Sender&) = delete;
    const std::string& ticket() const { return ticket_; }

private:
    pid_t pid_ = -1;
    std::string ticket_;
};

enum class Fault { None, WrongKey, WrongBytes, Stall, EarlyClose };

class FaultyProvider {
public:
    FaultyProvider(std::string content, Fault fault);
    ~FaultyProvider();
    const std::string& ticket() const { return ticket_; }

private:
    std::unique_ptr<net::Server> server_;
    std::string ticket_;
};

}  // namespace peerlink_fakes
