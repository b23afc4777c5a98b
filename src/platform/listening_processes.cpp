// Listening processes through /proc (see listening_processes.h).
#include "platform/listening_processes.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <system_error>

#include <sys/syscall.h>
#include <unistd.h>

namespace platform {
namespace {

constexpr std::string_view kListenState = "0A";

std::string read_whole(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string_view> split_fields(std::string_view line) {
    std::vector<std::string_view> fields;
    size_t at = 0;
    while (at < line.size()) {
        while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
        const size_t end = std::min(line.find_first_of(" \t", at), line.size());
        if (end > at) fields.push_back(line.substr(at, end - at));
        at = end;
    }
    return fields;
}

template <class T>
std::optional<T> parse_number(std::string_view text, int base) {
    T value{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// The real user id on the "Uid:" line of /proc/<pid>/status.
std::optional<uid_t> real_uid_of(const std::filesystem::path& proc_dir) {
    std::ifstream in(proc_dir / "status");
    std::string line;
    while (std::getline(in, line)) {
        if (!line.starts_with("Uid:")) continue;
        const std::vector<std::string_view> fields = split_fields(std::string_view(line).substr(4));
        if (fields.empty()) return std::nullopt;
        return parse_number<uid_t>(fields.front(), 10);
    }
    return std::nullopt;
}

bool holds_any_socket(const std::filesystem::path& proc_dir, const std::vector<unsigned long>& inodes) {
    std::error_code ec;
    for (std::filesystem::directory_iterator it(proc_dir / "fd", ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code link_ec;
        const std::string target = std::filesystem::read_symlink(it->path(), link_ec).string();
        if (link_ec || !target.starts_with("socket:[") || !target.ends_with("]")) continue;
        const auto inode = parse_number<unsigned long>(
            std::string_view(target).substr(8, target.size() - 9), 10);
        if (inode && std::ranges::find(inodes, *inode) != inodes.end()) return true;
    }
    return false;
}

std::vector<std::string> command_line_of(const std::filesystem::path& proc_dir) {
    const std::string raw = read_whole(proc_dir / "cmdline");
    std::vector<std::string> argv;
    size_t start = 0;
    while (start < raw.size()) {
        const size_t end = std::min(raw.find('\0', start), raw.size());
        argv.emplace_back(raw.substr(start, end - start));
        start = end + 1;
    }
    return argv;
}

std::vector<unsigned long> listening_inodes_now(uint16_t port) {
    std::vector<unsigned long> inodes;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        const std::vector<unsigned long> found = listening_socket_inodes(read_whole(table), port);
        inodes.insert(inodes.end(), found.begin(), found.end());
    }
    return inodes;
}

std::vector<pid_t> process_ids() {
    std::vector<pid_t> pids;
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
        if (const auto pid = parse_number<pid_t>(it->path().filename().string(), 10)) pids.push_back(*pid);
    }
    std::ranges::sort(pids);
    return pids;
}

// The process `pid` as a listener on one of `inodes`, when it is ours and holds one of them.
std::optional<ListeningProcess> examine(pid_t pid, const std::vector<unsigned long>& inodes) {
    if (pid == ::getpid()) return std::nullopt;
    const std::filesystem::path dir = std::filesystem::path("/proc") / std::to_string(pid);
    if (real_uid_of(dir) != ::getuid()) return std::nullopt;
    if (!holds_any_socket(dir, inodes)) return std::nullopt;
    return ListeningProcess{pid, command_line_of(dir)};
}

// Closes a pidfd when it goes.
struct PidFd {
    int fd = -1;
    ~PidFd() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

std::vector<unsigned long> listening_socket_inodes(std::string_view table, uint16_t port) {
    std::vector<unsigned long> inodes;
    size_t start = 0;
    while (start < table.size()) {
        const size_t end = std::min(table.find('\n', start), table.size());
        const std::vector<std::string_view> fields = split_fields(table.substr(start, end - start));
        start = end + 1;
        // sl, local address, remote address, state, queues, timer, retransmits, uid, timeout, inode
        if (fields.size() < 10 || fields[3] != kListenState) continue;
        const std::string_view local = fields[1];
        const size_t colon = local.rfind(':');
        if (colon == std::string_view::npos) continue;
        const auto local_port = parse_number<unsigned>(local.substr(colon + 1), 16);
        const auto inode = parse_number<unsigned long>(fields[9], 10);
        if (local_port == port && inode && *inode != 0) inodes.push_back(*inode);
    }
    return inodes;
}

std::vector<ListeningProcess> find_listening_processes(uint16_t port) {
    const std::vector<unsigned long> inodes = listening_inodes_now(port);
    std::vector<ListeningProcess> found;
    if (inodes.empty()) return found;
    for (const pid_t pid : process_ids()) {
        if (auto process = examine(pid, inodes)) found.push_back(std::move(*process));
    }
    return found;
}

std::vector<ListeningProcess> signal_listening_processes(uint16_t port, const ProcessFilter& chosen, int sig) {
    const std::vector<unsigned long> inodes = listening_inodes_now(port);
    std::vector<ListeningProcess> signalled;
    if (inodes.empty()) return signalled;
    for (const pid_t pid : process_ids()) {
        // Pinned first: if `pid` ends and its number is reused while we look, the signal goes
        // nowhere instead of to a stranger.
        const PidFd pinned{static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))};
        if (pinned.fd < 0 && errno != ENOSYS) continue;
        std::optional<ListeningProcess> process = examine(pid, inodes);
        if (!process || !chosen(*process)) continue;
        const long sent = pinned.fd >= 0 ? ::syscall(SYS_pidfd_send_signal, pinned.fd, sig, nullptr, 0)
                                         : ::kill(pid, sig);
        if (sent == 0) signalled.push_back(std::move(*process));
    }
    return signalled;
}

std::vector<pid_t> signal_processes_named(std::string_view name, int sig) {
    std::vector<pid_t> signalled;
    for (const pid_t pid : process_ids()) {
        if (pid == ::getpid()) continue;
        const PidFd pinned{static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))};
        if (pinned.fd < 0 && errno != ENOSYS) continue;
        const std::filesystem::path dir = std::filesystem::path("/proc") / std::to_string(pid);
        if (real_uid_of(dir) != ::getuid()) continue;
        std::string comm = read_whole(dir / "comm");
        if (comm.ends_with('\n')) comm.pop_back();
        if (comm != name) continue;
        const long sent = pinned.fd >= 0 ? ::syscall(SYS_pidfd_send_signal, pinned.fd, sig, nullptr, 0)
                                         : ::kill(pid, sig);
        if (sent == 0) signalled.push_back(pid);
    }
    return signalled;
}

}  // namespace platform
