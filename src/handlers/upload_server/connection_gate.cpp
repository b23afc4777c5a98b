// The upload server's front door: the accept loop with the connection caps and the head deadline,
// the workers with their fair share per peer, and the connection the workers read and write.
#include "handlers/upload_server/connection_gate.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace handlers::upload_server {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kWriteTimeout = std::chrono::seconds(5);
// Workers always left for other peers: one machine's connections are served by at most this many
// fewer than all workers at once (and by at least one).
constexpr std::size_t kWorkersKeptForOthers = 2;
// How long the door stops accepting after the system ran out of descriptors or memory.
constexpr auto kAcceptPause = std::chrono::milliseconds(100);

constexpr std::string_view kBusyReply = "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
constexpr std::string_view kLateReply = "HTTP/1.1 408 Request Timeout\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
constexpr std::string_view kTooLargeReply =
    "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

// Milliseconds for poll until `deadline`, rounded up so a wake-up is never early; 0 when passed.
int poll_wait(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
}

// Waits until `fd` has `events` or `deadline` passes; false when it passed.
bool wait_for(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        const int wait = poll_wait(deadline);
        pollfd p{fd, events, 0};
        const int ready = ::poll(&p, 1, wait);
        if (ready > 0) return true;
        if (ready < 0 && errno != EINTR) return false;
        if (ready == 0 && wait == 0) return false;
    }
}

// The door's short answer to a connection it will not keep: sent if the socket takes it at once.
void close_with(int fd, std::string_view reply) {
    if (!reply.empty()) (void)::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
}

void numeric_address(const sockaddr_storage& address, socklen_t length, std::string& host, int& port) {
    char text[NI_MAXHOST] = {};
    char service[NI_MAXSERV] = {};
    if (::getnameinfo(reinterpret_cast<const sockaddr*>(&address), length, text, sizeof text, service,
                      sizeof service, NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
        host.clear();
        port = 0;
        return;
    }
    host = text;
    port = std::atoi(service);
}

// A connection still at the door, its head not complete.
struct Arriving {
    int fd;
    std::string peer;
    int peer_port;
    Clock::time_point accepted;
    std::string received;
};

}  // namespace

GatedConnection::GatedConnection(int fd, std::string peer_address, int peer_port, std::string received,
                                 Clock::time_point accepted, const ConnectionLimits& limits)
    : fd_(fd),
      peer_address_(std::move(peer_address)),
      peer_port_(peer_port),
      received_(std::move(received)),
      accepted_(accepted),
      limits_(limits) {}

Clock::time_point GatedConnection::read_deadline() const {
    if (!body_start_) return accepted_ + limits_.head_timeout;
    return body_deadline(*body_start_, body_bytes_, limits_);
}

ssize_t GatedConnection::read(char* data, std::size_t size) {
    if (handed_out_ < received_.size()) {
        const std::size_t n = std::min(size, received_.size() - handed_out_);
        std::memcpy(data, received_.data() + handed_out_, n);
        handed_out_ += n;
        if (body_start_) body_bytes_ += n;
        return static_cast<ssize_t>(n);
    }
    for (;;) {
        if (!wait_for(fd_, POLLIN, read_deadline())) return -1;
        const ssize_t n = ::recv(fd_, data, size, 0);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
        if (n > 0 && body_start_) body_bytes_ += static_cast<std::uint64_t>(n);
        return n;
    }
}

ssize_t GatedConnection::write(const char* data, std::size_t size) {
    const auto deadline = Clock::now() + kWriteTimeout;
    for (;;) {
        if (!wait_for(fd_, POLLOUT, deadline)) return -1;
        const ssize_t n = ::send(fd_, data, size, MSG_NOSIGNAL);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
        return n;
    }
}

bool GatedConnection::wait_readable() {
    return handed_out_ < received_.size() || wait_for(fd_, POLLIN, read_deadline());
}

bool GatedConnection::wait_writable() const { return wait_for(fd_, POLLOUT, Clock::now() + kWriteTimeout); }

void GatedConnection::body_started() {
    body_start_ = Clock::now();
    body_bytes_ = 0;
}

void GatedConnection::local_address(std::string& address, int& port) const {
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        address.clear();
        port = 0;
        return;
    }
    numeric_address(local, length, address, port);
}

struct ConnectionGate::Impl {
    int listen_fd = -1;
    int wake_fd = -1;  // an eventfd that ends the door's poll when stopping
    int port = 0;
    ConnectionLimits limits;
    std::size_t worker_count = 1;
    Serve serve;

    std::thread door;
    std::vector<std::thread> workers;

    // Shared by the door and the workers.
    std::mutex mutex;
    std::condition_variable work_ready;
    bool stopping = false;
    bool started = false;
    std::size_t open = 0;
    std::map<std::string, std::size_t> open_by_peer;
    std::map<std::string, std::size_t> served_by_peer;
    std::deque<std::unique_ptr<GatedConnection>> waiting;  // heads arrived, no worker yet
    std::set<GatedConnection*> serving;

