// The core collection archive: entry rules and streaming extraction with libarchive.
#include "handlers/core_collection/core_collection_archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>
#include <vector>

#include "core/debug_text.h"
#include "core/logging.h"
#include "core/private_files.h"
#include "core/unicode_case.h"

namespace handlers::core_collection {

namespace fs = std::filesystem;

namespace {

// Cancellation and the size limit are checked once per piece, so this is also the most that is
// read between two checks.
constexpr std::size_t kPieceBytes = 8192;
constexpr std::string_view kCancelled = "Core collection download was cancelled";

// Empty parts are kept: "a//b" gives "a", "" and "b", and "folder/" gives "folder" and "". Even an
// empty path gives one part, so back() is valid on the result. The views point into the caller's
// text.
std::vector<std::string_view> components(std::string_view path) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

struct ArchiveCloser {
    void operator()(archive* reader) const { archive_read_free(reader); }
};

// Closes on every way out. Code that closes the descriptor itself must set fd to -1 afterwards.
struct FdCloser {
    int fd = -1;
    ~FdCloser() {
        if (fd >= 0) ::close(fd);
    }
};

// Whether `path` (made already) is `root` or lies inside it once links are followed.
bool stays_inside(const fs::path& root, const fs::path& path) {
    // Any error answers false, so a path that cannot be resolved is skipped. If assets/x links to
    // /etc, then assets/x/a resolves to /etc/a, whose path relative to the root begins with ".."
    // and is refused. The root itself gives "." and passes.
    std::error_code ec;
    const fs::path real_root = fs::canonical(root, ec);
    if (ec) return false;
    const fs::path real = fs::weakly_canonical(path, ec);
    if (ec) return false;
    const fs::path inside = real.lexically_relative(real_root);
    return !inside.empty() && *inside.begin() != "..";
}

// Writes the current entry's data to a new file at `target`, counting into `unpacked`.
core::Result<void> write_entry(archive* reader, const fs::path& target, const std::string& rest,
                               const ExtractOptions& options, std::uint64_t& unpacked) {
    // An existing file is overwritten, but a link in its place makes the open fail. The mode is
    // fixed and not taken from the archive.
    FdCloser file{::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600)};
    if (file.fd < 0) return core::fail("Failed to create file " + rest + ": " + core::errno_text(errno));
    // Leaves no half-written file behind. The message is built before the call, so errno is read
    // before the close here can change it.
    const auto fail_and_remove = [&](std::string text) {
        ::close(file.fd);
        file.fd = -1;
        std::error_code ignored;
        fs::remove(target, ignored);
        return core::fail(std::move(text));
    };
    char piece[kPieceBytes];
    for (;;) {
        if (options.cancel.cancelled()) return fail_and_remove(std::string(kCancelled));
        const la_ssize_t read = archive_read_data(reader, piece, sizeof piece);
        // libarchive reports this for an operation that may simply be tried again; other negative
        // results end the extraction.
        if (read == ARCHIVE_RETRY) continue;
        if (read < 0) return fail_and_remove("Failed to write file " + rest + ": " + archive_error_string(reader));
        if (read == 0) break;
        // Adds up the bytes really unpacked across all entries, not the sizes their headers claim.
        // With a limit of 100 and 96 bytes so far, a piece of 8 makes 104 and stops before it is
        // written.
        unpacked += static_cast<std::uint64_t>(read);
        if (unpacked > options.max_unpacked_bytes) {
            return fail_and_remove("Extraction stopped: the archive unpacks to more than " +
                                   std::to_string(options.max_unpacked_bytes) + " bytes");
        }
        for (la_ssize_t written = 0; written < read;) {
            const ssize_t n = ::write(file.fd, piece + written, static_cast<std::size_t>(read - written));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return fail_and_remove("Failed to write file " + rest + ": " + core::errno_text(errno));
            written += n;
        }
    }
    // Closed by hand because a close can report a write error that was put off, which the
    // destructor would swallow.
    if (::close(file.fd) != 0) {
        file.fd = -1;
        return core::fail("Failed to write file " + rest + ": " + core::errno_text(errno));
    }
    file.fd = -1;
    return {};
}

}  // namespace

// Judges the text alone, without looking at the disk. "assets/images/a.png" gives "images/a.png",
// while "assets/" gives an empty rest, which stands for the assets folder itself.
EntryPlan plan_entry(std::string_view path) {
    const auto parts = components(path);
    // Only a whole component of ".." is refused; a name such as "a..b" passes.
    if (path.starts_with('/') || std::ranges::any_of(parts, [](std::string_view part) { return part == ".."; })) {
        return {EntryVerdict::unsafe, {}};
    }
    if (contains(path, "/._") || path.starts_with("._") || contains(path, "/.DS_Store") || contains(path, "__MACOSX")) {
        return {EntryVerdict::clutter_path, {}};
    }
    std::string_view name = parts.back();
    if (name.empty() && parts.size() > 1) name = parts[parts.size() - 2];  // "folder/" names folder
    // Catches a ".DS_Store" at the top of the archive, which has no slash before it and so gets
    // past the path test above.
    if (name.starts_with("._") || name == ".DS_Store" || contains(name, "__MACOSX")) return {EntryVerdict::clutter_name, {}};
    std::string_view rest = path;
    // 7 is the length of "assets/". The bare name "assets" has only 6 characters, and the minimum
    // keeps substr from throwing on it.
    if (!parts.empty() && parts.front() == "assets") rest = path.substr(std::min<std::size_t>(7, path.size()));
    // "assets//x" must not become the absolute "/x", which a join would put outside the folder.
    while (rest.starts_with('/')) rest.remove_prefix(1);
    return {EntryVerdict::extract, std::string(rest)};
}

