// The crash report is written from a signal handler, where only async-signal-safe calls are allowed:
// no allocation, no stdio, no locks, no localtime. Everything it needs that is not safe to compute
// there (paths, the time zone's offset, the wait) is captured when the hook is installed, and the
// block is composed in static buffers with the small formatters below.
#include "main/crash_report.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cxxabi.h>
#include <exception>
#include <string>

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/fd_write.h"
#include "core/paths.h"

namespace app {
namespace {

constexpr int kFatalSignals[] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL};
constexpr unsigned kDefaultWaitMs = 5000;

struct CrashConfig {
    char log_dir[PATH_MAX] = {};       // empty: no home folder, nothing goes to files
    char startup_log[PATH_MAX] = {};
    char latest_crash[PATH_MAX] = {};
    long gmt_offset = 0;               // seconds east of UTC when the hook was installed
    unsigned wait_ms = kDefaultWaitMs;
    pid_t main_tid = 0;
};

CrashConfig g_config;
std::atomic<pid_t> g_writer{0};  // the thread composing a block; a second crash waits its turn

char g_block[96 * 1024];
size_t g_block_len = 0;
char g_trace[64 * 1024];
alignas(16) char g_alt_stack[64 * 1024];  // lets a stack overflow on the main thread still report

// ---- async-signal-safe text helpers ----

void append(std::string_view text) {
    const size_t room = sizeof g_block - g_block_len;
    const size_t n = text.size() < room ? text.size() : room;
    std::memcpy(g_block + g_block_len, text.data(), n);
    g_block_len += n;
}

void append_uint(unsigned long long value, int min_digits = 1) {
    char digits[24];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0 || n < min_digits);
    char out[24];
    for (int i = 0; i < n; ++i) out[i] = digits[n - 1 - i];
    append(std::string_view(out, static_cast<size_t>(n)));
}

void append_hex(unsigned long long value) {
    char out[18] = {'0', 'x'};
    for (int i = 0; i < 16; ++i) out[2 + i] = "0123456789abcdef"[(value >> (60 - 4 * i)) & 0xF];
    append(std::string_view(out, sizeof out));
}

// Days since 1970-01-01 to a civil date (Howard Hinnant's algorithm).
void civil_from_days(long long z, long long& y, unsigned& m, unsigned& d) {
    z += 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<long long>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    if (m <= 2) ++y;
}

// Local time "%Y-%m-%d %H:%M:%S.mmm". In a signal handler the offset captured at installation is
// used; elsewhere the current one.
void append_timestamp(bool in_signal_handler) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    long offset = g_config.gmt_offset;
    if (!in_signal_handler) {
        std::tm local{};
        const time_t secs = now.tv_sec;
        if (localtime_r(&secs, &local) != nullptr) offset = local.tm_gmtoff;
    }
    const long long secs = static_cast<long long>(now.tv_sec) + offset;
    long long days = secs / 86400;
    long long rest = secs % 86400;
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    long long year = 0;
    unsigned month = 0, day = 0;
    civil_from_days(days, year, month, day);
    append_uint(static_cast<unsigned long long>(year), 4);
    append("-");
    append_uint(month, 2);
    append("-");
    append_uint(day, 2);
    append(" ");
    append_uint(static_cast<unsigned long long>(rest / 3600), 2);
    append(":");
    append_uint(static_cast<unsigned long long>(rest / 60 % 60), 2);
    append(":");
    append_uint(static_cast<unsigned long long>(rest % 60), 2);
    append(".");
    append_uint(static_cast<unsigned long long>(now.tv_nsec / 1000000), 3);
}

void append_thread_name() {
    if (gettid() == g_config.main_tid) {
        append("main");
        return;
    }
    char name[17] = {};
    prctl(PR_GET_NAME, name, 0, 0, 0);
    // A thread that was never named carries the program's name, inherited from the main thread.
    char own[17] = {};
    const int fd = ::open("/proc/self/comm", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        const ssize_t n = ::read(fd, own, 16);
        ::close(fd);
        if (n > 0 && own[n - 1] == '\n') own[n - 1] = '\0';
    }
    if (name[0] == '\0' || std::strcmp(name, own) == 0) {
        append("<unnamed>");
    } else {
        append(name);
    }
}

