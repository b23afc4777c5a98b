// The blob protocol over TCP (see transport.h).
#include "handlers/peerlink/transport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "net/server_core.h"

namespace handlers::peerlink {

namespace {

using Clock = std::chrono::steady_clock;

std::string le64(std::uint64_t value) {
    std::string out(8, '\0');
    for (int i = 0; i < 8; ++i) out[i] = static_cast<char>(value >> (8 * i));
    return out;
}

std::uint64_t read_le64(std::string_view bytes) {
    std::uint64_t value = 0;
    for (int i = 0; i < 8; ++i) value |= static_cast<std::uint64_t>(static_cast<std::uint8_t>(bytes[i])) << (8 * i);
    return value;
}

bool read_exact(net::RawConnection& connection, char* out, std::size_t size) {
    while (size > 0) {
        const ssize_t n = connection.read(out, size);
        if (n <= 0) return false;
        out += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool send_blob(net::RawConnection& connection, const std::string& bytes) {
    return connection.write_all(le64(bytes.size())) && connection.write_all(bytes);
}

// A connected client socket, closed with the object.
class Socket {
public:
    explicit Socket(int fd) : fd_(fd) {}
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    ~Socket() {
        if (fd_ >= 0) ::close(fd_);
    }
    int fd() const { return fd_; }

private:
    int fd_;
};

core::Result<std::unique_ptr<Socket>> connect_to(const DirectAddress& address, std::chrono::milliseconds timeout) {
    sockaddr_storage storage{};
    socklen_t length = 0;
    if (address.v6) {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(address.port);
        std::memcpy(&in6->sin6_addr, address.ip.data(), 16);
        length = sizeof *in6;
    } else {
        auto* in4 = reinterpret_cast<sockaddr_in*>(&storage);
        in4->sin_family = AF_INET;
        in4->sin_port = htons(address.port);
        std::memcpy(&in4->sin_addr, address.ip.data(), 4);
        length = sizeof *in4;
    }
    const int fd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return core::fail(std::string("socket: ") + std::strerror(errno));
    auto socket = std::make_unique<Socket>(fd);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0) {
        if (errno != EINPROGRESS) return core::fail(std::string("connect: ") + std::strerror(errno));
        pollfd p{fd, POLLOUT, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(timeout.count()));
        if (ready == 0) return core::fail("connect timed out");
        int error = 0;
        socklen_t size = sizeof error;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size);
        if (ready < 0 || error != 0) return core::fail(std::string("connect: ") + std::strerror(error ? error : errno));
    }
    return socket;
}

class Stream {
public:
    Stream(int fd, std::chrono::milliseconds stall) : fd_(fd), stall_(stall) {}

