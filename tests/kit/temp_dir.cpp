/*
 * Makes uniquely named folders and deletes them again, holds two environment overrides for the
 * length of a test, and copies whole files to and from strings.
 */
#include "kit/temp_dir.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <unistd.h>

namespace testkit {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "dozezaviv-test-XXXXXX").string();
    // mkdtemp overwrites the six X's in place, so the pattern must be a writable string and holds
    // the real name afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
}

TempDir::~TempDir() {
    // With an error code, a removal that fails is dropped instead of throwing out of the
    // destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}


void DataDirTest::SetUp() {
    data_env_.emplace("DOZEZAVIV_DATA_DIR", data_dir().string());
    state_env_.emplace("XDG_STATE_HOME", state_dir().string());
}

void DataDirTest::TearDown() {
    state_env_.reset();
    data_env_.reset();
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void write_file(const std::filesystem::path& path, std::string_view content) {
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

}  // namespace testkit
