// Child processes: spawning with posix_spawn (own process group, clean signal state, no inherited
// descriptors), a poll loop that feeds stdin and captures both output streams without deadlock,
// deadlines enforced by killing the process group, and reaping on every path.
#include "core/process.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

extern char** environ;

namespace core {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr size_t kReadChunk = 64 * 1024;
// How much of the newest error output a Child keeps; run_process keeps all of it.
constexpr size_t kStderrKeep = 1024 * 1024;

// Owns one file descriptor.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            // The descriptor held so far is closed before the new one is taken, or it would leak.
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return fd_; }
    // Hands the descriptor to the caller, who must close it; the destructor then has nothing to
    // do.
    int release() { return std::exchange(fd_, -1); }
    explicit operator bool() const { return fd_ >= 0; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

std::string error_text(int err) { return std::strerror(err); }

// A close-on-exec descriptor that is not 0, 1 or 2, so the dup2 actions that set up the child's
// standard streams cannot overwrite one another.
int above_standard_streams(int fd) {
    if (fd > 2) return fd;
    // Takes the lowest free number from 3 up. The duplicate does not inherit close-on-exec from
    // the original, so it is asked for here.
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    ::close(fd);
    return moved;
}

struct Pipe {
    UniqueFd read_end;
    UniqueFd write_end;
};

Result<Pipe> make_pipe() {
    int fds[2];
    // Close-on-exec is set as the pipe is made, so a program started by another thread in between
    // cannot inherit an end and hold the pipe open.
    if (::pipe2(fds, O_CLOEXEC) != 0) return fail("pipe: " + error_text(errno));
    Pipe pipe{UniqueFd(above_standard_streams(fds[0])), UniqueFd(above_standard_streams(fds[1]))};
    if (!pipe.read_end || !pipe.write_end) return fail("pipe: " + error_text(errno));
    return pipe;
}

void set_nonblocking(int fd) {
    // The current flags are read first because F_SETFL replaces the whole set.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// An entry without '=' is returned whole, because substr accepts npos as a length.
std::string_view env_name(std::string_view entry) { return entry.substr(0, entry.find('=')); }

// Our environment with the launch's removals and additions applied (a later env_set entry wins).
std::vector<std::string> build_environment(const ProcessSpec& launch) {
    // Names in either list are dropped from the inherited entries. Removals touch nothing else, so
    // a name in both env_unset and env_set ends up set.
    auto overridden = [&](std::string_view name) {
        return std::ranges::any_of(launch.env_unset, [&](const std::string& n) { return n == name; }) ||
               std::ranges::any_of(launch.env_set, [&](const auto& kv) { return kv.first == name; });
    };
    std::vector<std::string> env;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        if (!overridden(env_name(*entry))) env.emplace_back(*entry);
    }
    for (size_t i = 0; i < launch.env_set.size(); ++i) {
        const auto& [name, value] = launch.env_set[i];
        // Only the last entry for a name is written, so the child never sees duplicates: A=1
        // followed by A=2 yields just A=2.
        const bool set_again_later = std::any_of(launch.env_set.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                                                 launch.env_set.end(),
                                                 [&](const auto& kv) { return kv.first == name; });
        if (!set_again_later) env.push_back(name + "=" + value);
    }
    return env;
}

std::optional<std::string> lookup_env(const std::vector<std::string>& env, std::string_view name) {
    for (const auto& entry : env) {
        if (env_name(entry) == name) return entry.substr(name.size() + 1);
    }
    return std::nullopt;
}

bool is_executable_file(const std::string& path) {
    struct stat info {};
    // The regular-file test is needed because access also grants X_OK on folders that can be
    // entered.
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Finds a program named without a slash on the PATH the child will have, so a PATH given in
// env_set is the one searched (posix_spawnp would search ours).
Result<std::string> resolve_program(const std::string& program, const std::vector<std::string>& env) {
    // A name with a slash is passed on unchecked; when it is being launched, posix_spawn reports
    // what is wrong with it.
    if (program.find('/') != std::string::npos) return program;
    const std::string path = lookup_env(env, "PATH").value_or("/usr/local/bin:/usr/bin:/bin");
    size_t start = 0;
    // The bound is inclusive so that a trailing colon still yields its empty last element. For
    // "/a:" the second round starts at 3, equal to the size, and searches the current folder.
    while (start <= path.size()) {
        const size_t end = std::min(path.find(':', start), path.size());
        // By convention an empty PATH element means the current folder.
        const std::string dir = start == end ? "." : path.substr(start, end - start);
        std::string candidate = dir + "/" + program;
        if (is_executable_file(candidate)) return candidate;
        start = end + 1;
    }
    return fail(error_text(ENOENT));
}

// Writes without letting SIGPIPE end the process: the signal is blocked on this thread for the
// write, and one the write raised is consumed before the mask is restored. A pipe whose reader
// goes away during a large write raises SIGPIPE even though the write answers the bytes it got
// through, so the signal is looked for after every write, not only after an EPIPE.
ssize_t write_without_sigpipe(int fd, const char* data, size_t size) {
    sigset_t pipe_only;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    sigset_t pending;
    sigemptyset(&pending);
    ::sigpending(&pending);
    // A SIGPIPE that was already waiting did not come from this write, so it must be left for
    // whoever it was meant for.
    const bool was_pending = sigismember(&pending, SIGPIPE) == 1;

    sigset_t old_mask;
    ::pthread_sigmask(SIG_BLOCK, &pipe_only, &old_mask);
    ssize_t written;
    do {
        written = ::write(fd, data, size);
    } while (written < 0 && errno == EINTR);
    const int saved_errno = errno;
    sigset_t now_pending;
    sigemptyset(&now_pending);
    ::sigpending(&now_pending);
    if (!was_pending && sigismember(&now_pending, SIGPIPE) == 1) {
        // A zero timeout makes this a fetch of the pending signal that cannot block; only an
        // interruption repeats it.
        const timespec no_wait{0, 0};
        while (::sigtimedwait(&pipe_only, nullptr, &no_wait) < 0 && errno == EINTR) {
        }
    }
    ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    // Callers decide by errno after a failed write, and the signal calls above may have changed
    // it.
    errno = saved_errno;
    return written;
}

// `code` is -1 when a signal ended the child; -1 together with signal 0 means the status is
// unknown.
struct ExitStatus {
    int code = -1;
    int signal = 0;
};

// An exit with 3 gives {3, 0}, and an end by SIGKILL gives {-1, 9}.
ExitStatus decode_status(int status) {
    if (WIFEXITED(status)) return {WEXITSTATUS(status), 0};
    if (WIFSIGNALED(status)) return {-1, WTERMSIG(status)};
    return {};
}

// Reaps the child if it has ended; ECHILD (someone else reaped it) counts as ended, status unknown.
std::optional<ExitStatus> reap_if_ended(pid_t pid) {
    for (;;) {
        int status = 0;
        const pid_t got = ::waitpid(pid, &status, WNOHANG);
        if (got == pid) return decode_status(status);
        if (got == 0) return std::nullopt;
        if (errno == EINTR) continue;
        return ExitStatus{};
    }
}

// Waits without a limit, so on the timeout and failure paths it comes after a SIGKILL to the
// group. Any error but an interruption gives the unknown status instead of looping.
ExitStatus reap_blocking(pid_t pid) {
    for (;;) {
        int status = 0;
        const pid_t got = ::waitpid(pid, &status, 0);
        if (got == pid) return decode_status(status);
        if (errno != EINTR) return {};
    }
}

// Waits for the child's end until `until` (forever without one). The pidfd, when the kernel
// gave one, makes this a single poll; otherwise it checks every few milliseconds.
std::optional<ExitStatus> wait_until(pid_t pid, int pidfd, std::optional<Clock::time_point> until) {
    for (;;) {
        // The child is checked before the deadline, so a wait of zero still collects one that has
        // already ended.
        if (auto ended = reap_if_ended(pid)) return ended;
        int wait_ms = -1;
        if (until) {
            const auto now = Clock::now();
            if (now >= *until) return std::nullopt;
            // Rounding up matters: with 0.4 ms left, rounding down would give 0 and the loop would
            // spin until the deadline. The cap keeps a distant deadline within poll's int.
            wait_ms = static_cast<int>(
                std::min<long long>(std::chrono::ceil<milliseconds>(*until - now).count(), INT_MAX));
        }
        // A pidfd becomes readable when its process ends. The result of poll is not needed,
        // because the next round asks waitpid in any case.
        if (pidfd >= 0) {
            pollfd entry{pidfd, POLLIN, 0};
            ::poll(&entry, 1, wait_ms);
        } else {
            ::poll(nullptr, 0, wait_ms < 0 ? 5 : std::min(wait_ms, 5));
        }
    }
}

// Opens `path` for appending (created if missing) as the target of a redirected stream.
Result<UniqueFd> open_output_file(const std::filesystem::path& path) {
    // With O_APPEND each write goes to the current end of the file, so stdout and stderr sent to
    // the same path do not overwrite each other.
    UniqueFd fd(above_standard_streams(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600)));
    if (!fd) return fail("cannot open " + path.string() + ": " + error_text(errno));
    return fd;
}

// The descriptors close themselves, but the process does not: whoever receives this must reap
// `pid`, or it stays a zombie.
struct Spawned {
    pid_t pid = -1;
    UniqueFd pidfd;
    UniqueFd stdin_w;  // our ends of the pipes; empty when the stream goes to a file
    UniqueFd stdout_r;
    UniqueFd stderr_r;
};

// Ties both init calls to their destroy calls, whichever way spawn_process returns. It cannot be
// copied, since two copies would destroy the same objects.
class SpawnAttributes {
public:
    SpawnAttributes() {
        ::posix_spawnattr_init(&attr_);
        ::posix_spawn_file_actions_init(&actions_);
    }
    ~SpawnAttributes() {
        ::posix_spawnattr_destroy(&attr_);
        ::posix_spawn_file_actions_destroy(&actions_);
    }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;

    posix_spawnattr_t attr_;
    posix_spawn_file_actions_t actions_;
};

// Everything that can be refused early (no program, missing folder, program not found, pipes,
// output files) is settled before posix_spawn. A failure therefore leaves no process behind, and
// the descriptors opened so far close themselves.
Result<Spawned> spawn_process(const ProcessSpec& launch) {
    if (launch.argv.empty() || launch.argv.front().empty()) return fail("Failed to start: no program given");
    const std::string& program = launch.argv.front();
    auto failed = [&](const std::string& reason) { return fail("Failed to start " + program + ": " + reason); };

    if (launch.cwd) {
        std::error_code ec;
        // Checked here so that the message can name the folder; a failure of the spawn's own chdir
        // would give only an error number. The error_code overload keeps it from throwing.
        if (!std::filesystem::is_directory(*launch.cwd, ec)) {
            return failed("working folder " + launch.cwd->string() + " does not exist");
        }
    }
    const std::vector<std::string> env = build_environment(launch);
    auto path = resolve_program(program, env);
    if (!path) return failed(path.error());

    // Stdin is a pipe even when there is nothing to send; the owner closes our end to signal the
    // end of input.
    auto in = make_pipe();
    if (!in) return failed(in.error());
    UniqueFd out_w, err_w, out_r, err_r;
    // For each output stream, a given file leaves our read end empty, and that emptiness is how
    // run_process and Child know there is nothing to read. The files are opened in this process,
    // so a relative path is taken from our working folder, not from the child's.
    for (auto [file, write_end, read_end] : {std::tuple{&launch.stdout_file, &out_w, &out_r},
                                             std::tuple{&launch.stderr_file, &err_w, &err_r}}) {
        if (*file) {
            auto fd = open_output_file(**file);
            if (!fd) return failed(fd.error());
            *write_end = std::move(*fd);
        } else {
            auto pipe = make_pipe();
            if (!pipe) return failed(pipe.error());
            *write_end = std::move(pipe->write_end);
            *read_end = std::move(pipe->read_end);
        }
    }

    SpawnAttributes sa;
    // Own process group (so a deadline can kill everything the program started), default signal
    // dispositions (we may ignore SIGPIPE; the child must not inherit that) and an empty mask.
    sigset_t all_signals, no_signals;
    sigfillset(&all_signals);
    // The system does not allow the handling of SIGKILL and SIGSTOP to be changed, so they are
    // left out of the set.
    sigdelset(&all_signals, SIGKILL);
    sigdelset(&all_signals, SIGSTOP);
    sigemptyset(&no_signals);
    ::posix_spawnattr_setflags(&sa.attr_, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    ::posix_spawnattr_setpgroup(&sa.attr_, 0);
    ::posix_spawnattr_setsigdefault(&sa.attr_, &all_signals);
    ::posix_spawnattr_setsigmask(&sa.attr_, &no_signals);

    ::posix_spawn_file_actions_adddup2(&sa.actions_, in->read_end.get(), STDIN_FILENO);
    ::posix_spawn_file_actions_adddup2(&sa.actions_, out_w.get(), STDOUT_FILENO);
    ::posix_spawn_file_actions_adddup2(&sa.actions_, err_w.get(), STDERR_FILENO);
    // Actions run in the order they are added. Closing everything from 3 up must stay last, after
    // the pipe ends and files have been duplicated onto 0, 1 and 2.
    if (launch.cwd) ::posix_spawn_file_actions_addchdir_np(&sa.actions_, launch.cwd->c_str());
    ::posix_spawn_file_actions_addclosefrom_np(&sa.actions_, 3);

    std::vector<char*> argv;
    // posix_spawn wants char* but does not write through it. The pointers borrow from `launch` and
    // `env`, which must both stay unchanged until the call has returned.
    for (const auto& arg : launch.argv) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& entry : env) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);

    Spawned spawned;
    const int rc = ::posix_spawn(&spawned.pid, path->c_str(), &sa.actions_, &sa.attr_, argv.data(), envp.data());
    // posix_spawn returns the error number itself, so errno is not consulted.
    if (rc != 0) return failed(error_text(rc));

    // Through syscall(): glibc 2.36's <sys/pidfd.h> lacks C linkage. -1 on old kernels: wait_until copes.
    spawned.pidfd = UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, spawned.pid, 0)));
    // Only our ends move out; the child's ends close when this function returns. If we kept a
    // write end of its output, reading would never reach the end of the stream.
    spawned.stdin_w = std::move(in->write_end);
    spawned.stdout_r = std::move(out_r);
    spawned.stderr_r = std::move(err_r);
    return spawned;
}