    core::Result<void> write(std::string_view bytes) {
        while (!bytes.empty()) {
            pollfd p{fd_, POLLOUT, 0};
            if (::poll(&p, 1, static_cast<int>(stall_.count())) <= 0) return core::fail(stalled());
            const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            if (n <= 0) return core::fail(std::string("send: ") + std::strerror(errno));
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return {};
    }

    core::Result<void> read(char* out, std::size_t size) {
        while (size > 0) {
            pollfd p{fd_, POLLIN, 0};
            const int ready = ::poll(&p, 1, static_cast<int>(stall_.count()));
            if (ready == 0) return core::fail(stalled());
            const ssize_t n = ::recv(fd_, out, size, 0);
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            if (n < 0) return core::fail(std::string("recv: ") + std::strerror(errno));
            if (n == 0) return core::fail("the provider closed the connection early");
            out += n;
            size -= static_cast<std::size_t>(n);
        }
        return {};
    }

    // One length-prefixed blob, refused before reading when above the limit, checked against its hash.
    core::Result<std::string> blob(const Blake3Hash& expected, std::uint64_t limit) {
        char length[8];
        if (auto got = read(length, 8); !got) return core::fail(got.error());
        const std::uint64_t size = read_le64(std::string_view(length, 8));
        if (size > limit) {
            return core::fail("blob of " + std::to_string(size) + " bytes is above the limit of " +
                              std::to_string(limit) + " bytes");
        }
        std::string bytes(static_cast<std::size_t>(size), '\0');
        if (auto got = read(bytes.data(), bytes.size()); !got) return core::fail(got.error());
        if (blake3(bytes) != expected) return core::fail("the bytes do not match the hash " + hex32(expected));
        return bytes;
    }

private:
    std::string stalled() const { return "no progress for " + std::to_string(stall_.count()) + " ms"; }

    int fd_;
    std::chrono::milliseconds stall_;
};

core::Result<void> fetch_from(const DirectAddress& address, const BlobTicket& ticket, BlobStore& store,
                              const PeerSettings& settings) {
    auto socket = connect_to(address, settings.connect_timeout);
    if (!socket) return core::fail(socket.error());
    Stream stream((*socket)->fd(), settings.stall_timeout);

    std::string hello(kProtocolTag);
    std::array<std::uint8_t, 32> nonce{};
    randombytes_buf(nonce.data(), nonce.size());
    hello.append(reinterpret_cast<const char*>(nonce.data()), nonce.size());
    if (auto sent = stream.write(hello); !sent) return core::fail(sent.error());
    std::array<std::uint8_t, 64> signature{};
    if (auto got = stream.read(reinterpret_cast<char*>(signature.data()), 64); !got) return core::fail(got.error());
    if (crypto_sign_verify_detached(signature.data(), reinterpret_cast<const unsigned char*>(hello.data()),
                                    hello.size(), ticket.endpoint_id.data()) != 0) {
        return core::fail("the provider is not the endpoint the ticket names");
    }

    std::string request(reinterpret_cast<const char*>(ticket.hash.data()), 32);
    request += static_cast<char>(ticket.format);
    if (auto sent = stream.write(request); !sent) return core::fail(sent.error());
    char status = 0;
    if (auto got = stream.read(&status, 1); !got) return core::fail(got.error());
    if (status != 0) return core::fail("the provider does not have " + hex32(ticket.hash));

    std::uint64_t budget = settings.max_blob_bytes;
    auto root = stream.blob(ticket.hash, budget);
    if (!root) return core::fail(root.error());
    std::vector<std::pair<Blake3Hash, std::string>> children;
    if (ticket.format == 1) {
        if (root->size() % 32 != 0) return core::fail("a hash sequence of " + std::to_string(root->size()) + " bytes");
        for (std::size_t at = 0; at < root->size(); at += 32) {
            Blake3Hash child{};
            std::memcpy(child.data(), root->data() + at, 32);
            auto bytes = stream.blob(child, budget);
            if (!bytes) return core::fail(bytes.error());
            budget -= std::min<std::uint64_t>(budget, bytes->size());
            children.emplace_back(child, std::move(*bytes));
        }
    }
    // Only verified content enters the store, and only once everything has arrived.
    for (auto& [hash, bytes] : children) store.put(hash, std::make_shared<const std::string>(std::move(bytes)));
    store.put(ticket.hash, std::make_shared<const std::string>(std::move(*root)));
    return {};
}

class TcpTransport final : public PeerTransport {
public:
    core::Result<void> fetch(const BlobTicket& ticket, const std::vector<DirectAddress>& addresses, BlobStore& store,
                             const PeerSettings& settings) override {
        if (addresses.empty()) return core::fail("the ticket names no direct address (relays are not dialled)");
        std::string errors;
        for (const DirectAddress& address : addresses) {
            auto fetched = fetch_from(address, ticket, store, settings);
            if (fetched) return {};
            if (!errors.empty()) errors += "; ";
            errors += address.ip_text() + ":" + std::to_string(address.port) + ": " + fetched.error();
        }
        return core::fail(errors);
    }
};

}  // namespace

void serve_blob_connection(net::RawConnection& connection, const NodeIdentity& identity, const BlobStore& store) {
    std::string hello(kProtocolTag.size() + 32, '\0');
    if (!read_exact(connection, hello.data(), hello.size())) return;
    if (!hello.starts_with(kProtocolTag)) return;
    const auto signature = identity.sign(hello);
    if (!connection.write_all(std::string_view(reinterpret_cast<const char*>(signature.data()), signature.size()))) {
        return;
    }
    char request[33];
    if (!read_exact(connection, request, sizeof request)) return;
    Blake3Hash hash{};
    std::memcpy(hash.data(), request, 32);
    const auto root = store.get(hash);
    std::vector<std::shared_ptr<const std::string>> children;
    bool found = root != nullptr && (request[32] == 0 || request[32] == 1);
    if (found && request[32] == 1) {
        for (std::size_t at = 0; found && at + 32 <= root->size(); at += 32) {
            Blake3Hash child{};
            std::memcpy(child.data(), root->data() + at, 32);
            children.push_back(store.get(child));
            found = children.back() != nullptr;
        }
    }
    if (!found) {
        connection.write_all(std::string_view("\1", 1));
        return;
    }
    if (!connection.write_all(std::string_view("\0", 1)) || !send_blob(connection, *root)) return;
    for (const auto& child : children) {
        if (!send_blob(connection, *child)) return;
    }
}

std::unique_ptr<PeerTransport> make_tcp_transport() { return std::make_unique<TcpTransport>(); }

}  // namespace handlers::peerlink
