#include "kit/temp_dir.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <unistd.h>

namespace testkit {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "dozezaviv-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

namespace {
void save_and_set(const char* name, const std::filesystem::path& value, std::string& saved, bool& had) {
    if (const char* old = std::getenv(name)) {
        saved = old;
        had = true;
    }
    ::setenv(name, value.c_str(), 1);
}
void restore(const char* name, const std::string& saved, bool had) {
    if (had) {
        ::setenv(name, saved.c_str(), 1);
    } else {
        ::unsetenv(name);
    }
}
}  // namespace

void DataDirTest::SetUp() {
    save_and_set("DOZEZAVIV_DATA_DIR", data_dir(), saved_data_, had_data_);
    save_and_set("XDG_STATE_HOME", state_dir(), saved_state_, had_state_);
}

void DataDirTest::TearDown() {
    restore("DOZEZAVIV_DATA_DIR", saved_data_, had_data_);
    restore("XDG_STATE_HOME", saved_state_, had_state_);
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
