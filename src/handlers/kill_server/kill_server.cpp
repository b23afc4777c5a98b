// Process clean-up (see kill_server.h).
#include "handlers/kill_server/kill_server.h"

#include <csignal>
#include <filesystem>
#include <thread>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include "platform/listening_processes.h"

namespace handlers::kill_server {
namespace {

// Whether a listening socket can be opened on 127.0.0.1:`port` now; it is closed again at once.
// SO_REUSEADDR, as servers set it, so connections of the old server still in TIME_WAIT do not
// count as holding the port.
bool port_is_free(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool free = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                      ::listen(fd, 1) == 0;
    ::close(fd);
    return free;
}

}  // namespace

bool runs_program(const std::vector<std::string>& argv, std::string_view program) {
    for (const std::string& arg : argv) {
        if (!arg.empty() && std::filesystem::path(arg).filename() == program) return true;
    }
    return false;
}

core::Result<void> stop_server_on_port(const StopPlan& plan) {
    platform::signal_listening_processes(
        plan.port, [&](const platform::ListeningProcess& process) { return runs_program(process.argv, plan.program); },
        SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + plan.deadline;
    while (std::chrono::steady_clock::now() < deadline) {
        if (port_is_free(plan.port)) return {};
        std::this_thread::sleep_for(plan.interval);
    }
    return core::fail(fmt::format("Failed to free port {} after killing server", plan.port));
}

core::Result<void> kill_server() { return stop_server_on_port(StopPlan{}); }

}  // namespace handlers::kill_server