// Entries are read in order and written as they come. A failure or a cancel part way leaves the
// files already completed in the folder.
core::Result<std::uint64_t> extract_core_archive(const ExtractOptions& options) {
    // Declared before the reader and so destroyed after it: the descriptor stays open as long as
    // libarchive may use it.
    FdCloser input{::open(options.archive.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)};
    if (input.fd < 0) return core::fail("Failed to open downloaded file: " + core::errno_text(errno));
    std::unique_ptr<archive, ArchiveCloser> reader(archive_read_new());
    if (!reader) return core::fail("Failed to create zstd decoder: out of memory");
    archive_read_support_filter_zstd(reader.get());
    archive_read_support_format_tar(reader.get());
    if (archive_read_open_fd(reader.get(), input.fd, 64 * 1024) != ARCHIVE_OK) {
        return core::fail(std::string("Failed to create zstd decoder: ") + archive_error_string(reader.get()));
    }

    std::uint64_t files = 0;
    std::uint64_t unpacked = 0;
    bool first = true;
    for (;;) {
        if (options.cancel.cancelled()) return core::fail(std::string(kCancelled));
        archive_entry* entry = nullptr;
        const int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF) break;
        // Warnings rank above this bound and let the entry through; only worse results stop the
        // run.
        if (status < ARCHIVE_WARN) {
            const std::string cause = archive_error_string(reader.get()) ? archive_error_string(reader.get()) : "unreadable entry";
            return core::fail((first ? "Failed to read tar entries: " : "Failed to read tar entry: ") + cause);
        }
        // A plain tar would be read without complaint, since libarchive accepts unfiltered input
        // even when only zstd is enabled. One look at the first entry is enough.
        if (first && archive_filter_code(reader.get(), 0) != ARCHIVE_FILTER_ZSTD) {
            return core::fail("Failed to create zstd decoder: the archive is not zstd compressed");
        }
        first = false;
        const char* raw_path = archive_entry_pathname(entry);
        if (raw_path == nullptr) return core::fail("Failed to get entry path: the entry has no path");
        // The cleaned text is used both for the checks and for the target, so the path that was
        // judged is the one written.
        const std::string path = core::lossy_utf8(raw_path);

        const EntryPlan plan = plan_entry(path);
        if (plan.verdict == EntryVerdict::unsafe) {
            core::print_line("WARNING: Skipping potentially unsafe path: " + path);
            // The entry's data need not be read: asking for the next header skips it.
            continue;
        }
        if (plan.verdict == EntryVerdict::clutter_path) {
            core::print_line("INFO: Skipping macOS resource fork/junk file: " + path);
            continue;
        }
        if (plan.verdict == EntryVerdict::clutter_name) {
            core::print_line("INFO: Skipping junk file: " + fs::path(path).filename().string());
            continue;
        }
        const fs::path target = options.assets_folder / plan.rest;
        const mode_t type = archive_entry_filetype(entry);
        std::error_code ec;
        // An existing folder of the collection may be a link; nothing is made or written through
        // one that leads out. The check looks at what exists before anything is created.
        if (fs::is_symlink(target, ec) || !stays_inside(options.assets_folder, target)) {
            core::print_line("WARNING: Skipping potentially unsafe path: " + path);
            continue;
        }
        if (type == AE_IFDIR) {
            fs::create_directories(target, ec);
            if (ec) return core::fail("Failed to create directory " + plan.rest + ": " + ec.message());
            continue;
        }
        // Links, hard links, devices, pipes and sockets could reach outside the folder or hang a reader.
        if (type != AE_IFREG || archive_entry_hardlink(entry) != nullptr || plan.rest.empty() || plan.rest.ends_with('/')) {
            core::print_line("WARNING: Skipping potentially unsafe path: " + path);
            continue;
        }
        // An archive may list a file without listing its folder first.
        const fs::path parent = target.parent_path();
        if (!fs::exists(parent, ec)) {
            fs::create_directories(parent, ec);
            if (ec) return core::fail("Failed to create parent directory " + core::debug_quoted(parent.string()) + ": " + ec.message());
        }
        if (auto written = write_entry(reader.get(), target, plan.rest, options, unpacked); !written) {
            return core::fail(written.error());
        }
        // Folders and skipped entries are not counted.
        ++files;
        if (options.on_file) options.on_file(files);
    }
    return files;
}

}  // namespace handlers::core_collection
