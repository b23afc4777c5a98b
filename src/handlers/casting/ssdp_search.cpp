// SSDP over a plain UDP socket: send, then poll with a deadline that moves with each answer.
#include "handlers/casting/ssdp_search.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <set>

#include <fmt/format.h>

namespace handlers::casting {
namespace {

using Clock = std::chrono::steady_clock;

// Larger datagrams are not SSDP answers.
constexpr std::size_t kMaxDatagram = 8192;

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

std::string system_error(std::string_view call) { return fmt::format("{} failed: {}", call, std::strerror(errno)); }

class Socket {
public:
    explicit Socket(int fd) : fd_(fd) {}
    ~Socket() {
        if (fd_ >= 0) ::close(fd_);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

}  // namespace

std::string msearch_message(const SsdpSearch& search) {
    return fmt::format(
        "M-SEARCH * HTTP/1.1\r\n"
        "HOST: {}:{}\r\n"
        "MAN: \"ssdp:discover\"\r\n"
        "MX: {}\r\n"
        "ST: {}\r\n"
        "\r\n",
        search.address, search.port, search.mx, search.search_target);
}

std::optional<SsdpAnswer> parse_ssdp_answer(std::string_view datagram, std::string sender) {
    const std::size_t line_end = datagram.find('\n');
    const std::string_view status = trim(datagram.substr(0, line_end));
    if (!status.starts_with("HTTP/1.")) return std::nullopt;
    const std::size_t space = status.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    const std::string_view code = trim(status.substr(space + 1));
    if (!code.starts_with("200") || (code.size() > 3 && code[3] != ' ')) return std::nullopt;

    SsdpAnswer answer;
    answer.sender = std::move(sender);
    std::string_view rest = line_end == std::string_view::npos ? std::string_view{} : datagram.substr(line_end + 1);
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        const std::string_view name = trim(line.substr(0, colon));
        const std::string value(trim(line.substr(colon + 1)));
        if (equal_ignoring_case(name, "LOCATION") && answer.location.empty()) answer.location = value;
        if (equal_ignoring_case(name, "ST") && answer.search_target.empty()) answer.search_target = value;
        if (equal_ignoring_case(name, "USN") && answer.usn.empty()) answer.usn = value;
    }
    if (answer.location.empty()) return std::nullopt;
    return answer;
}

core::Result<std::vector<SsdpAnswer>> ssdp_search(const SsdpSearch& search) {
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(static_cast<std::uint16_t>(search.port));
    if (inet_pton(AF_INET, search.address.c_str(), &target.sin_addr) != 1) {
        return std::unexpected(fmt::format("invalid search address '{}'", search.address));
    }

    const Socket socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (socket.fd() < 0) return std::unexpected(system_error("socket"));
    const int ttl = search.ttl;
    if (::setsockopt(socket.fd(), IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl) != 0) {
        return std::unexpected(system_error("setsockopt"));
    }
    const std::string message = msearch_message(search);
    if (::sendto(socket.fd(), message.data(), message.size(), 0, reinterpret_cast<const sockaddr*>(&target),
                 sizeof target) < 0) {
        return std::unexpected(system_error("sendto"));
    }

    std::vector<SsdpAnswer> answers;
    std::set<std::string> locations;
    std::vector<char> buffer(kMaxDatagram + 1);
    Clock::time_point deadline = Clock::now() + search.idle;
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) break;
        pollfd waiting{socket.fd(), POLLIN, 0};
        const int ready = ::poll(&waiting, 1, static_cast<int>(std::min<long long>(left.count(), 60'000)));
        if (ready < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(system_error("poll"));
        }
        if (ready == 0) continue;

        sockaddr_in from{};
        socklen_t from_size = sizeof from;
        const ssize_t got = ::recvfrom(socket.fd(), buffer.data(), buffer.size(), MSG_TRUNC,
                                       reinterpret_cast<sockaddr*>(&from), &from_size);
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == ECONNREFUSED) continue;
            return std::unexpected(system_error("recvfrom"));
        }
        if (static_cast<std::size_t>(got) > kMaxDatagram || from.sin_family != AF_INET) continue;
        char sender[INET_ADDRSTRLEN] = {};
        if (inet_ntop(AF_INET, &from.sin_addr, sender, sizeof sender) == nullptr) continue;
        std::optional<SsdpAnswer> answer =
            parse_ssdp_answer(std::string_view(buffer.data(), static_cast<std::size_t>(got)), sender);
        if (!answer || locations.contains(answer->location) || answers.size() >= kMaxSsdpAnswers) continue;
        locations.insert(answer->location);
        answers.push_back(std::move(*answer));
        deadline = Clock::now() + search.idle;
    }
    return answers;
}

}  // namespace handlers::casting
