/*
 * Starts a child process, turns its two output streams into progress reports and boils its end
 * down to one outcome. The calling thread reads standard output for PROGRESS lines while a second
 * thread reads standard error, picking percentages out of progress bars and keeping the other text
 * for a failure message. A mutex-guarded slot holds the child's pidfd during the run. Cancelling
 * empties that slot and kills the child, which closes its pipes; the reading loop then ends, finds
 * the slot empty and reports "Cancelled".
 */
#include "handlers/cad_local/runner.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/text.h"
#include "core/unicode_case.h"

extern char** environ;

namespace handlers::cad_local {
namespace {

constexpr std::size_t kReadBuffer = 8 * 1024;
constexpr std::size_t kErrorReadPiece = 4 * 1024;
constexpr std::size_t kTailLines = 8;

// The running-process slot: the pidfd of the runner that run_with_progress started.
std::mutex slot_mutex;
// -1 means empty. Whoever takes the descriptor out owns it and must close it.
int slot_pidfd = -1;

std::string system_text(int error) { return std::strerror(error); }

// Places a fraction of 0 to 1 between start and end, rounding down: start 10, end 100 and 0.5 give
// 10 + 45 = 55. A negative product counts as 0, because converting a negative double to an
// unsigned integer is undefined.
std::uint32_t map_percent(std::uint32_t start, std::uint32_t end, double fraction) {
    const double product = fraction * (static_cast<double>(end) - static_cast<double>(start));
    return start + static_cast<std::uint32_t>(product < 0 ? 0 : std::trunc(product));
}

// posix_spawn with stdin from /dev/null and the two output pipes; answers the child's pid.
struct Spawned {
    pid_t pid = -1;
    int out_fd = -1;
    int err_fd = -1;
};

core::Result<Spawned> spawn_runner(const core::ProcessSpec& command) {
    if (command.argv.empty()) return std::unexpected(system_text(EINVAL));
    int out_pipe[2];
    int err_pipe[2];
    // Close-on-exec keeps the original pipe descriptors out of the new program; the dup2 actions
    // below give it copies as 1 and 2, which do not carry the flag.
    if (pipe2(out_pipe, O_CLOEXEC) != 0) return std::unexpected(system_text(errno));
    if (pipe2(err_pipe, O_CLOEXEC) != 0) {
        const int saved = errno;
        close(out_pipe[0]);
        close(out_pipe[1]);
        return std::unexpected(system_text(saved));
    }
    std::vector<std::string> env_text;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view line(*entry);
        const std::string_view name = line.substr(0, line.find('='));
        // Inherited entries named in env_set or env_unset are dropped here, so an override never
        // appears twice. A name in both lists ends up set, since env_set is appended afterwards.
        bool replaced = false;
        for (const auto& [key, value] : command.env_set) replaced = replaced || key == name;
        for (const auto& key : command.env_unset) replaced = replaced || key == name;
        if (!replaced) env_text.emplace_back(line);
    }
    for (const auto& [key, value] : command.env_set) env_text.push_back(key + "=" + value);
    // Pointers are collected only once env_text is complete, because a growing vector moves its
    // strings and would leave earlier pointers dangling.
    std::vector<char*> envp;
    for (auto& line : env_text) envp.push_back(line.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = command.argv;
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    if (command.cwd) posix_spawn_file_actions_addchdir_np(&actions, command.cwd->c_str());
    pid_t pid = -1;
    const int status = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent must give up its write ends, or its reads would never see end of file after the
    // child exits.
    close(out_pipe[1]);
    close(err_pipe[1]);
    // posix_spawnp returns the error number itself instead of setting errno.
    if (status != 0) {
        close(out_pipe[0]);
        close(err_pipe[0]);
        return std::unexpected(system_text(status));
    }
    return Spawned{pid, out_pipe[0], err_pipe[0]};
}

void put_in_slot(int pidfd) {
    std::lock_guard lock(slot_mutex);
    if (slot_pidfd >= 0) close(slot_pidfd);
    slot_pidfd = pidfd;
}

// Reading and clearing happen under one lock, so when a cancel meets the normal end of a run, just
// one side receives the descriptor and the other gets -1.
int take_from_slot() {
    std::lock_guard lock(slot_mutex);
    const int pidfd = slot_pidfd;
    slot_pidfd = -1;
    return pidfd;
}

// Splits `pending` at every "\n" or "\r", handing each closed segment to `segment`.
template <class OnSegment>
void split_segments(std::string& pending, OnSegment&& segment) {
    // Progress bars redraw with "\r", so it ends a segment too. From "a\rb\nc" the callback gets
    // "a" and "b", while "c" stays in pending until more bytes arrive.
    std::size_t begin = 0;
    for (std::size_t i = 0; i < pending.size(); ++i) {
        if (pending[i] == '\n' || pending[i] == '\r') {
            segment(std::string_view(pending).substr(begin, i - begin));
            begin = i + 1;
        }
    }
    pending.erase(0, begin);
}

}  // namespace

// With start 10, "PROGRESS 50 Loading" gives 55 and "Loading". Without a blank after the number
// the message is empty.
std::optional<std::pair<std::uint32_t, std::string>> parse_progress_line(std::string_view line, std::uint32_t start) {
    constexpr std::string_view kPrefix = "PROGRESS ";
    if (!line.starts_with(kPrefix)) return std::nullopt;
    const std::string_view rest = line.substr(kPrefix.size());
    const std::size_t blank = rest.find(' ');
    const std::string_view number = rest.substr(0, blank);
    std::string message = blank == std::string_view::npos ? std::string() : core::lossy_utf8(rest.substr(blank + 1));
    std::uint32_t p = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), p);
    // The whole word must be a number; anything else, including one too large for 32 bits, counts
    // as 0 and so reports start. A readable value above 100 is capped instead.
    if (error != std::errc() || end != number.data() + number.size()) p = 0;
    if (p > 100) p = 100;
    return std::pair{map_percent(start, 100, p / 100.0), std::move(message)};
}

