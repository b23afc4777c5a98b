// Placing files into the shared folders without replacing what the user has there.
#include "handlers/import/shared_copies.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

#include <unistd.h>

#include "core/uuid.h"

namespace handlers::import {
namespace {

namespace fs = std::filesystem;

// Candidate names tried before giving up; far beyond anything a user collects.
constexpr int kMaxCandidates = 10000;

std::string candidate(const fs::path& name, int n) {
    if (n == 0) return name.generic_string();
    const fs::path parent = name.parent_path();
    const std::string file = name.stem().string() + "_" + std::to_string(n) + name.extension().string();
    return (parent / file).generic_string();
}

}  // namespace

bool same_content(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    if (!fs::is_regular_file(fs::symlink_status(a, ec)) || !fs::is_regular_file(fs::symlink_status(b, ec))) return false;
    const auto size_a = fs::file_size(a, ec);
    if (ec) return false;
    const auto size_b = fs::file_size(b, ec);
    if (ec || size_a != size_b) return false;
    std::ifstream in_a(a, std::ios::binary);
    std::ifstream in_b(b, std::ios::binary);
    if (!in_a || !in_b) return false;
    std::string block_a(1 << 16, '\0');
    std::string block_b(1 << 16, '\0');
    while (in_a && in_b) {
        in_a.read(block_a.data(), static_cast<std::streamsize>(block_a.size()));
        in_b.read(block_b.data(), static_cast<std::streamsize>(block_b.size()));
        if (in_a.gcount() != in_b.gcount()) return false;
        if (std::memcmp(block_a.data(), block_b.data(), static_cast<std::size_t>(in_a.gcount())) != 0) return false;
    }
    return in_a.eof() && in_b.eof();
}

core::Result<SharedCopy> place_shared_copy(const fs::path& source, const fs::path& folder, std::string_view name) {
    const fs::path relative{std::string(name)};
    std::error_code ec;
    fs::create_directories((folder / relative).parent_path(), ec);
    if (ec) return core::fail(ec.message());

    // The bytes are copied once, beside their destination, then linked under the first free name.
    const fs::path staged = (folder / relative).parent_path() / (".import-" + core::uuid_v4() + ".part");
    fs::copy_file(source, staged, fs::copy_options::overwrite_existing, ec);
    if (ec) {
        fs::remove(staged, ec);
        return core::fail(ec.message());
    }
    struct Cleanup {
        fs::path path;
        ~Cleanup() {
            std::error_code ignored;
            fs::remove(path, ignored);
        }
    } cleanup{staged};

    for (int n = 0; n < kMaxCandidates; ++n) {
        const std::string taken = candidate(relative, n);
        const fs::path target = folder / taken;
        if (::link(staged.c_str(), target.c_str()) == 0) return SharedCopy{taken, true};
        if (errno != EEXIST) return core::fail(std::strerror(errno));
        if (same_content(staged, target)) return SharedCopy{taken, false};
    }
    return core::fail("no free name for " + relative.generic_string());
}

core::Result<void> check_project_id(std::string_view id) {
    const bool unsafe = id.empty() || id == "." || id == ".." || id.size() > 255 ||
                        id.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos;
    if (unsafe) return core::fail("Invalid project id: " + std::string(id));
    return {};
}

}  // namespace handlers::import