// Reads what is available now from a non-blocking descriptor; closes it at end of stream.
void read_available(UniqueFd& fd, std::string& into) {
    char buffer[kReadChunk];
    // Reads until the pipe is empty, so the descriptor must be non-blocking, or this would hang
    // while the child is alive but silent.
    while (fd) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n > 0) {
            into.append(buffer, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        // End of stream and a real read error end alike: the emptied `fd` tells the caller that no
        // more will come.
        fd.reset();
    }
}

}  // namespace

// Feeds and reads the child in one loop until its streams are closed, then waits for its end.
// Running out of time is not a failure: the result has timed_out set and holds the output gathered
// so far. A non-zero exit is reported in the result as well.
Result<ProcessOutput> run_process(const ProcessSpec& launch, std::optional<std::chrono::milliseconds> deadline) {
    auto spawned = spawn_process(launch);
    if (!spawned) return fail(spawned.error());
    Spawned& child = *spawned;
    const std::optional<Clock::time_point> until =
        deadline ? std::optional(Clock::now() + *deadline) : std::nullopt;

    const std::string_view input = launch.stdin_data ? std::string_view(*launch.stdin_data) : std::string_view();
    size_t input_sent = 0;
    // Without input, closing at once lets a child that reads stdin see its end instead of waiting.
    if (input.empty()) child.stdin_w.reset();
    for (UniqueFd* fd : {&child.stdin_w, &child.stdout_r, &child.stderr_r}) {
        // Poll promises room for some bytes, not for a whole chunk; a blocking write of 64 KiB
        // could stall here while the child waits for us to read its output.
        if (*fd) set_nonblocking(fd->get());
    }

    ProcessOutput output;
    char buffer[kReadChunk];
    // The loop follows the streams, not the process: a descendant that inherited an output pipe
    // keeps it running after the child itself has ended, until it closes the pipe or the deadline
    // passes.
    while (child.stdin_w || child.stdout_r || child.stderr_r) {
        int wait_ms = -1;
        if (until) {
            const auto now = Clock::now();
            if (now >= *until) {
                output.timed_out = true;
                break;
            }
            wait_ms = static_cast<int>(
                std::min<long long>(std::chrono::ceil<milliseconds>(*until - now).count(), INT_MAX));
        }
        pollfd fds[3];
        // Closed streams are left out, so positions shift: once stdin is closed, stdout moves to
        // slot 0. This array maps each slot back to its stream.
        UniqueFd* owners[3];
        nfds_t count = 0;
        for (UniqueFd* fd : {&child.stdin_w, &child.stdout_r, &child.stderr_r}) {
            if (!*fd) continue;
            fds[count] = {fd->get(), static_cast<short>(fd == &child.stdin_w ? POLLOUT : POLLIN), 0};
            owners[count++] = fd;
        }
        if (::poll(fds, count, wait_ms) < 0) {
            if (errno == EINTR) continue;
            // The reason is saved first, because kill and waitpid may change errno.
            const std::string reason = error_text(errno);
            ::kill(-child.pid, SIGKILL);
            reap_blocking(child.pid);
            return fail("Failed to run " + launch.argv.front() + ": " + reason);
        }
        for (nfds_t i = 0; i < count; ++i) {
            // Any event counts, including hang-up and error, which poll reports unasked; the read
            // or write that follows finds out which it was.
            if (fds[i].revents == 0) continue;
            UniqueFd& fd = *owners[i];
            if (&fd == &child.stdin_w) {
                const size_t size = std::min(input.size() - input_sent, kReadChunk);
                const ssize_t n = write_without_sigpipe(fds[i].fd, input.data() + input_sent, size);
                // The pipe may take less than was offered, so the position advances by what was
                // accepted. An input of 150000 bytes goes out in at least three writes: 65536,
                // 65536 and 18928.
                if (n > 0) input_sent += static_cast<size_t>(n);
                // A child that stops reading (or has ended) simply gets no more input.
                if (input_sent == input.size() || (n < 0 && errno != EAGAIN)) child.stdin_w.reset();
                continue;
            }
            std::string& into = &fd == &child.stdout_r ? output.out : output.err;
            // One read per round, unlike read_available, so a child that writes without pause
            // cannot keep the loop from checking the deadline or feeding stdin.
            const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
            if (n > 0) {
                into.append(buffer, static_cast<size_t>(n));
            } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                fd.reset();
            }
        }
    }

    std::optional<ExitStatus> status;
    if (!output.timed_out) {
        // A child can close its streams and carry on, so its end is awaited separately under the
        // same deadline.
        status = wait_until(child.pid, child.pidfd.get(), until);
        output.timed_out = !status;
    }
    if (output.timed_out) {
        ::kill(-child.pid, SIGKILL);
        // Reaping comes before the last reads, so what the child wrote before it was killed is
        // already in the pipes. Those reads stop at an empty pipe, even if another process still
        // holds it open.
        status = reap_blocking(child.pid);
        read_available(child.stdout_r, output.out);
        read_available(child.stderr_r, output.err);
    }
    // `status` is set on both ways here: either the wait gave one or the blocking reap did.
    output.exit_code = status->code;
    output.term_signal = status->signal;
    return output;
}

