// The spreadsheet sidecar's process slot and its exchanges (see gridpilot_sidecar.h).
#include "handlers/gridpilot/gridpilot_sidecar.h"

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <exception>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/logging.h"
#include "core/process.h"
#include "handlers/gridpilot/gridpilot_protocol.h"

namespace handlers::gridpilot {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

namespace {

constexpr std::string_view kLogTarget = "gridpilot";
constexpr std::string_view kStoppedDuringRequest = "gridpilot was stopped while it worked on the request";

// "60 s", or "250 ms" for a time-out that is not whole seconds.
std::string duration_text(milliseconds duration) {
    if (duration.count() % 1000 == 0) return fmt::format("{} s", duration.count() / 1000);
    return fmt::format("{} ms", duration.count());
}

// The reason in core::Child's "Failed to write to <program>: <reason>" texts.
std::string reason_of(const std::string& error) {
    const size_t colon = error.find(": ");
    return colon == std::string::npos ? error : error.substr(colon + 2);
}

bool is_executable_file(const fs::path& path) {
    std::error_code error;
    return fs::is_regular_file(path, error) && ::access(path.c_str(), X_OK) == 0;
}

// Runs `on_expiry` if not disarmed (destroyed) within `timeout`: bounds a write to a sidecar that
// stopped reading, which would otherwise block once the pipe is full.
class Watchdog {
public:
    template <class F>
    Watchdog(milliseconds timeout, F on_expiry)
        : thread_([this, timeout, on_expiry = std::move(on_expiry)]() mutable {
              std::unique_lock lock(mutex_);
              if (!disarmed_changed_.wait_for(lock, timeout, [this] { return disarmed_; })) on_expiry();
          }) {}
    ~Watchdog() {
        {
            const std::lock_guard lock(mutex_);
            disarmed_ = true;
        }
        disarmed_changed_.notify_all();
        thread_.join();
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    std::mutex mutex_;
    std::condition_variable disarmed_changed_;
    bool disarmed_ = false;
    std::thread thread_;  // last: starts once the members above exist
};

}  // namespace

// One started sidecar. The exchange (write, read_line) runs under the owner's exchange lock; the
// life calls (exited?, kill, reap) take the process's own lock, so they may come from another
// thread during an exchange: they touch the process id and exit status, the exchange only the
// pipes and the read buffer. Killing before reaping rules out signalling a reused process id.
class GridpilotSidecar::Process {
public:
    explicit Process(core::Child child) : child_(std::move(child)), pid_(child_.pid()) {}

    pid_t pid() const { return pid_; }
    bool stopped() const { return stopped_.load(); }

    bool has_exited() {
        const std::lock_guard lock(life_mutex_);
        return child_.try_wait().has_value();
    }

    // Kills the process group (unless the sidecar was reaped already), marks the process stopped,
    // and waits up to `wait` to reap it. A process not reaped in time is reaped when the last owner
    // lets it go.
    void terminate(milliseconds wait) {
        const std::lock_guard lock(life_mutex_);
        stopped_.store(true);
        child_.kill(SIGKILL);
        (void)child_.wait(wait);
    }

