// The raw-bytes server for tests: a blocking accept loop woken by a pipe when the server stops.
#include "kit/raw_http_server.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/fd_write.h"

namespace testkit {

// The replies and descriptors are set before the thread starts, and answered is used by that
// thread alone. Only heads is shared while serving, under the mutex, with changed signalled after
// each addition.
struct RawHttpServer::Impl {
    std::vector<RawReply> replies;
    std::size_t answered = 0;
    int listener = -1;
    int wake[2] = {-1, -1};  // written to when the server stops
    int port = -1;
    std::thread thread;

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<std::string> heads;

    // Waits until `fd` is readable; false when the server stops first.
    bool wait_readable(int fd) const {
        // Waits without a time limit. The byte in the wake pipe is never read, so once the server
        // stops, every later wait returns false as well.
        pollfd fds[2] = {{fd, POLLIN, 0}, {wake[0], POLLIN, 0}};
        while (::poll(fds, 2, -1) < 0) {
        }
        // Stopping wins even when fd is readable too. A closed peer counts as readable, and the
        // read that follows then reports the end.
        return (fds[1].revents & POLLIN) == 0;
    }

    void serve();
    void answer(int connection);
};

// Serves one connection at a time: while one is held open, later ones wait in the listen queue.
void RawHttpServer::Impl::serve() {
    while (wait_readable(listener)) {
        const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) continue;
        answer(connection);
        ::close(connection);
    }
}

void RawHttpServer::Impl::answer(int connection) {
    std::string head;
    char buffer[4096];
    // The head may arrive in several pieces, with the blank line split between two reads, so the
    // whole text so far is searched each time.
    while (head.find("\r\n\r\n") == std::string::npos) {
        if (!wait_readable(connection)) return;
        const ssize_t n = ::read(connection, buffer, sizeof buffer);
        // A peer that leaves before its blank line is not recorded and uses up no reply.
        if (n <= 0) return;
        head.append(buffer, static_cast<size_t>(n));
    }
    {
        std::lock_guard lock(mutex);
        // Cuts off body bytes that came along with the head: for "GET / HTTP/1.1\r\n\r\nabc" the
        // blank line is found at 14, and 18 bytes are kept.
        heads.push_back(head.substr(0, head.find("\r\n\r\n") + 4));
    }
    changed.notify_all();
    // With two replies, successive requests take indexes 0, 1, 1 and so on. The list must not be
    // empty, or size() - 1 would wrap around.
    const RawReply& reply = replies[std::min(answered++, replies.size() - 1)];
    core::write_fully(connection, reply.bytes);
    if (reply.hold_open) {
        // Reads (and drops) whatever else comes until the peer closes or the server stops.
        while (wait_readable(connection) && ::read(connection, buffer, sizeof buffer) > 0) {
        }
    }
}

RawHttpServer::RawHttpServer(RawReply reply) : RawHttpServer(std::vector<RawReply>{std::move(reply)}) {}

RawHttpServer::RawHttpServer(std::vector<RawReply> replies) : impl_(std::make_unique<Impl>()) {
    Impl& impl = *impl_;
    // Checked before any descriptor is opened, so there is nothing to close when this throws.
    if (replies.empty()) throw std::invalid_argument("RawHttpServer: no reply");
    impl.replies = std::move(replies);
    impl.listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free one; getsockname below writes the chosen port back into
    // address.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (impl.listener < 0 || ::bind(impl.listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(impl.listener, 16) != 0 ||
        ::getsockname(impl.listener, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        ::pipe2(impl.wake, O_CLOEXEC) != 0) {
        if (impl.listener >= 0) ::close(impl.listener);
        throw std::runtime_error("RawHttpServer: cannot listen on 127.0.0.1");
    }
    impl.port = ntohs(address.sin_port);
    // Started last, when everything that serve uses is in place. The reference stays valid because
    // impl_ owns the Impl on the heap.
    impl.thread = std::thread([&impl] { impl.serve(); });
}

RawHttpServer::~RawHttpServer() {
    // One byte ends whichever wait the thread is in, for a new connection, a head or a held peer.
    // The descriptors are closed only after the join, as the thread polls them until then.
    core::write_fully(impl_->wake[1], "x");
    impl_->thread.join();
    ::close(impl_->listener);
    ::close(impl_->wake[0]);
    ::close(impl_->wake[1]);
}

int RawHttpServer::port() const { return impl_->port; }

std::string RawHttpServer::base_url() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

std::vector<std::string> RawHttpServer::requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->heads;
}

// The count is checked before waiting, so requests that were recorded earlier count and no signal
// is missed.
bool RawHttpServer::wait_for_requests(size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(impl_->mutex);
    return impl_->changed.wait_for(lock, timeout, [&] { return impl_->heads.size() >= n; });
}

}  // namespace testkit
