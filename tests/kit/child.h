// Child processes for tests: a deadline-bounded run, and where the helper programs are built.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/process.h"

namespace testkit {

// Runs argv (no shell) with extra environment variables, killing it after `deadline`.
core::Result<core::ProcessOutput> run_with_deadline(
    const std::vector<std::string>& argv,
    const std::vector<std::pair<std::string, std::string>>& env_set = {},
    std::chrono::milliseconds deadline = std::chrono::seconds(30));

// The folder of the test binaries: $DOZEZAVIV_TEST_BIN_DIR (CTest sets it), else the folder of
// the running test binary. Helper programs from tests/fakes are under bin_dir() / "fakes".
std::filesystem::path bin_dir();

}  // namespace testkit
