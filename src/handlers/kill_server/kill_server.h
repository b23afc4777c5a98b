// Process clean-up: kill_server ends the older local model server ("zuraze-vir-izevir", port 1234)
// and waits until its port is free, so that a new server can be started on it. It finds the
// server through /proc rather than a process handle, so it also ends one that an earlier run left
// behind; it signals only this user's processes that listen on the port and run that program.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace handlers::kill_server {

inline constexpr std::string_view kServerProgram = "zuraze-vir-izevir";
inline constexpr uint16_t kServerPort = 1234;

// True when the command line runs `program`: one of its elements is a path whose last component
// is exactly `program` (the program itself, or the script an interpreter runs).
bool runs_program(const std::vector<std::string>& argv, std::string_view program);

struct StopPlan {
    uint16_t port = kServerPort;
    std::string_view program = kServerProgram;
    std::chrono::milliseconds deadline{5000};
    std::chrono::milliseconds interval{100};
};

// Sends SIGTERM to this user's processes that listen on `plan.port` and run `plan.program`, then
// tries to listen on 127.0.0.1:`plan.port` every `plan.interval` until it succeeds (the port is
// closed again at once) or `plan.deadline` has passed. Errors: "Failed to free port <port> after
// killing server".
core::Result<void> stop_server_on_port(const StopPlan& plan);

// kill_server: stop_server_on_port with the older server's program and port, 5 s and 100 ms.
core::Result<void> kill_server();

}  // namespace handlers::kill_server
