// The temp-file commands (see temp_files.h). File work uses plain POSIX calls so that each step
// fails with its own text and the cause the system gave.
#include "handlers/temp_files/temp_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

#include "core/uuid.h"

namespace handlers::temp_files {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kNoDataDir = "Failed to get app data directory";

// Reads errno, so it has to run before any other call that could change it. In the error returns
// below the text is built before the Fd destructor calls close.
std::string cause() { return std::strerror(errno); }

// Closes a descriptor when it goes out of scope.
class Fd {
public:
    // Takes ownership of the result of open as it is, -1 included; the caller tests valid()
    // afterwards, and the destructor skips a negative value.
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    // Two owners would close the same number twice, and by the second time it could belong to
    // another file.
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }

private:
    int fd_;
};

// Opens for writing, replacing the content. The last part of the path is never followed as a
// link, so a link planted in the data directory cannot redirect the write.
int open_for_write(const fs::path& path) {
    // O_TRUNC empties an existing file at once, so callers finish their path checks before coming
    // here. The mode 0600 applies only to a file created by this call; an existing one keeps its
    // own.
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
}

// write may take fewer bytes than it was offered, so the loop goes on from where it stopped: if 60
// of 100 bytes are taken, the next call starts at data + 60 with 40 left. An interrupted call is
// repeated; any other error leaves errno for the caller's cause(). A size of 0 succeeds without
// writing.
bool write_all(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

// Reads until read returns 0 and does not rely on the size fstat reports. The error is the bare
// system cause, to which read_file and combine add their own text and the path.
core::Result<Bytes> read_whole(const fs::path& path) {
    const Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return core::fail(cause());
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return core::fail(cause());
    // Opening a directory read-only succeeds on POSIX systems, so it is turned away here, before
    // the first read.
    if (S_ISDIR(info.st_mode)) return core::fail(std::strerror(EISDIR));
    Bytes bytes;
    uint8_t buffer[64 * 1024];
    for (;;) {
        // Each pass adds at most 65536 bytes. A file of 150000 bytes can arrive as 65536, 65536
        // and 18928, followed by the 0 that ends the loop.
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            return core::fail(cause());
        }
        if (got == 0) break;
        bytes.insert(bytes.end(), buffer, buffer + got);
    }
    return bytes;
}

// A '/' would move the file into another folder, and a NUL would end the path early once it is
// passed on as a C string. Empty text is accepted, and so are dots: without a separator, ".." is
// just the start of a longer file name.
bool safe_name_part(const std::string& text) {
    return text.find('/') == std::string::npos && text.find('\0') == std::string::npos;
}

// Replaces the platform's own error with the fixed text that every command here answers with.
core::Result<fs::path> data_dir_of(platform::AppHandle app) {
    core::Result<fs::path> dir = app.data_dir();
    if (!dir) return core::fail(std::string(kNoDataDir));
    return dir;
}

// The returned pointer is borrowed from `keep`, which shares ownership of the grants. The caller
// has to hold `keep` until it has finished with the pointer; the result is null when there are no
// grants.
const platform::FileGrants* grants_of(platform::AppHandle app, std::shared_ptr<platform::FileGrants>& keep) {
    keep = app.state<platform::FileGrants>();
    return keep.get();
}

}  // namespace

core::Result<std::string> temp_file_path(const fs::path& data_dir, const std::string& prefix,
                                         const std::string& extension, std::chrono::system_clock::time_point now) {
    // Both parts are checked before the folder is created, so a refused name leaves nothing on
    // disk.
    if (!safe_name_part(prefix)) return core::fail("Invalid prefix");
    if (!safe_name_part(extension)) return core::fail("Invalid extension");
    const fs::path folder = data_dir / "temp";
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) return core::fail(fmt::format("Failed to create temp directory: {}", error.message()));
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    // With prefix "rec_", extension "wav" and a time of 1700000000.9 s, the name is
    // rec_<uuid>_1700000000.wav: the cast drops the fraction. Names made within the same second
    // differ by their uuid.
    const std::string name = fmt::format("{}{}_{}.{}", prefix, core::uuid_v4(), seconds, extension);
    return (folder / name).string();
}