std::string failure_tail(std::string_view collected) {
    // The kept views point into collected, so text is copied only for the lines that survive.
    // Blank lines and progress bar lines containing "it/s]" do not use up the limit.
    std::deque<std::string_view> kept;
    std::size_t begin = 0;
    while (begin <= collected.size()) {
        std::size_t end = collected.find('\n', begin);
        if (end == std::string_view::npos) end = collected.size();
        const std::string_view line = collected.substr(begin, end - begin);
        if (!core::trim_white_space(line).empty() && line.find("it/s]") == std::string_view::npos) {
            kept.push_back(line);
            if (kept.size() > kTailLines) kept.pop_front();
        }
        begin = end + 1;
    }
    std::string tail;
    for (const auto line : kept) {
        if (!tail.empty()) tail += '\n';
        tail += line;
    }
    return tail;
}

std::string read_runner_stderr(int fd, std::uint32_t start, std::uint32_t end, const ProgressSink& progress) {
    std::string collected;
    std::string pending;
    std::vector<char> buffer(kReadBuffer);
    const auto on_segment = [&](std::string_view raw) {
        const std::string decoded = core::lossy_utf8(raw);
        const std::string_view segment = core::trim_white_space(decoded);
        if (segment.empty()) return;
        // Sampling fills 30 to 55 of the scale and decoding 55 to 80, each bar being squeezed into
        // 25 points. With start 10 and end 100, sampling at 50% gives 42.5, then 10 + 38 = 48.
        int base = -1;
        if (segment.find("Diffusion Sampling") != std::string_view::npos) {
            base = 30;
        } else if (segment.find("Volume Decoding") != std::string_view::npos) {
            base = 55;
        }
        if (base >= 0) {
            const std::size_t percent_sign = segment.find('%');
            std::size_t digits = percent_sign;
            while (digits != std::string_view::npos && digits > 0 && segment[digits - 1] >= '0' &&
                   segment[digits - 1] <= '9') {
                --digits;
            }
            // A phase line with no digits right before its first percent sign is not a progress
            // report and falls through to the collected text.
            if (percent_sign != std::string_view::npos && digits < percent_sign) {
                double x = 0;
                for (std::size_t i = digits; i < percent_sign; ++i) x = x * 10 + (segment[i] - '0');
                const std::string shown = std::string(segment.substr(digits, percent_sign - digits));
                std::string message = base == 30 ? "Building the shape (" + shown + "%)"
                                                 : "Filling in the surface (" + shown + "%)";
                if (progress) progress(map_percent(start, end, (x / 100 * 25 + base) / 100), message);
                return;
            }
        }
        collected.append(segment);
        collected += '\n';
    };
    for (;;) {
        const ssize_t got = read(fd, buffer.data(), kErrorReadPiece);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        pending.append(buffer.data(), static_cast<std::size_t>(got));
        split_segments(pending, on_segment);
    }
    // Text after the last separator is kept as it is, so a final message without a line end still
    // reaches the failure tail.
    collected += core::lossy_utf8(pending);
    close(fd);
    return collected;
}

