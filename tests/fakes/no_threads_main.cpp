// dz_no_threads: runs the application's entry in a process that can map no thread stack, so the
// runtime's worker threads cannot start and start-up has to end with its own message.
#include <pthread.h>
#include <sys/resource.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "main/app_main.h"

namespace {

// The process's current virtual size in bytes, from /proc/self/status ("VmSize:  12345 kB").
unsigned long long virtual_size() {
    std::ifstream status("/proc/self/status");
    std::string word;
    while (status >> word) {
        if (word != "VmSize:") continue;
        unsigned long long kib = 0;
        status >> kib;
        return kib * 1024;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Room for small allocations, but less than one default thread stack.
    pthread_attr_t attr;
    size_t stack = 0;
    pthread_attr_init(&attr);
    pthread_getattr_default_np(&attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    const unsigned long long size = virtual_size();
    if (size == 0 || stack < 2 * 1024 * 1024) {
        std::fprintf(stderr, "dz_no_threads: cannot size the limit\n");
        return 3;
    }
    const rlimit limit{size + stack / 2, size + stack / 2};
    if (setrlimit(RLIMIT_AS, &limit) != 0) {
        std::perror("dz_no_threads: setrlimit");
        return 3;
    }
    return app::run_async_main(std::vector<std::string>(argv, argv + argc));
}