// The stack of the crashing thread, one frame per line. backtrace_symbols_fd writes without
// allocating; it writes into an in-memory file that is read back to indent the frames.
void append_backtrace() {
    void* frames[128];
    const int count = backtrace(frames, 128);
    const int fd = memfd_create("dozezaviv-crash", MFD_CLOEXEC);
    size_t len = 0;
    if (fd >= 0) {
        backtrace_symbols_fd(frames, count, fd);
        if (lseek(fd, 0, SEEK_SET) == 0) {
            ssize_t n = 0;
            while (len < sizeof g_trace && (n = ::read(fd, g_trace + len, sizeof g_trace - len)) > 0) {
                len += static_cast<size_t>(n);
            }
        }
        ::close(fd);
    }
    if (len == 0) {  // no in-memory file: the bare addresses still locate the fault
        for (int i = 0; i < count; ++i) {
            append("  ");
            append_uint(static_cast<unsigned long long>(i), 2);
            append(": ");
            append_hex(reinterpret_cast<unsigned long long>(frames[i]));
            append("\n");
        }
        return;
    }
    int frame = 0;
    size_t start = 0;
    for (size_t i = 0; i < len; ++i) {
        if (g_trace[i] != '\n') continue;
        append("  ");
        append_uint(static_cast<unsigned long long>(frame++), 2);
        append(": ");
        append(std::string_view(g_trace + start, i - start + 1));
        start = i + 1;
    }
}

void make_dirs(const char* path) {
    char partial[PATH_MAX];
    const size_t len = std::strlen(path);
    if (len >= sizeof partial) return;
    for (size_t i = 1; i <= len; ++i) {
        if (path[i] != '/' && path[i] != '\0') continue;
        std::memcpy(partial, path, i);
        partial[i] = '\0';
        ::mkdir(partial, 0777);
    }
}

void write_file(const char* path, int flags) {
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_CLOEXEC | flags, 0600);
    if (fd < 0) return;
    core::write_fully(fd, std::string_view(g_block, g_block_len));
    ::close(fd);
}

