// Detached children (see detached_process.h): spawned through core::Child, then handed to a
// thread that waits for the end and reaps the child.
#include "platform/detached_process.h"

#include <chrono>
#include <system_error>
#include <thread>
#include <utility>

namespace platform {

core::Result<pid_t> start_detached(core::ProcessSpec launch) {
    // Nobody reads the pipes of a detached child: a chatty one would block on a full pipe.
    launch.stdout_file = "/dev/null";
    launch.stderr_file = "/dev/null";
    core::Result<core::Child> child = core::Child::spawn(launch);
    if (!child) return core::fail(std::move(child.error()));
    const pid_t pid = child->pid();
    // A thread per child keeps the waiting trivial; detached children are few and short-lived
    // (a sound, an opener handing a link to the browser).
    try {
        std::thread([child = std::move(*child)]() mutable {
            child.close_stdin();
            while (!child.wait(std::chrono::hours(1))) {
            }
        }).detach();
    } catch (const std::system_error& error) {
        // The child went with the refused thread's functor, which killed and reaped it.
        return core::fail("Failed to start " + launch.argv.front() + ": " + error.what());
    }
    return pid;
}

}  // namespace platform
