// dz_fault: installs the crash hook, then faults in the way its one argument names, so tests can
// check the crash report end to end.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

#include <pthread.h>

#include "core/paths.h"
#include "core/runtime.h"
#include "main/crash_report.h"

namespace {

[[gnu::noinline]] void write_through_null() {
    volatile int* volatile nowhere = nullptr;
    *nowhere = 42;
}

// Recurses until the stack runs out; the frame's buffer keeps the compiler from making it a loop.
[[gnu::noinline]] int overflow_stack(int depth) {
    volatile char frame[1024];
    frame[0] = static_cast<char>(depth);
    if (depth < 0) return 0;  // never: the stack runs out first
    return overflow_stack(depth + 1) + frame[0];
}

void fault(const std::string& how) {
    if (how == "segv") write_through_null();
    if (how == "abort") std::raise(SIGABRT);
    if (how == "fpe") std::raise(SIGFPE);
    if (how == "panic") app::panic("Failed to create db directory: File exists (os error 17)");
    if (how == "throw") throw std::runtime_error("boom from a worker");
    if (how == "throw-int") throw 42;
    if (how == "overflow") std::printf("%d\n", overflow_stack(0));
}

// Waits until the first report is in its log folder, so the second fault lands during its wait.
void await_first_report() {
    const auto latest = core::paths::startup_log_dir().value_or("") / "latest-crash.log";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!std::filesystem::exists(latest) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: dz_fault segv|abort|fpe|panic|throw|throw-int|overflow [thread|named-thread|runtime|two-threads]\n");
        return 2;
    }
    app::install_crash_hook();
    const std::string how = argv[1];
    const std::string where = argc > 2 ? argv[2] : "main";
    if (where == "main") {
        fault(how);
    } else if (where == "two-threads") {
        // One thread faults; a second faults while the first report waits.
        std::thread first([&] { fault(how); });
        std::thread second([&] {
            await_first_report();
            fault(how);
        });
        first.join();
        second.join();
    } else if (where == "runtime") {
        core::Runtime runtime;
        runtime.spawn([&] { fault(how); }).wait();
    } else {
        std::thread worker([&] {
            if (where == "named-thread") pthread_setname_np(pthread_self(), "dz-worker");
            fault(how);
        });
        worker.join();
    }
    return 0;
}