core::Result<void> write_file(const fs::path& data_dir, const platform::FileGrants* grants, const std::string& path,
                              const Bytes& content) {
    const core::Result<fs::path> target = platform::resolve_command_path(data_dir, grants, path);
    if (!target) return core::fail(target.error());
    {
        // The descriptor lives only in this block, so the file is closed before the checks below
        // look it up by path.
        const Fd fd(open_for_write(*target));
        if (!fd.valid()) return core::fail(fmt::format("Failed to create file: {}", cause()));
        if (!write_all(fd.get(), content.data(), content.size())) {
            return core::fail(fmt::format("Failed to write content: {}", cause()));
        }
        // Storage errors that write did not report, because the data was still in the system's
        // cache, can surface here.
        if (::fsync(fd.get()) != 0) return core::fail(fmt::format("Failed to flush file: {}", cause()));
    }
    std::error_code error;
    // A missing file gives false with no error set, which is why the two cases can have different
    // texts.
    const bool exists = fs::exists(*target, error);
    if (error) return core::fail(fmt::format("Failed to check if file exists: {}", error.message()));
    if (!exists) return core::fail("File was not created properly");
    const std::uintmax_t size = fs::file_size(*target, error);
    if (error) return core::fail(fmt::format("Failed to get file metadata: {}", error.message()));
    // Empty content also ends here: write_all has nothing to do, the size is 0 and the call fails,
    // with the empty file left in place.
    if (size == 0) return core::fail("File was created but is empty");
    return {};
}

core::Result<Bytes> read_file(const fs::path& data_dir, const platform::FileGrants* grants, const std::string& path) {
    const core::Result<fs::path> source = platform::resolve_command_path(data_dir, grants, path);
    if (!source) return core::fail(source.error());
    core::Result<Bytes> bytes = read_whole(*source);
    // Names the path as the caller gave it, not the resolved one.
    if (!bytes) return core::fail(fmt::format("Failed to read file {}: {}", path, bytes.error()));
    return bytes;
}

core::Result<void> delete_file(const fs::path& data_dir, const platform::FileGrants* grants, const std::string& path) {
    const core::Result<fs::path> target = platform::resolve_command_path(data_dir, grants, path);
    if (!target) return core::fail(target.error());
    std::error_code error;
    // Looks at the entry itself and does not follow a link, so a dangling link still counts as
    // existing, and unlink below removes the link, not what it points to.
    const fs::file_status status = fs::symlink_status(*target, error);
    // The library may set this error for a missing file while also returning a not-found status;
    // it is let through so that the next check can answer with success.
    if (error && error != std::errc::no_such_file_or_directory) {
        return core::fail(fmt::format("Failed to check if file exists: {}", error.message()));
    }
    if (!fs::exists(status)) return {};
    if (fs::is_directory(status)) return core::fail(fmt::format("Failed to delete file {}: {}", path, std::strerror(EISDIR)));
    if (::unlink(target->c_str()) != 0) return core::fail(fmt::format("Failed to delete file {}: {}", path, cause()));
    return {};
}