RunOutcome run_with_progress(const core::ProcessSpec& command, std::uint32_t start, std::string_view label,
                             const ProgressSink& progress) {
    auto spawned = spawn_runner(command);
    if (!spawned) return {false, 0, std::string(label) + " could not start: " + spawned.error()};
    const pid_t pid = spawned->pid;
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    put_in_slot(pidfd);

    // The error reader owns its text; a cancelled run leaves it to finish on its own.
    auto collected = std::make_shared<std::string>();
    // Both pipes are drained at once, since a child blocked on a full error pipe would never
    // finish its standard output. The sink is therefore called from two threads, and after a
    // detach it may still be called once this function has returned, so whatever it refers to must
    // live on.
    std::thread error_reader([collected, fd = spawned->err_fd, start, progress] {
        *collected = read_runner_stderr(fd, start, 100, progress);
    });

    std::vector<char> buffer(kReadBuffer);
    std::string pending;
    const auto on_line = [&](std::string_view line) {
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (auto parsed = parse_progress_line(line, start); parsed && progress) progress(parsed->first, parsed->second);
    };
    for (;;) {
        const ssize_t got = read(spawned->out_fd, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        pending.append(buffer.data(), static_cast<std::size_t>(got));
        std::size_t begin = 0;
        for (std::size_t newline = pending.find('\n'); newline != std::string::npos;
             newline = pending.find('\n', begin)) {
            on_line(std::string_view(pending).substr(begin, newline - begin));
            begin = newline + 1;
        }
        pending.erase(0, begin);
    }
    // The last line may arrive without a newline.
    if (!pending.empty()) on_line(pending);
    close(spawned->out_fd);

    // From here on cancel_runner finds nothing to kill, even while the child is still being waited
    // for.
    const int held = take_from_slot();
    if (held < 0) {
        // Cancelled: the runner was killed; reap it, and let the error reader end by itself.
        error_reader.detach();
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return {false, 0, "Cancelled"};
    }
    if (held >= 0) close(held);
    int status = 0;
    pid_t waited = -1;
    while ((waited = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    if (waited < 0) {
        error_reader.detach();
        return {false, 0, system_text(errno)};
    }
    // Joining first guarantees that the collected text is complete before it is read below.
    error_reader.join();
    if (status == 0) return {true, 0, std::nullopt};
    RunOutcome outcome;
    // A child ended by a signal has no exit code, so it is reported as not exited normally with
    // code 0.
    outcome.exited_normally = WIFEXITED(status);
    outcome.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 0;
    const std::string tail = failure_tail(*collected);
    outcome.error = tail.empty() ? std::string(label) + " failed" : std::string(label) + " failed:\n" + tail;
    return outcome;
}

// Does nothing when no run holds the slot. The pidfd stays tied to its own process, so the kill
// cannot hit a stranger that was given the same pid; reaping is left to run_with_progress.
void cancel_runner() {
    const int pidfd = take_from_slot();
    if (pidfd < 0) return;
    syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0);
    close(pidfd);
}

}  // namespace handlers::cad_local
