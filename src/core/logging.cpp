#include "core/logging.h"

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <spdlog/details/log_msg.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <unistd.h>

#include "core/fd_write.h"

namespace core::log {
namespace {

spdlog::level::level_enum to_spdlog(Level level) {
    switch (level) {
        case Level::Trace: return spdlog::level::trace;
        case Level::Debug: return spdlog::level::debug;
        case Level::Info: return spdlog::level::info;
        case Level::Warn: return spdlog::level::warn;
        case Level::Error: return spdlog::level::err;
    }
    return spdlog::level::info;
}

Level from_spdlog(spdlog::level::level_enum level) {
    switch (level) {
        case spdlog::level::trace: return Level::Trace;
        case spdlog::level::debug: return Level::Debug;
        case spdlog::level::warn: return Level::Warn;
        case spdlog::level::err:
        case spdlog::level::critical: return Level::Error;
        default: return Level::Info;
    }
}

// "%*" in the pattern: the level in capitals ("WARN", not spdlog's "warning").
class LevelFlag final : public spdlog::custom_flag_formatter {
public:
    void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
        const auto name = level_name(from_spdlog(msg.level));
        dest.append(name.data(), name.data() + name.size());
    }
    std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<LevelFlag>(); }
};

std::unique_ptr<spdlog::formatter> record_formatter() {
    auto formatter = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::utc);
    formatter->add_flag<LevelFlag>('*').set_pattern("[%Y-%m-%d][%H:%M:%S][%n][%*] %v");
    return formatter;
}

struct Facility {
    std::mutex mutex;
    std::shared_ptr<spdlog::sinks::sink> file;
    std::shared_ptr<spdlog::sinks::sink> out;
    bool out_to_stderr = false;
    Forwarder forwarder;
};

Facility& facility() {
    static Facility instance;
    return instance;
}

// Read by print_line without the facility's lock: a diagnostic line must never wait for a record.
std::atomic<bool> g_console_to_stderr{false};

std::shared_ptr<spdlog::sinks::sink>& stdout_sink(Facility& f) {
    if (!f.out) {
        if (f.out_to_stderr) {
            f.out = std::make_shared<spdlog::sinks::stderr_sink_st>();
        } else {
            f.out = std::make_shared<spdlog::sinks::stdout_sink_st>();
        }
        f.out->set_formatter(record_formatter());
    }
    return f.out;
}

}  // namespace

std::string_view level_name(Level level) {
    switch (level) {
        case Level::Trace: return "TRACE";
        case Level::Debug: return "DEBUG";
        case Level::Info: return "INFO";
        case Level::Warn: return "WARN";
        case Level::Error: return "ERROR";
    }
    return "INFO";
}

void init(const std::filesystem::path& folder, std::string_view file_name) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    const auto path = folder / std::string(file_name);
    if (std::filesystem::file_size(path, ec) > kResetBytes && !ec) {
        std::filesystem::remove(path, ec);
    }
    std::shared_ptr<spdlog::sinks::sink> file;
    try {
        file = std::make_shared<spdlog::sinks::basic_file_sink_st>(path.string());
        file->set_formatter(record_formatter());
    } catch (const spdlog::spdlog_ex& e) {
        print_line(std::string("⚠️ Log file unavailable: ") + e.what());
    }
    auto& f = facility();
    std::lock_guard lock(f.mutex);
    f.file = std::move(file);
}

void set_forwarder(Forwarder forwarder) {
    auto& f = facility();
    std::lock_guard lock(f.mutex);
    f.forwarder = std::move(forwarder);
}

void write(Level level, std::string_view target, std::string_view message) {
    auto& f = facility();
    Forwarder forward;
    {
        std::lock_guard lock(f.mutex);
        const spdlog::details::log_msg msg(spdlog::source_loc{}, spdlog::string_view_t(target.data(), target.size()),
                                           to_spdlog(level),
                                           spdlog::string_view_t(message.data(), message.size()));
        try {
            if (f.file) {
                f.file->log(msg);
                f.file->flush();
            }
            auto& out = stdout_sink(f);
            out->log(msg);
            out->flush();
        } catch (const spdlog::spdlog_ex&) {
            // A log line that cannot be written is dropped; logging never fails its caller.
        }
        forward = f.forwarder;
    }
    // Outside the lock: the forwarder may itself log or take the shell's locks.
    if (forward) forward(level, target, message);
}

void set_console_to_stderr(bool to_stderr) {
    auto& f = facility();
    std::lock_guard lock(f.mutex);
    f.out_to_stderr = to_stderr;
    f.out.reset();
    g_console_to_stderr.store(to_stderr);
}

void shutdown() {
    auto& f = facility();
    std::lock_guard lock(f.mutex);
    if (f.file) f.file->flush();
    f.file.reset();
    f.forwarder = nullptr;
}

bool console_to_stderr() { return g_console_to_stderr.load(); }

}  // namespace core::log

namespace core {

void print_line(std::string_view text) {
    std::string line(text);
    line.push_back('\n');
    if (log::console_to_stderr()) {
        write_fully(STDERR_FILENO, line);
        return;
    }
    std::fflush(stdout);
    write_fully(STDOUT_FILENO, line);
}

void print_error_line(std::string_view text) {
    std::string line(text);
    line.push_back('\n');
    write_fully(STDERR_FILENO, line);
}

}  // namespace core