// ---- Child ----

Result<Child> Child::spawn(const ProcessSpec& launch) {
    auto spawned = spawn_process(launch);
    if (!spawned) return fail(spawned.error());
    Child child;
    child.name_ = launch.argv.front();
    // From here on the destructor of `child` is responsible for ending and reaping the process.
    child.pid_ = spawned->pid;
    child.pidfd_ = spawned->pidfd.release();
    child.stdin_fd_ = spawned->stdin_w.release();
    child.stdout_fd_ = spawned->stdout_r.release();
    child.stderr_fd_ = spawned->stderr_r.release();
    // Only the outputs become non-blocking, as read_available needs. Stdin stays blocking, so
    // write_stdin waits when the pipe is full.
    if (child.stdout_fd_ >= 0) set_nonblocking(child.stdout_fd_);
    if (child.stderr_fd_ >= 0) set_nonblocking(child.stderr_fd_);
    return child;
}

// The source is left with -1 for its process and descriptors, so its destructor neither kills the
// child nor closes anything.
Child::Child(Child&& other) noexcept
    : name_(std::move(other.name_)),
      pid_(std::exchange(other.pid_, -1)),
      pidfd_(std::exchange(other.pidfd_, -1)),
      stdin_fd_(std::exchange(other.stdin_fd_, -1)),
      stdout_fd_(std::exchange(other.stdout_fd_, -1)),
      stderr_fd_(std::exchange(other.stderr_fd_, -1)),
      stdout_eof_(other.stdout_eof_),
      status_(other.status_),
      out_buffer_(std::move(other.out_buffer_)),
      err_buffer_(std::move(other.err_buffer_)) {}

