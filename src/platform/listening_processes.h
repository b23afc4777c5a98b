// Processes that listen on a TCP port, found through /proc (the counterpart of `lsof -i`): the
// socket table (/proc/net/tcp and tcp6) names the listening sockets' inodes, and a process's open
// descriptors (/proc/<pid>/fd) show which of them it holds. Only processes of the calling user
// are considered.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

namespace platform {

// The inodes of sockets in the listening state on local port `port` (any local address), read
// from a socket table in the /proc/net/tcp format (IPv4 or IPv6). Malformed lines are skipped.
std::vector<unsigned long> listening_socket_inodes(std::string_view table, uint16_t port);

struct ListeningProcess {
    pid_t pid = 0;
    std::vector<std::string> argv;  // the command line, one element per argument
};

using ProcessFilter = std::function<bool(const ListeningProcess&)>;

// The processes whose real user is ours and that hold a socket listening on `port`, in process id
// order. The calling process itself is left out.
std::vector<ListeningProcess> find_listening_processes(uint16_t port);

// Sends `sig` to each process find_listening_processes would answer for which `chosen` holds.
// Each process is pinned (pidfd) before it is examined, so a process id reused meanwhile is never
// signalled. Answers the processes signalled.
std::vector<ListeningProcess> signal_listening_processes(uint16_t port, const ProcessFilter& chosen, int sig);

// Sends `sig` to this user's processes whose name (/proc/<pid>/comm, the executable's file name
// as started, cut to 15 bytes by the kernel) is exactly `name`; the calling process is left out.
// Each process is pinned (pidfd) before its name is read, as above. Answers the ids signalled.
std::vector<pid_t> signal_processes_named(std::string_view name, int sig);

}  // namespace platform
