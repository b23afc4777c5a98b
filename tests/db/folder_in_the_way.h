// A folder made read-only for a test, and whether that stops writes for this process: it does not
// for root, which ignores permission bits, and the tests that rely on it skip then.
#pragma once

#include <filesystem>
#include <fstream>
#include <system_error>

namespace dbtest {

class ReadOnlyFolder {
public:
    explicit ReadOnlyFolder(std::filesystem::path folder) : folder_(std::move(folder)) {
        std::filesystem::create_directories(folder_);
        std::filesystem::permissions(folder_, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    }
    ~ReadOnlyFolder() {
        std::error_code ec;
        std::filesystem::permissions(folder_, std::filesystem::perms::owner_all, ec);
    }
    ReadOnlyFolder(const ReadOnlyFolder&) = delete;
    ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

    // False when a file can be made in it all the same.
    bool blocks_writes() const {
        const auto probe = folder_ / ".probe";
        { std::ofstream out(probe); }
        std::error_code ec;
        const bool written = std::filesystem::exists(probe, ec);
        std::filesystem::remove(probe, ec);
        return !written;
    }

private:
    std::filesystem::path folder_;
};

}  // namespace dbtest