core::Result<void> combine(const fs::path& data_dir, const platform::FileGrants* grants,
                           const std::vector<std::string>& source_paths, const std::string& target_path) {
    const core::Result<fs::path> target = platform::resolve_command_path(data_dir, grants, target_path);
    if (!target) return core::fail(target.error());
    std::vector<fs::path> sources;
    sources.reserve(source_paths.size());
    // All sources are resolved before the target is opened, since opening empties it: one refused
    // source leaves the target's earlier content whole.
    for (const std::string& source_path : source_paths) {
        core::Result<fs::path> source = platform::resolve_command_path(data_dir, grants, source_path);
        if (!source) return core::fail(source.error());
        // Truncating the target would destroy a source that is the target itself.
        if (*source == *target) {
            return core::fail(fmt::format("Failed to read source file {}: it is the target file", source_path));
        }
        sources.push_back(std::move(*source));
    }
    const Fd fd(open_for_write(*target));
    if (!fd.valid()) return core::fail(fmt::format("Failed to create target file: {}", cause()));
    for (size_t i = 0; i < sources.size(); ++i) {
        // One source is in memory at a time, so the largest file sets the memory needed, not the
        // sum. If the second of three cannot be read, the target is left holding the first. An
        // empty list gives an empty target and success.
        const core::Result<Bytes> bytes = read_whole(sources[i]);
        if (!bytes) return core::fail(fmt::format("Failed to read source file {}: {}", source_paths[i], bytes.error()));
        if (!write_all(fd.get(), bytes->data(), bytes->size())) {
            return core::fail(fmt::format("Failed to write to target file: {}", cause()));
        }
    }
    if (::fsync(fd.get()) != 0) return core::fail(fmt::format("Failed to flush target file: {}", cause()));
    return {};
}

core::Result<void> cleanup(const fs::path& data_dir) {
    const fs::path folder = data_dir / "temp";
    std::error_code error;
    // A missing folder is success. The status is that of the entry itself, and remove_all does not
    // follow links either, so a link named "temp" is removed without touching its destination.
    if (!fs::exists(fs::symlink_status(folder, error))) return {};
    fs::remove_all(folder, error);
    if (error) return core::fail(fmt::format("Failed to cleanup temp directory: {}", error.message()));
    return {};
}

core::Result<std::string> get_temp_file_path(platform::AppHandle app, const std::string& prefix,
                                             const std::string& extension) {
    const core::Result<fs::path> dir = data_dir_of(app);
    if (!dir) return core::fail(dir.error());
    // The clock is read here and passed in, which leaves temp_file_path dependent only on the time
    // it is given.
    return temp_file_path(*dir, prefix, extension, std::chrono::system_clock::now());
}

core::Result<void> write_temp_file(platform::AppHandle app, const std::string& path, const Bytes& content) {
    const core::Result<fs::path> dir = data_dir_of(app);
    if (!dir) return core::fail(dir.error());
    // Declared outside the call so that the grants live until write_file returns; the read, delete
    // and combine commands do the same.
    std::shared_ptr<platform::FileGrants> keep;
    return write_file(*dir, grants_of(app, keep), path, content);
}

core::Result<Bytes> read_temp_file(platform::AppHandle app, const std::string& path) {
    const core::Result<fs::path> dir = data_dir_of(app);
    if (!dir) return core::fail(dir.error());
    std::shared_ptr<platform::FileGrants> keep;
    return read_file(*dir, grants_of(app, keep), path);
}

core::Result<void> delete_temp_file(platform::AppHandle app, const std::string& path) {
    const core::Result<fs::path> dir = data_dir_of(app);
    if (!dir) return core::fail(dir.error());
    std::shared_ptr<platform::FileGrants> keep;
    return delete_file(*dir, grants_of(app, keep), path);
}

core::Result<void> combine_files(platform::AppHandle app, const std::vector<std::string>& source_paths,
                                 const std::string& target_path) {
    const core::Result<fs::path> dir = data_dir_of(app);
    if (!dir) return core::fail(dir.error());
    std::shared_ptr<platform::FileGrants> keep;
    return combine(*dir, grants_of(app, keep), source_paths, target_path);
}

core::Result<void> cleanup_temp_files(platform::AppHandle app) {
    const core::Result<fs::path> dir = data_dir_of(app);
    if (!dir) return core::fail(dir.error());
    // Takes no grants, because the folder is derived from the data directory and not from a
    // caller's path.
    return cleanup(*dir);
}

}  // namespace handlers::temp_files