    // The door's own: connections whose head is still arriving.
    std::vector<Arriving> arriving;
    Clock::time_point accept_paused_until{};

    ~Impl() {
        if (listen_fd >= 0) ::close(listen_fd);
        if (wake_fd >= 0) ::close(wake_fd);
    }

    std::size_t share_per_peer() const {
        return worker_count > kWorkersKeptForOthers ? worker_count - kWorkersKeptForOthers : 1;
    }

    // Forgets one open connection of `peer` (its descriptor is closed by the caller); the caller
    // holds `mutex`.
    void forget_locked(const std::string& peer) {
        --open;
        if (--open_by_peer[peer] == 0) open_by_peer.erase(peer);
    }

    void forget(const std::string& peer) {
        std::lock_guard lock(mutex);
        forget_locked(peer);
    }

    void accept_all() {
        for (;;) {
            sockaddr_storage address{};
            socklen_t length = sizeof address;
            const int fd = ::accept4(listen_fd, reinterpret_cast<sockaddr*>(&address), &length,
                                     SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                    accept_paused_until = Clock::now() + kAcceptPause;
                }
                return;  // EAGAIN: none left; others concern one connection only
            }
            std::string peer;
            int peer_port = 0;
            numeric_address(address, length, peer, peer_port);
            Admission admission;
            {
                std::lock_guard lock(mutex);
                admission = admit_connection(open, open_by_peer.contains(peer) ? open_by_peer[peer] : 0, limits);
                if (admission == Admission::admitted) {
                    ++open;
                    ++open_by_peer[peer];
                }
            }
            if (admission != Admission::admitted) {
                close_with(fd, kBusyReply);
                continue;
            }
            arriving.push_back(Arriving{fd, std::move(peer), peer_port, Clock::now(), {}});
        }
    }

    enum class HeadState { arriving, complete, closed };

    // Reads what `connection` sent so far; a head that outgrew kMaxHeadBytes is refused here.
    HeadState read_head(Arriving& connection) {
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::recv(connection.fd, buffer, sizeof buffer, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return HeadState::arriving;
            if (n <= 0) {
                close_with(connection.fd, {});
                return HeadState::closed;
            }
            connection.received.append(buffer, static_cast<std::size_t>(n));
            const auto end = head_end(connection.received);
            if (end && *end <= kMaxHeadBytes) return HeadState::complete;
            if (connection.received.size() > kMaxHeadBytes) {
                close_with(connection.fd, kTooLargeReply);
                return HeadState::closed;
            }
        }
    }

    void hand_to_worker(Arriving& connection) {
        auto gated = std::make_unique<GatedConnection>(connection.fd, connection.peer, connection.peer_port,
                                                       std::move(connection.received), connection.accepted,
                                                       limits);
        {
            std::lock_guard lock(mutex);
            waiting.push_back(std::move(gated));
        }
        work_ready.notify_all();
    }

    // Acts on what read_head found; true while the connection stays at the door.
    bool settle(Arriving& connection, HeadState state, bool late) {
        switch (state) {
            case HeadState::arriving:
                if (!late) return true;
                close_with(connection.fd, kLateReply);
                forget(connection.peer);
                return false;
            case HeadState::complete: hand_to_worker(connection); return false;
            case HeadState::closed: forget(connection.peer); return false;
        }
        return false;
    }

    void run_door() {
        std::vector<pollfd> polled;
        for (;;) {
            const auto now = Clock::now();
            // A head past its deadline gets one last read of what has arrived (the door may have
            // been slow to look), and is answered 408 and closed if it is still not complete.
            std::erase_if(arriving, [&](Arriving& connection) {
                if (now < connection.accepted + limits.head_timeout) return false;
                return !settle(connection, read_head(connection), /*late=*/true);
            });
            Clock::time_point wake = now + std::chrono::seconds(60);
            for (const Arriving& connection : arriving) wake = std::min(wake, connection.accepted + limits.head_timeout);
            const bool accepting = now >= accept_paused_until;
            if (!accepting) wake = std::min(wake, accept_paused_until);

            polled.clear();
            polled.push_back({wake_fd, POLLIN, 0});
            polled.push_back({accepting ? listen_fd : -1, POLLIN, 0});
            for (const Arriving& connection : arriving) polled.push_back({connection.fd, POLLIN, 0});
            const int ready = ::poll(polled.data(), polled.size(), poll_wait(wake));
            if (ready < 0 && errno != EINTR) break;
            if (polled[0].revents != 0) break;  // stopping
            if (ready <= 0) continue;

            // The arriving connections first: polled[i + 2] belongs to arriving[i].
            std::vector<Arriving> still;
            for (std::size_t i = 0; i < arriving.size(); ++i) {
                Arriving& connection = arriving[i];
                if (polled[i + 2].revents == 0) {
                    still.push_back(std::move(connection));
                    continue;
                }
                if (settle(connection, read_head(connection), /*late=*/false)) still.push_back(std::move(connection));
            }
            arriving = std::move(still);
            if (polled[1].revents != 0) accept_all();
        }
        for (const Arriving& connection : arriving) close_with(connection.fd, {});
        arriving.clear();
    }

    // The next waiting connection whose peer has workers to spare, or nothing.
    std::optional<std::size_t> next_waiting() const {
        for (std::size_t i = 0; i < waiting.size(); ++i) {
            const auto busy = served_by_peer.find(waiting[i]->peer_address());
            if (busy == served_by_peer.end() || busy->second < share_per_peer()) return i;
        }
        return std::nullopt;
    }

    void run_worker() {
        for (;;) {
            std::unique_ptr<GatedConnection> connection;
            {
                std::unique_lock lock(mutex);
                std::optional<std::size_t> next;
                work_ready.wait(lock, [&] { return stopping || (next = next_waiting()).has_value(); });
                if (stopping) return;
                connection = std::move(waiting[*next]);
                waiting.erase(waiting.begin() + static_cast<std::ptrdiff_t>(*next));
                ++served_by_peer[connection->peer_address()];
                serving.insert(connection.get());
            }
            serve(*connection);
            {
                std::lock_guard lock(mutex);
                serving.erase(connection.get());
                const std::string& peer = connection->peer_address();
                if (--served_by_peer[peer] == 0) served_by_peer.erase(peer);
                forget_locked(peer);
                ::shutdown(connection->fd(), SHUT_RDWR);
                ::close(connection->fd());
            }
            work_ready.notify_all();  // this peer's share has room again
        }
    }
};