Child& Child::operator=(Child&& other) noexcept {
    if (this != &other) {
        // The child held so far is killed and reaped first; otherwise its process and descriptors
        // would be lost.
        release();
        name_ = std::move(other.name_);
        pid_ = std::exchange(other.pid_, -1);
        pidfd_ = std::exchange(other.pidfd_, -1);
        stdin_fd_ = std::exchange(other.stdin_fd_, -1);
        stdout_fd_ = std::exchange(other.stdout_fd_, -1);
        stderr_fd_ = std::exchange(other.stderr_fd_, -1);
        stdout_eof_ = other.stdout_eof_;
        status_ = other.status_;
        out_buffer_ = std::move(other.out_buffer_);
        err_buffer_ = std::move(other.err_buffer_);
    }
    return *this;
}

Child::~Child() { release(); }

// Dropping a Child that has not been seen to end kills its whole process group and blocks until it
// is reaped. With pid_ and the descriptors at -1, a second call does nothing.
void Child::release() {
    if (pid_ > 0 && !status_) {
        // Not reaped yet, so the process group id cannot have been reused.
        ::kill(-pid_, SIGKILL);
        reap_blocking(pid_);
    }
    for (int* fd : {&pidfd_, &stdin_fd_, &stdout_fd_, &stderr_fd_}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
    pid_ = -1;
}

Result<void> Child::write_stdin(std::string_view data) {
    if (stdin_fd_ < 0) return fail("Failed to write to " + name_ + ": input is closed");
    // Each pass sends what the pipe accepts and drops it from the front. The call returns once
    // everything is in the pipe, which does not mean the child has read it. No output is read
    // meanwhile.
    while (!data.empty()) {
        const ssize_t n = write_without_sigpipe(stdin_fd_, data.data(), data.size());
        if (n < 0) return fail("Failed to write to " + name_ + ": " + error_text(errno));
        data.remove_prefix(static_cast<size_t>(n));
    }
    return {};
}

// Tells the child that its input has ended. Later writes fail with "input is closed", and closing
// again has no effect.
void Child::close_stdin() {
    if (stdin_fd_ >= 0) ::close(stdin_fd_);
    stdin_fd_ = -1;
}

void Child::drain_stderr() {
    if (stderr_fd_ < 0) return;
    // Ownership is lent to a UniqueFd for the read. At end of stream read_available closes it,
    // release gives -1, and stderr_fd_ then records that the stream is finished.
    UniqueFd fd(stderr_fd_);
    read_available(fd, err_buffer_);
    stderr_fd_ = fd.release();
    // The oldest bytes go first: with 1048676 bytes held, the first 100 are dropped.
    if (err_buffer_.size() > kStderrKeep) err_buffer_.erase(0, err_buffer_.size() - kStderrKeep);
}

std::string Child::take_stderr() {
    drain_stderr();
    // The buffer is emptied, so the next call gives only what arrived since.
    return std::exchange(err_buffer_, {});
}

// Gives one line without its line ending, or nothing once the output has ended and all of it was
// handed out. A timeout is a failure, but a partly received line stays in out_buffer_ and a later
// call completes it.
Result<std::optional<std::string>> Child::read_line(std::chrono::milliseconds timeout) {
    const auto until = Clock::now() + timeout;
    for (;;) {
        // Buffered lines are served before any waiting. If "a\r\nb" arrived in one read, this call
        // returns "a" and "b" stays behind until its newline or the end of the output.
        if (const size_t newline = out_buffer_.find('\n'); newline != std::string::npos) {
            std::string line = out_buffer_.substr(0, newline);
            out_buffer_.erase(0, newline + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return line;
        }
        if (stdout_eof_) {
            if (out_buffer_.empty()) return std::optional<std::string>();
            // Text after the last newline counts as a final line; the call after it finds the
            // buffer empty and reports the end.
            return std::exchange(out_buffer_, {});
        }
        // No descriptor and no end of stream seen means that there never was a pipe to read.
        if (stdout_fd_ < 0) return fail("Failed to read from " + name_ + ": its output goes to a file");

        const auto now = Clock::now();
        const int wait_ms = now >= until ? 0
                                         : static_cast<int>(std::min<long long>(
                                               std::chrono::ceil<milliseconds>(until - now).count(), INT_MAX));
        // Stderr is watched as well, because a child blocked on a full stderr pipe would never get
        // to write the awaited line. Once it is closed, only the first entry is polled.
        pollfd fds[2] = {{stdout_fd_, POLLIN, 0}, {stderr_fd_, POLLIN, 0}};
        const int ready = ::poll(fds, stderr_fd_ >= 0 ? 2 : 1, wait_ms);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return fail("Failed to read from " + name_ + ": " + error_text(errno));
        }
        if (ready == 0) {
            // Time is up only after a poll with no wait found nothing. A longer wait that ran out
            // goes round once more, so output arriving at the last moment is still taken.
            if (wait_ms == 0) {
                return fail(fmt::format("No output from {} within {} ms", name_, timeout.count()));
            }
            continue;
        }
        if (stderr_fd_ >= 0 && fds[1].revents != 0) drain_stderr();
        if (fds[0].revents != 0) {
            UniqueFd fd(stdout_fd_);
            read_available(fd, out_buffer_);
            stdout_fd_ = fd.release();
            // read_available closes the descriptor at the end of the stream; a descriptor still
            // open means that more may follow.
            stdout_eof_ = stdout_fd_ < 0;
        }
    }
}

// A zero timeout still checks the child once, since wait_until looks for its end before it looks
// at the clock.
std::optional<int> Child::try_wait() { return wait(milliseconds(0)); }

std::optional<int> Child::wait(std::chrono::milliseconds timeout) {
    if (!status_ && pid_ > 0) {
        if (auto ended = wait_until(pid_, pidfd_, Clock::now() + timeout)) {
            // One number carries both outcomes: exit code 3 is stored as 3, an end by SIGKILL as
            // -9. It is kept because a process can be reaped only once, and later calls answer
            // from it.
            status_ = ended->signal != 0 ? -ended->signal : ended->code;
            if (pidfd_ >= 0) ::close(pidfd_);
            pidfd_ = -1;
        }
    }
    return status_;
}

void Child::kill(int sig) {
    // The negative id signals the whole process group. After the child is reaped its id may belong
    // to another process, so nothing is sent then.
    if (pid_ > 0 && !status_) ::kill(-pid_, sig);
}

std::optional<std::string> find_program(const std::string& name) {
    std::vector<std::string> env;
    // Passing only PATH reuses the search that launches use, including its default folders when
    // PATH is not set.
    if (const char* path = std::getenv("PATH")) env.push_back(std::string("PATH=") + path);
    auto found = resolve_program(name, env);
    if (!found) return std::nullopt;
    return *found;
}

}  // namespace core
