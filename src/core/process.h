// Child processes started from an argument vector (never through a shell): one-shot runs that
// capture everything the program writes, and long-lived children spoken to line by line.
#pragma once

#include <chrono>
#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <sys/types.h>

#include "core/result.h"

namespace core {

// Every member has an initializer so designated initializers may leave any of them out.
struct ProcessSpec {
    std::vector<std::string> argv{};  // argv[0] is looked up on PATH when it has no slash
    std::optional<std::filesystem::path> cwd{};
    std::vector<std::pair<std::string, std::string>> env_set{};  // added to (or replacing) our environment
    std::vector<std::string> env_unset{};
    std::optional<std::string> stdin_data{};  // run_process only; without it stdin is closed at once
    // When set, the stream goes to this file (created if missing, appended to) instead of a pipe.
    std::optional<std::filesystem::path> stdout_file{};
    std::optional<std::filesystem::path> stderr_file{};
};

struct ProcessOutput {
    int exit_code = -1;  // -1 when killed by a signal
    int term_signal = 0;  // the signal that ended the program, 0 when it exited
    bool timed_out = false;
    std::string out;
    std::string err;
};

// Runs a program to its end, feeding stdin_data and capturing stdout and stderr in full.
// When the deadline passes, the program's whole process group is killed with SIGKILL and
// what was captured so far comes back with timed_out set. The child is always reaped.
// Errors: "Failed to start <argv0>: <reason>".
Result<ProcessOutput> run_process(const ProcessSpec& launch,
                                  std::optional<std::chrono::milliseconds> deadline);

// Where a program named without a slash is found on this process's PATH (an executable regular
// file), as a child started now would find it; nothing when no folder holds one.
std::optional<std::string> find_program(const std::string& name);

// A long-lived child in its own process group, with pipes to its stdin and from its stdout and
// stderr (unless redirected to files). Destroying a Child that still runs kills its process
// group and reaps it.
//
// Writes to a child that has gone return an error instead of raising SIGPIPE: SIGPIPE is
// blocked on the writing thread for the duration of the write and a pending one is consumed.
//
// stderr, when it is a pipe, is drained into a buffer (the last 1 MiB) whenever read_line polls,
// so a chatty child cannot block on it; take_stderr() hands the buffer over. A child whose stderr
// nobody wants should send it to stderr_file instead.
//
// Not thread-safe, except that one thread may write_stdin while another reads lines.
class Child {
public:
    static Result<Child> spawn(const ProcessSpec& launch);

    Child(Child&& other) noexcept;
    Child& operator=(Child&& other) noexcept;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child();

    pid_t pid() const { return pid_; }

    // Writes everything (blocking). Error "Failed to write to <argv0>: <reason>".
    Result<void> write_stdin(std::string_view data);
    void close_stdin();

    // The next line of stdout without its "\n" (or "\r\n"); nullopt at end of output. A last
    // line without a newline is returned before the end. Error when nothing arrives in time.
    Result<std::optional<std::string>> read_line(std::chrono::milliseconds timeout);

    // What the child wrote to stderr since the last call (when stderr is a pipe).
    std::string take_stderr();

    // The exit status once the child has ended: its exit code, or minus the signal number
    // when a signal ended it. Reaps the child.
    std::optional<int> try_wait();
    // As try_wait, waiting up to `timeout` for the end.
    std::optional<int> wait(std::chrono::milliseconds timeout);

    // Sends `sig` to the child's process group; nothing once the child has been reaped.
    void kill(int sig = SIGKILL);

private:
    Child() = default;
    void drain_stderr();
    void release();

    std::string name_;
    pid_t pid_ = -1;
    int pidfd_ = -1;
    int stdin_fd_ = -1;
    int stdout_fd_ = -1;
    int stderr_fd_ = -1;
    bool stdout_eof_ = false;
    std::optional<int> status_;
    std::string out_buffer_;
    std::string err_buffer_;
};

}  // namespace core