void sleep_ms(unsigned ms) {
    timespec left{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

// Writes one crash block everywhere it belongs, tells the user, and waits.
void report(std::string_view location, std::string_view payload, bool in_signal_handler) {
    const pid_t self = gettid();
    for (pid_t idle = 0; !g_writer.compare_exchange_strong(idle, self); idle = 0) {
        if (idle == self) return;  // faulted while reporting: give up on the report
        sleep_ms(10);
    }
    g_block_len = 0;
    append("\n[");
    append_timestamp(in_signal_handler);
    append("] !!! PANIC !!!\n  location: ");
    append(location);
    append("\n  payload : ");
    append(payload);
    append("\n  thread  : ");
    append_thread_name();
    append("\n  backtrace:\n");
    append_backtrace();
    append("\n");

    core::write_fully(STDERR_FILENO, std::string_view(g_block, g_block_len));
    core::write_fully(STDERR_FILENO, "\n");
    if (g_config.log_dir[0] != '\0') {
        make_dirs(g_config.log_dir);
        write_file(g_config.startup_log, O_APPEND);
        write_file(g_config.latest_crash, O_TRUNC);
    }
    core::write_fully(STDERR_FILENO, kCrashMessage);
    core::write_fully(STDERR_FILENO, "\n");
    g_writer.store(0);
    sleep_ms(g_config.wait_ms);
}

[[noreturn]] void end_abnormally() {
    struct sigaction dfl{};
    dfl.sa_handler = SIG_DFL;
    sigaction(SIGABRT, &dfl, nullptr);
    std::abort();
}

const char* signal_description(int sig) {
    switch (sig) {
        case SIGSEGV: return "SIGSEGV (invalid memory reference)";
        case SIGABRT: return "SIGABRT (abort)";
        case SIGBUS: return "SIGBUS (bus error)";
        case SIGFPE: return "SIGFPE (arithmetic error)";
        case SIGILL: return "SIGILL (illegal instruction)";
        default: return "unexpected signal";
    }
}

void on_fatal_signal(int sig, siginfo_t* info, void*) {
    // Composed in a local buffer: no allocation in a signal handler.
    char payload[160];
    size_t len = 0;
    auto add = [&](std::string_view text) {
        for (char c : text) {
            if (len + 1 < sizeof payload) payload[len++] = c;
        }
    };
    add("fatal signal ");
    add(signal_description(sig));
    if (sig != SIGABRT && info != nullptr) {
        char hex[18] = {'0', 'x'};
        const auto addr = reinterpret_cast<unsigned long long>(info->si_addr);
        for (int i = 0; i < 16; ++i) hex[2 + i] = "0123456789abcdef"[(addr >> (60 - 4 * i)) & 0xF];
        add(" at address ");
        add(std::string_view(hex, sizeof hex));
    }
    report("<unknown>", std::string_view(payload, len), true);
    end_abnormally();
}

std::string describe_current_exception() {
    const auto current = std::current_exception();
    if (!current) return "std::terminate called without an active exception";
    try {
        std::rethrow_exception(current);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
    }
    std::string type = "an unknown type";
    if (const std::type_info* info = abi::__cxa_current_exception_type()) {
        int status = 0;
        char* name = abi::__cxa_demangle(info->name(), nullptr, nullptr, &status);
        type = status == 0 && name != nullptr ? name : info->name();
        std::free(name);
    }
    return "uncaught exception of type " + type;
}

void on_terminate() {
    const std::string payload = describe_current_exception();
    report("<unknown>", payload, false);
    end_abnormally();
}

void copy_path(char (&dest)[PATH_MAX], const std::string& src) {
    dest[0] = '\0';
    if (src.size() < PATH_MAX) std::memcpy(dest, src.c_str(), src.size() + 1);
}

}  // namespace

void install_crash_hook() {
    if (auto dir = core::paths::startup_log_dir(); dir && dir->string().size() + 32 < PATH_MAX) {
        copy_path(g_config.log_dir, dir->string());
        copy_path(g_config.startup_log, (*dir / "startup.log").string());
        copy_path(g_config.latest_crash, (*dir / "latest-crash.log").string());
    } else {
        g_config.log_dir[0] = '\0';
    }

    tzset();
    std::tm local{};
    const time_t now = time(nullptr);
    if (localtime_r(&now, &local) != nullptr) g_config.gmt_offset = local.tm_gmtoff;

    g_config.wait_ms = kDefaultWaitMs;
    if (const char* wait = std::getenv("DOZEZAVIV_CRASH_WAIT_MS")) {
        char* end = nullptr;
        const unsigned long ms = std::strtoul(wait, &end, 10);
        if (end != wait && *end == '\0' && ms <= 60000) g_config.wait_ms = static_cast<unsigned>(ms);
    }
    g_config.main_tid = getpid();

    // The first backtrace() loads the unwinder, which allocates: do it now, not in the handler.
    void* warm[2];
    backtrace(warm, 2);

    stack_t alt{};
    alt.ss_sp = g_alt_stack;
    alt.ss_size = sizeof g_alt_stack;
    sigaltstack(&alt, nullptr);

    // The handler stays installed (no SA_RESETHAND): a second thread that faults while the first
    // report waits writes its own block instead of ending the process unreported. The handler
    // never returns, and a fault inside it on the same thread finds its signal blocked, which the
    // kernel answers by ending the process.
    struct sigaction action{};
    action.sa_sigaction = on_fatal_signal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int sig : kFatalSignals) sigaction(sig, &action, nullptr);

    std::set_terminate(on_terminate);
}

void panic(std::string_view message, std::source_location where) {
    const std::string location =
        std::string(where.file_name()) + ":" + std::to_string(where.line()) + ":" + std::to_string(where.column());
    report(location, message, false);
    end_abnormally();
}

}  // namespace app
