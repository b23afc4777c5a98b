// Temporary folders for tests, and a fixture that points the app's data and log folders at one.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "kit/scoped_env.h"

namespace testkit {

// A fresh folder under the system temp folder, removed with everything in it on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& rel) const { return path_ / rel; }

private:
    std::filesystem::path path_;
};

// Sets DOZEZAVIV_DATA_DIR to <temp>/data and XDG_STATE_HOME to <temp>/state for the test,
// and restores both afterwards.
class DataDirTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::filesystem::path data_dir() const { return temp_.path() / "data"; }
    std::filesystem::path state_dir() const { return temp_.path() / "state"; }

    TempDir temp_;

private:
    std::optional<ScopedEnv> data_env_, state_env_;
};

// Reads a whole file; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);
// Writes (replaces) a file, creating its folder.
void write_file(const std::filesystem::path& path, std::string_view content);

}  // namespace testkit