    core::Result<void> write(std::string_view line) { return child_.write_stdin(line); }
    core::Result<std::optional<std::string>> read_line(milliseconds timeout) { return child_.read_line(timeout); }

private:
    std::mutex life_mutex_;
    core::Child child_;
    const pid_t pid_;
    std::atomic<bool> stopped_{false};
};

std::vector<fs::path> default_gridpilot_folders() {
    std::vector<fs::path> folders;
    std::error_code error;
    const fs::path exe = fs::read_symlink("/proc/self/exe", error);
    if (!error && exe.has_parent_path()) folders.push_back(exe.parent_path());
#ifdef DOZEZAVIV_DEV_SIDECAR_DIR
    folders.emplace_back(DOZEZAVIV_DEV_SIDECAR_DIR);
#endif
    return folders;
}

core::Result<fs::path> find_gridpilot(const std::vector<fs::path>& folders) {
    for (const fs::path& folder : folders) {
        const fs::path candidate = folder / kProgramName;
        if (is_executable_file(candidate)) return candidate;
    }
#ifdef DOZEZAVIV_DEV_SIDECAR_DIR
    return core::fail(fmt::format("gridpilot binary not found (build the sidecar and copy it to {}/gridpilot)",
                                  DOZEZAVIV_DEV_SIDECAR_DIR));
#else
    return core::fail("gridpilot binary not found (install gridpilot beside the DozezaViv executable)");
#endif
}

GridpilotSidecar::GridpilotSidecar(GridpilotOptions options) : options_(std::move(options)) {}

GridpilotSidecar::GridpilotSidecar() : GridpilotSidecar(GridpilotOptions{.folders = default_gridpilot_folders()}) {}

GridpilotSidecar::~GridpilotSidecar() { stop(); }

core::Result<void> GridpilotSidecar::ensure_running() {
    const std::lock_guard lock(slot_mutex_);
    if (slot_) {
        if (!slot_->has_exited()) return {};
        slot_.reset();  // ended on its own: a new one takes its place
    }
    core::Result<fs::path> program = find_gridpilot(options_.folders);
    if (!program) return core::fail(program.error());
    core::Result<core::Child> child =
        core::Child::spawn(core::ProcessSpec{.argv = {program->string()}, .stderr_file = fs::path("/dev/null")});
    if (!child) return core::fail("failed to start gridpilot: " + reason_of(child.error()));
    slot_ = std::make_shared<Process>(std::move(*child));
    core::log::info(kLogTarget, fmt::format("gridpilot started (pid {})", slot_->pid()));
    return {};
}

void GridpilotSidecar::forget(const std::shared_ptr<Process>& process) {
    const std::lock_guard lock(slot_mutex_);
    if (slot_ == process) slot_.reset();
}

core::Result<core::Json> GridpilotSidecar::request(const core::Json& request) {
    if (core::Result<void> running = ensure_running(); !running) return core::fail(running.error());

    // A request waits for the one before it; that one ends within its own time-outs, so this wait
    // is bounded by them (twice over, for a slow start of the one before).
    std::unique_lock exchange(exchange_mutex_, std::defer_lock);
    const milliseconds queue_wait = options_.reply_timeout * 2 + options_.stop_wait;
    if (!exchange.try_lock_for(queue_wait)) {
        return core::fail(fmt::format("gridpilot is busy: an earlier request has not finished within {}",
                                      duration_text(queue_wait)));
    }
    std::shared_ptr<Process> process;
    {
        const std::lock_guard lock(slot_mutex_);
        process = slot_;
    }
    if (!process) return core::fail("gridpilot not running");
    if (process->has_exited()) {
        // It ended while this request waited for the one before: a new one takes the request.
        if (core::Result<void> running = ensure_running(); !running) return core::fail(running.error());
        const std::lock_guard lock(slot_mutex_);
        process = slot_;
        if (!process) return core::fail("gridpilot not running");
    }

    core::Result<RequestLine> line = make_request_line(request);
    if (!line) return core::fail(line.error());

    std::atomic<bool> write_timed_out{false};
    core::Result<void> written;
    {
        Watchdog watchdog(options_.reply_timeout, [&] {
            write_timed_out.store(true);
            process->terminate(milliseconds(0));
        });
        written = process->write(line->line);
    }
    if (write_timed_out.load()) {
        process->terminate(options_.stop_wait);
        forget(process);
        return core::fail(fmt::format("gridpilot did not take the request within {}; it was stopped",
                                      duration_text(options_.reply_timeout)));
    }
    if (process->stopped()) return core::fail(std::string(kStoppedDuringRequest));
    if (!written) return core::fail("gridpilot write failed: " + reason_of(written.error()));

    core::Result<std::optional<std::string>> reply = process->read_line(options_.reply_timeout);
    if (process->stopped()) return core::fail(std::string(kStoppedDuringRequest));
    if (!reply) {
        if (!reply.error().starts_with("No output from")) {
            return core::fail("gridpilot read failed: " + reason_of(reply.error()));
        }
        core::log::warn(kLogTarget, fmt::format("gridpilot did not answer within {}; stopping it",
                                    duration_text(options_.reply_timeout)));
        process->terminate(options_.stop_wait);
        forget(process);
        return core::fail(fmt::format("gridpilot did not answer within {}; it was stopped",
                                      duration_text(options_.reply_timeout)));
    }
    if (!*reply) {
        // It closed its output: it cannot answer again, so it is ended and a new one starts next.
        process->terminate(options_.stop_wait);
        forget(process);
        return core::fail("gridpilot closed unexpectedly");
    }
    return read_reply_line(**reply, line->request_id);
}

void GridpilotSidecar::stop() {
    std::shared_ptr<Process> process;
    {
        const std::lock_guard lock(slot_mutex_);
        process = std::exchange(slot_, nullptr);
    }
    if (!process) return;
    process->terminate(options_.stop_wait);
    core::log::info(kLogTarget, fmt::format("gridpilot stopped (pid {})", process->pid()));
}

std::optional<pid_t> GridpilotSidecar::slot_pid() {
    const std::lock_guard lock(slot_mutex_);
    if (!slot_) return std::nullopt;
    return slot_->pid();
}

core::Result<core::Json> office_gridpilot(std::shared_ptr<GridpilotSidecar> sidecar, const core::Json& request) {
    try {
        return sidecar->request(request);
    } catch (const std::exception& error) {
        return core::fail(fmt::format("gridpilot task failed: {}", error.what()));
    }
}

bool office_gridpilot_available(std::shared_ptr<GridpilotSidecar> sidecar) {
    return sidecar->ensure_running().has_value();
}

void office_gridpilot_stop(std::shared_ptr<GridpilotSidecar> sidecar) { sidecar->stop(); }

}  // namespace handlers::gridpilot
