// A private X server and session bus for tests (see xvfb.h).
#include "kit/xvfb.h"

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testkit {
namespace {

using Clock = std::chrono::steady_clock;

// How long a server may take to announce itself: generous, for a busy machine. The wait ends as
// soon as it has.
constexpr std::chrono::seconds kStartTimeout{30};

struct Announced {
    pid_t pid = -1;
    std::string line;  // what the server wrote to the announcement pipe, first line only
};

// Starts a server that writes one line (its display or address) to the file descriptor whose
// number stands in argv for the text "{fd}", and waits for that line. Its output goes nowhere; it
// ends with this process.
Announced start_announcing(std::vector<std::string> argv, std::chrono::milliseconds timeout) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    for (std::string& arg : argv) {
        if (const size_t at = arg.find("{fd}"); at != std::string::npos) arg.replace(at, 4, std::to_string(fds[1]));
    }
    std::vector<char*> args;
    for (std::string& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::fcntl(fds[1], F_SETFD, 0);  // the announcement pipe stays open across exec
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, STDIN_FILENO);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    ::close(fds[1]);

    Announced announced{pid, {}};
    const auto deadline = Clock::now() + timeout;
    bool complete = false;
    while (!complete) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) break;
        pollfd wait{fds[0], POLLIN, 0};
        if (::poll(&wait, 1, static_cast<int>(left)) <= 0) continue;
        char buffer[256];
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n <= 0) break;
        announced.line.append(buffer, static_cast<size_t>(n));
        complete = announced.line.find('\n') != std::string::npos;
    }
    ::close(fds[0]);
    if (!complete) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        throw std::runtime_error(argv[0] + " did not start");
    }
    announced.line.resize(announced.line.find('\n'));
    return announced;
}

void stop(pid_t pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (Clock::now() < deadline) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

}  // namespace

Xvfb::Xvfb(const std::string& screen) {
    Announced server = start_announcing({"Xvfb", "-displayfd", "{fd}", "-screen", "0", screen, "-nolisten", "tcp"},
                                        kStartTimeout);
    pid_ = server.pid;
    display_ = ":" + server.line;
    env_.emplace("DISPLAY", display_);
}

Xvfb::~Xvfb() {
    stop(pid_);
    env_.reset();
}

SessionBus::SessionBus() {
    Announced daemon = start_announcing({"dbus-daemon", "--session", "--nofork", "--nopidfile",
                                         "--address=unix:tmpdir=/tmp", "--print-address={fd}"},
                                        kStartTimeout);
    pid_ = daemon.pid;
    address_ = daemon.line;
    env_.emplace("DBUS_SESSION_BUS_ADDRESS", address_);
}

SessionBus::~SessionBus() {
    stop(pid_);
    env_.reset();
}

}  // namespace testkit