ConnectionGate::ConnectionGate(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

ConnectionGate::~ConnectionGate() { stop(); }

core::Result<std::unique_ptr<ConnectionGate>> ConnectionGate::bind(const std::string& host, int port,
                                                                   const ConnectionLimits& limits,
                                                                   std::size_t workers, Serve serve) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (const int error = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); error != 0) {
        return core::fail(::gai_strerror(error));
    }
    int fd = -1;
    int bind_error = EADDRNOTAVAIL;
    for (const addrinfo* candidate = found; candidate != nullptr; candidate = candidate->ai_next) {
        fd = ::socket(candidate->ai_family, candidate->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                      candidate->ai_protocol);
        if (fd < 0) {
            bind_error = errno;
            continue;
        }
        const int yes = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        if (::bind(fd, candidate->ai_addr, candidate->ai_addrlen) == 0 && ::listen(fd, SOMAXCONN) == 0) break;
        bind_error = errno;
        ::close(fd);
        fd = -1;
    }
    ::freeaddrinfo(found);
    if (fd < 0) return core::fail(std::strerror(bind_error));

    auto impl = std::make_unique<Impl>();
    impl->listen_fd = fd;
    impl->wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (impl->wake_fd < 0) return core::fail(std::strerror(errno));
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
    std::string bound_host;
    numeric_address(bound, length, bound_host, impl->port);
    impl->limits = limits;
    impl->worker_count = std::max<std::size_t>(workers, 1);
    impl->serve = std::move(serve);
    return std::unique_ptr<ConnectionGate>(new ConnectionGate(std::move(impl)));
}

int ConnectionGate::port() const { return impl_->port; }

void ConnectionGate::start(const std::string& thread_name) {
    Impl& impl = *impl_;
    {
        std::lock_guard lock(impl.mutex);
        if (impl.started || impl.stopping) return;
        impl.started = true;
    }
    for (std::size_t i = 0; i < impl.worker_count; ++i) {
        impl.workers.emplace_back([&impl] {
            pthread_setname_np(pthread_self(), "upload-worker");
            impl.run_worker();
        });
    }
    impl.door = std::thread([&impl, thread_name] {
        pthread_setname_np(pthread_self(), thread_name.substr(0, 15).c_str());
        impl.run_door();
    });
}

void ConnectionGate::stop() {
    Impl& impl = *impl_;
    {
        std::lock_guard lock(impl.mutex);
        if (impl.stopping) return;
        impl.stopping = true;
        // Reads and writes of requests being served fail at once; their handlers still finish.
        for (GatedConnection* connection : impl.serving) ::shutdown(connection->fd(), SHUT_RDWR);
    }
    const std::uint64_t one = 1;
    (void)::write(impl.wake_fd, &one, sizeof one);
    impl.work_ready.notify_all();
    if (impl.door.joinable()) impl.door.join();
    for (std::thread& worker : impl.workers) worker.join();
    impl.workers.clear();
    for (const auto& connection : impl.waiting) close_with(connection->fd(), {});
    impl.waiting.clear();
}

}  // namespace handlers::upload_server
