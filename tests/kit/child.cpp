// Child processes for tests: a thin wrapper over core::run_process and the test binaries' folder.
#include "kit/child.h"

#include <cstdlib>

namespace testkit {

core::Result<core::ProcessOutput> run_with_deadline(const std::vector<std::string>& argv,
                                                    const std::vector<std::pair<std::string, std::string>>& env_set,
                                                    std::chrono::milliseconds deadline) {
    core::ProcessSpec launch;
    launch.argv = argv;
    launch.env_set = env_set;
    return core::run_process(launch, deadline);
}

std::filesystem::path bin_dir() {
    if (const char* dir = std::getenv("DOZEZAVIV_TEST_BIN_DIR"); dir != nullptr && *dir != '\0') return dir;
    std::error_code ec;
    return std::filesystem::read_symlink("/proc/self/exe", ec).parent_path();
}

}  // namespace testkit
