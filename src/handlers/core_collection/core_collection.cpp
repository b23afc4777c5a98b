// The core collection commands: the download with its progress, the installed check, the status
// file and the clean-up of operating-system clutter.
#include "handlers/core_collection/core_collection.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/atomic_file.h"
#include "core/json.h"
#include "core/local_time.h"
#include "core/logging.h"
#include "core/private_files.h"
#include "core/settings.h"
#include "handlers/core_collection/core_collection_archive.h"
#include "core/unicode_case.h"
#include "net/http_client.h"
#include "net/reason_phrase.h"

namespace handlers::core_collection {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::string_view kProgressEvent = "download_progress";
constexpr std::string_view kExtractedEvent = "core_collection_extracted";
// The unpacking code keeps a constant with this same text, so a cancelled run answers alike
// whether it stopped during the download or during extraction.
constexpr std::string_view kCancelled = "Core collection download was cancelled";
constexpr double kBytesPerMb = 1048576.0;

// The status file lies beside the assets folder, not in it, so the clean-up of that folder cannot
// reach it.
struct Paths {
    fs::path temp;
    fs::path download;
    fs::path state;
    fs::path assets;
    fs::path status;
};

// Only joins names: nothing is created or checked here. The values go to the members by position
// and all five have the same type, so a changed order would still compile and mix up the paths.
Paths paths_in(const fs::path& data_dir) {
    return {data_dir / "temp", data_dir / "temp" / "assets.tar.zst", data_dir / "temp" / "download_state.json",
            data_dir / "user" / "resources" / "assets", data_dir / "core_collection_status.json"};
}

// The percentage is that of the whole run: the download reports up to 50, unpacking 50 to 99, and
// 100 is sent only after unpacking has succeeded.
void send_progress(platform::AppHandle app, const std::string& message, double percent) {
    app.shell().emit(kProgressEvent, core::Json{{"message", message}, {"percent", percent}});
}

std::string two_decimals(double value) { return fmt::format("{:.2f}", value); }

// The download's file: written piece by piece, each piece in full.
class DownloadFile {
public:
    // Covers the paths that leave without finish(). After finish() the descriptor is -1, so
    // nothing is closed twice.
    ~DownloadFile() { close(); }
    // O_NOFOLLOW makes the open fail when the path is a symbolic link, and 0600 keeps the file to
    // its owner. Call it once per object, because fd_ is overwritten without a close.
    core::Result<void> create(const fs::path& path) {
        fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd_ < 0) return core::fail(core::errno_text(errno));
        return {};
    }
    bool is_open() const { return fd_ >= 0; }
    core::Result<void> write(std::string_view data) {
        // ::write may take fewer bytes than it was offered. If 5000 of 8192 are taken, the view is
        // cut to the remaining 3192 and the loop goes round again.
        while (!data.empty()) {
            const ssize_t n = ::write(fd_, data.data(), data.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return core::fail(core::errno_text(errno));
            data.remove_prefix(static_cast<std::size_t>(n));
        }
        return {};
    }
    // Without an open file this is a success, which is the case when on_head refused the response
    // before creating one. The sync comes before the close so that a write error the system had
    // put off is still reported.
    core::Result<void> finish() {
        if (fd_ < 0) return {};
        const bool synced = ::fsync(fd_) == 0;
        // Taken at once, because the close below may overwrite errno.
        const int sync_error = errno;
        const bool closed = ::close(fd_) == 0;
        const int close_error = errno;
        // Reset even if the close failed, so the destructor does not close a number that may by
        // then belong to another file.
        fd_ = -1;
        if (!synced) return core::fail(core::errno_text(sync_error));
        if (!closed) return core::fail(core::errno_text(close_error));
        return {};
    }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

// For clean-up where a better error is already being answered or the run should go on regardless.
// A file that does not exist is no error to fs::remove anyway.
void remove_quietly(const fs::path& path) {
    std::error_code ignored;
    fs::remove(path, ignored);
}

// Downloads the archive into the download file and checks its size against the announced total,
// which it answers. The installed collection is not touched here.
core::Result<std::uint64_t> fetch_archive(platform::AppHandle app, const Paths& paths, const core::CancelToken& cancel) {
    // Read once, so the host, the time-out and the size limit stay the same for the whole
    // download.
    const CoreCollectionSettings settings = CoreCollectionSettings::from_environment();
    net::Request request;
    request.url = settings.files_host + "/assets.tar.zst";
    request.headers.push_back({"User-Agent", "DozezaViv/1.0"});
    request.timeouts.total = settings.timeout;
    request.cancel = cancel;
    // A files host may hand the archive over to a content network.
    request.follow_redirects = true;
    request.max_redirects = 10;
    const std::uint64_t max_bytes = settings.max_bytes;
    // Built once because it is also compared with the stop reason after the stream, to decide
    // whether the partial file is deleted. Both callbacks must therefore assign exactly this
    // string.
    const std::string too_large = "Download too large: the archive is over the limit of " + std::to_string(max_bytes) + " bytes";

    DownloadFile file;
    std::optional<std::string> stopped;  // why our own callbacks ended the exchange
    std::uint64_t total = 0;
    std::uint64_t done = 0;
    Clock::time_point last_event = Clock::now();

    net::StreamCallbacks callbacks;
    // The file is created last, after the status, the length and the limit have been accepted, so
    // a refused response leaves no file behind. The callbacks hold references to the locals above
    // and may run only while this function does.
    callbacks.on_head = [&](const net::ResponseHead& head) {
        if (!head.success()) {
            stopped = "Download failed with status: " + std::to_string(head.status) + (head.reason.empty() ? "" : " " + head.reason);
            return false;
        }
        const auto length = head.header("Content-Length");
        std::uint64_t announced = 0;
        // A header that is missing, does not begin with a digit or overflows 64 bits counts as no
        // size. The size is required because completeness is later judged against it.
        if (!length || std::from_chars(length->data(), length->data() + length->size(), announced).ec != std::errc()) {
            stopped = "Server did not provide file size";
            return false;
        }
        total = announced;
        // Refuses an oversized archive before a byte is written. A size exactly at the limit is
        // accepted.
        if (total > max_bytes) {
            stopped = too_large;
            return false;
        }
        const double mb = static_cast<double>(total) / kBytesPerMb;
        core::print_line(fmt::format("INFO: Total download size: {} bytes ({:.2f} MB, {:.2f} GB)", total, mb, mb / 1024.0));
        send_progress(app, "Starting download... (" + format_download_amount(0, total, false) + " total)", 1.0);
        core::print_line("INFO: Starting fresh download (Status: " + std::to_string(head.status) + " " + head.reason +
                         ", Size: " + two_decimals(mb / 1024.0) + " GB)");
        if (auto created = file.create(paths.download); !created) {
            stopped = "Failed to create download file: " + created.error();
            return false;
        }
        last_event = Clock::now();
        return true;
    };
    callbacks.on_data = [&](std::string_view piece) {
        // The announced size was already checked, but a body can be longer than announced. The
        // test comes before the write, so the file does not grow past the limit.
        if (done + piece.size() > max_bytes) {
            stopped = too_large;
            return false;
        }
        if (auto written = file.write(piece); !written) {
            stopped = "Failed to write to file: " + written.error();
            return false;
        }
        done += piece.size();
        // Limits the events to about ten a second, since pieces can arrive far faster than a
        // display needs. The test of total avoids a division by zero.
        if (Clock::now() - last_event > std::chrono::milliseconds(100) && total > 0) {
            // The download is the first half of the run: 300 MB of 1200 MB is a quarter, which
            // gives 12.5 percent.
            const double percent = static_cast<double>(done) / static_cast<double>(total) * 50.0;
            const std::string message = "Downloading assets... " + format_download_amount(done, total, true);
            send_progress(app, message, percent);
            core::print_line(fmt::format("📤 Sending progress: {:.1f}%, Message: {}", percent, message));
            last_event = Clock::now();
        }
        return true;
    };

    // The file is finished whatever the stream answered, so it is closed before its size is read
    // or it is removed.
    const auto streamed = net::stream(request, callbacks);
    const auto finished = file.finish();
    // Looked at before the stream's own result, so a refusal by one of the callbacks is answered
    // with its own text.
    if (stopped) {
        if (*stopped == too_large) remove_quietly(paths.download);
        return core::fail(*stopped);
    }
    if (!streamed) {
        const net::Failure& failure = streamed.error();
        // The token is asked as well, so a failure of another kind that arrives after a cancel is
        // still reported as a cancel.
        if (failure.kind == net::FailureKind::cancelled || cancel.cancelled()) {
            remove_quietly(paths.download);
            return core::fail(std::string(kCancelled));
        }
        // Only a failure in the body goes on to the checks below. For the other kinds the answer
        // is the cause as it stands.
        if (failure.kind != net::FailureKind::body) return core::fail("Failed to start download: " + failure.cause);
        // The body broke off: what arrived is judged by the size check below, so a short file is
        // removed and never unpacked.
        core::print_line("WARNING: Download ended early: " + failure.cause);
    } else {
        if (!finished) return core::fail("Failed to write to file: " + finished.error());
        core::print_line("INFO: Download completed successfully");
        send_progress(app, "Download complete, starting extraction...", 50.0);
    }

    std::error_code ec;
    if (!fs::exists(paths.download, ec)) {
        return core::fail("Download file not found at " + paths.download.string() + ". Download may have failed.");
    }
    const std::uint64_t size = fs::file_size(paths.download, ec);
    if (ec) return core::fail("Failed to get file metadata: " + ec.message());
    core::print_line("INFO: Downloaded file size: " + std::to_string(size) + " bytes");
    // Needed besides the comparison below: with an announced length of 0, an empty file would not
    // be smaller than the total and would pass.
    if (size == 0) return core::fail("Downloaded file is empty. Please try again.");
    // If 1000 bytes were announced and the body broke off after 700, the run ends here and
    // unpacking is not reached.
    if (size < total) {
        core::print_line("WARNING: File appears incomplete. Expected: " + std::to_string(total) + " bytes, Got: " +
                         std::to_string(size) + " bytes");
        remove_quietly(paths.download);
        return core::fail("Downloaded file is incomplete (" + std::to_string(size) + " of " + std::to_string(total) +
                          " bytes). Please delete the file at " + paths.download.string() + " and try again.");
    }
    // Reached when the body ended with an error although the file is not short. The stream's
    // failure still counts, so such a file is not unpacked.
    if (!streamed) return core::fail("Error downloading chunk: " + streamed.error().cause);
    return total;
}

// Unpacks the downloaded archive into the assets folder. Answers the number of files written.
core::Result<std::uint64_t> unpack_archive(platform::AppHandle app, const Paths& paths, const core::CancelToken& cancel) {
    core::print_line("INFO: Starting extraction of zstd compressed tar archive...");
    std::error_code ec;
    if (!fs::exists(paths.assets, ec)) {
        core::print_line("INFO: Creating assets directory at " + paths.assets.string());
        fs::create_directories(paths.assets, ec);
        if (ec) return core::fail("Failed to create assets directory: " + ec.message());
    }
    Clock::time_point last_event = Clock::now();
    ExtractOptions options;
    options.archive = paths.download;
    options.assets_folder = paths.assets;
    // Read afresh, so this limit is the one set when unpacking starts, not when the download
    // started.
    options.max_unpacked_bytes = CoreCollectionSettings::from_environment().max_unpacked_bytes;
    options.cancel = cancel;
    options.on_file = [&](std::uint64_t files) {
        // Every hundredth file sends an event, and so does any file finished more than 200 ms
        // after the last event, so a stretch of large files still shows movement.
        if (files % 100 == 0 || Clock::now() - last_event > std::chrono::milliseconds(200)) {
            // The number of files is not known beforehand, so each adds a tenth of a percent up to
            // a cap: 120 files give 62, and 490 or more give 99. That leaves 100 for the end of
            // the run.
            const double percent = 50.0 + std::min(static_cast<double>(files) * 0.1, 49.0);
            send_progress(app, "Extracting files... (" + std::to_string(files) + " files)", percent);
            last_event = Clock::now();
        }
        if (files % 500 == 0) core::print_line("INFO: Extracted " + std::to_string(files) + " files so far...");
    };
    auto files = extract_core_archive(options);
    if (!files) return files;
    core::print_line("INFO: Extraction completed. Total files extracted: " + std::to_string(*files));

    // Extraction succeeds even if every entry was skipped. In a folder that was empty before, this
    // count turns that into a failure.
    fs::directory_iterator listing(paths.assets, ec);
    if (ec) return core::fail("Failed to verify extraction: " + ec.message());
    std::size_t entries = 0;
    // On an error the iterator becomes the end iterator, so the loop stops and ec tells a failed
    // listing from a complete one.
    for (; listing != fs::directory_iterator(); listing.increment(ec)) ++entries;
    if (ec) return core::fail("Failed to verify extraction: " + ec.message());
    core::print_line("INFO: Assets directory contains " + std::to_string(entries) + " entries");
    if (entries == 0) return core::fail("Extraction failed: No files were extracted");
    return files;
}

// Up to and including the unpacking, the first failure ends the run with its text. After that the
// collection is in place, so trouble with the temporary file, the status file or the clean-up is
// only logged and the answer stays a success.
core::Result<std::string> run_download(platform::AppHandle app, const core::CancelToken& cancel) {
    core::print_line("🚀 Starting core collection download");
    send_progress(app, "Initializing download...", 0.0);
    const auto data_dir = app.data_dir();
    if (!data_dir) return core::fail("Failed to get app data directory");
    const Paths paths = paths_in(*data_dir);
    std::error_code ec;
    if (!fs::exists(paths.temp, ec)) {
        core::print_line("INFO: Creating temp directory at " + paths.temp.string());
        fs::create_directories(paths.temp, ec);
        if (ec) return core::fail("Failed to create temp directory: " + ec.message());
    }
    // The status of the link itself is asked, so a dangling link is found too. Following it would
    // report nothing there, and creating the download file would then fail on the link.
    if (fs::exists(fs::symlink_status(paths.download, ec))) {
        core::print_line("INFO: Removing existing download file to ensure fresh download");
        fs::remove(paths.download, ec);
        if (ec) return core::fail("Failed to remove existing download file: " + ec.message());
    }

    if (auto fetched = fetch_archive(app, paths, cancel); !fetched) return core::fail(fetched.error());
    const auto files = unpack_archive(app, paths, cancel);
    if (!files) return core::fail(files.error());

    if (fs::exists(paths.download, ec)) {
        fs::remove(paths.download, ec);
        core::print_line(ec ? "WARNING: Failed to remove temp file: " + ec.message() : "INFO: Removed temporary download file");
    }
    remove_quietly(paths.state);
    // Written only after a full unpacking, because it marks the collection as installed. If it
    // fails, check_core_collection_exists can still recognise the collection by its folder and
    // writes the file then.
    if (auto written = write_core_collection_status(app); !written) {
        core::print_line("WARNING: Failed to set core collection status: " + written.error());
    }
    send_progress(app, "Core collection installed successfully", 100.0);
    core::print_line("INFO: Starting cleanup of junk files...");
    if (auto cleaned = cleanup_junk_files(app); cleaned) {
        core::print_line("✅ Cleanup result: " + *cleaned);
    } else {
        core::print_line("⚠️ Cleanup warning (non-critical): " + cleaned.error());
    }
    // The path is turned into valid UTF-8 first, since a file name may hold arbitrary bytes and
    // the JSON library by default refuses to serialise invalid text.
    app.shell().emit(kExtractedEvent, core::Json{{"success", true},
                                                 {"message", "Core collection extraction completed successfully"},
                                                 {"path", core::lossy_utf8(paths.assets.string())},
                                                 {"file_count", *files}});
    core::print_line("INFO: Core collection download and extraction completed successfully");
    return "Core collection installed successfully (" + std::to_string(*files) + " files)";
}

// Exact and case-sensitive: "._photo.png" matches, ".photo.png" and "thumbs.db" do not. "__MACOSX"
// is left to the caller, which looks for it in the whole path.
bool is_junk_name(const std::string& name) {
    return name.starts_with("._") || name == ".DS_Store" || name == "Thumbs.db" || name == "desktop.ini";
}

}  // namespace

// A fresh object already holds the defaults, and each one is handed in next to the name of its
// variable. Nothing is cached, so callers that need steady values must keep the returned object.
CoreCollectionSettings CoreCollectionSettings::from_environment() {
    namespace settings = core::settings;
    CoreCollectionSettings out;
    out.files_host = settings::address(kFilesHostVariable, out.files_host);
    // At most what a time-out in milliseconds can hold.
    out.timeout = settings::duration(kCoreCollectionTimeoutVariable, out.timeout, std::chrono::seconds(1),
                                     std::chrono::duration_cast<std::chrono::seconds>(std::chrono::milliseconds::max()));
    out.max_bytes = settings::whole_number(kCoreCollectionMaxBytesVariable, out.max_bytes, 1);
    out.max_unpacked_bytes = settings::whole_number(kCoreCollectionMaxUnpackedVariable, out.max_unpacked_bytes, 1);
    return out;
}

// The test and the set happen under one lock, so two callers cannot both start. Each run gets a
// new token, because one cancelled in an earlier run would stop the next at once. A successful
// call must be matched by end().
std::optional<core::CancelToken> CoreCollectionDownloads::begin() {
    const std::lock_guard held(mutex_);
    if (running_.load()) return std::nullopt;
    running_ = true;
    token_ = core::CancelToken();
    return token_;
}

void CoreCollectionDownloads::end() {
    const std::lock_guard held(mutex_);
    running_ = false;
}

// The lock keeps begin() from replacing the token between the test and the cancel. With no run
// active the call does nothing.
void CoreCollectionDownloads::cancel() {
    const std::lock_guard held(mutex_);
    if (running_.load()) token_.cancel();
}

std::shared_ptr<CoreCollectionDownloads> core_collection_downloads(platform::AppHandle app) {
    return app.states().get_or_emplace<CoreCollectionDownloads>();
}

// The total alone picks the unit, so both amounts are shown in the same one. 512 MB of 2048 MB
// reads "0.50 GB / 2.00 GB", while 300 MB of 600 MB reads "300.0 MB / 600.0 MB".
std::string format_download_amount(std::uint64_t done, std::uint64_t total, bool with_done) {
    const double done_mb = static_cast<double>(done) / kBytesPerMb;
    const double total_mb = static_cast<double>(total) / kBytesPerMb;
    if (total_mb >= 1024.0) {
        const std::string total_text = fmt::format("{:.2f} GB", total_mb / 1024.0);
        return with_done ? fmt::format("{:.2f} GB / ", done_mb / 1024.0) + total_text : total_text;
    }
    const std::string total_text = fmt::format("{:.1f} MB", total_mb);
    return with_done ? fmt::format("{:.1f} MB / ", done_mb) + total_text : total_text;
}

core::Result<std::string> download_core_collection(platform::AppHandle app) {
    const auto downloads = core_collection_downloads(app);
    const auto token = downloads->begin();
    if (!token) return core::fail("A core collection download is already running");
    // Releases the guard on every way out, exceptions included; otherwise all later downloads
    // would be refused. The reference stays valid because the shared pointer above is destroyed
    // after this object.
    struct EndRun {
        CoreCollectionDownloads& downloads;
        ~EndRun() { downloads.end(); }
    } end_run{*downloads};
    return run_download(app, *token);
}

// The flag is always true here, so a caller must have established that the collection is present
// before calling.
core::Result<void> write_core_collection_status(platform::AppHandle app) {
    const auto data_dir = app.data_dir();
    if (!data_dir) return core::fail("Failed to get app data directory");
    const fs::path path = paths_in(*data_dir).status;
    const core::Json status = {
        {"installed", true},
        {"timestamp", core::format_rfc3339_utc(std::chrono::time_point_cast<std::chrono::nanoseconds>(
                                                  std::chrono::system_clock::now()),
                                              false)}};
    core::print_line("Writing core collection status to " + path.string() + ": true");
    if (auto written = core::write_file_atomic(path, status.dump(2)); !written) {
        return core::fail("Failed to write core collection status file: " + written.error());
    }
    return {};
}

// The status file is asked first and the folder second. A file that is missing, unreadable,
// malformed or says false does not settle the answer; it only leads on to the count of the
// folder's entries.
bool check_core_collection_exists(platform::AppHandle app) {
    const auto data_dir = app.data_dir();
    if (!data_dir) return false;
    const Paths paths = paths_in(*data_dir);
    std::error_code ec;
    if (!fs::exists(paths.status, ec)) {
        core::print_line("Core collection status file doesn't exist, assuming not installed");
    } else {
        std::ifstream in(paths.status, std::ios::binary);
        std::ostringstream text;
        // An empty file sets the failure bit of the output stream, not of the input, so it passes
        // the read check and is reported by the parser instead.
        if (in) text << in.rdbuf();
        if (!in || in.bad()) {
            core::print_line("Failed to read core collection status file: cannot be read");
        } else if (auto parsed = core::parse_json(text.str()); !parsed) {
            // The type tests come first because get<bool> throws on a value of another type, and a
            // damaged status file should only lead to the folder check.
            core::print_line("Failed to parse core collection status file: " + parsed.error());
        } else if (parsed->is_object() && parsed->contains("installed") && (*parsed)["installed"].is_boolean()) {
            const bool installed = (*parsed)["installed"].get<bool>();
            core::print_line(std::string("Read core collection status: installed = ") + (installed ? "true" : "false"));
            if (installed) {
                core::print_line("Core collection is marked as installed in status file");
                return true;
            }
        }
    }
    core::print_line("Checking for core collection at: " + paths.assets.string());
    if (!fs::exists(paths.assets, ec)) {
        core::print_line("Core collection directory does not exist");
        return false;
    }
    fs::directory_iterator listing(paths.assets, ec);
    if (ec) {
        core::print_line("Error reading core collection directory: " + ec.message());
        return false;
    }
    // Counts direct entries only: a subfolder is one entry, however many files it holds.
    std::size_t entries = 0;
    for (; listing != fs::directory_iterator(); listing.increment(ec)) ++entries;
    core::print_line("Found " + std::to_string(entries) + " files in core collection directory");
    // Nine entries answer false, ten answer true.
    if (entries < 10) return false;
    // Lets the next call answer from the status file without listing the folder. If the write
    // fails, the answer for this call is still true.
    if (auto written = write_core_collection_status(app); !written) {
        core::print_line("Failed to set core collection status: " + written.error());
    }
    return true;
}

core::Result<std::string> cleanup_junk_files(platform::AppHandle app) {
    const auto data_dir = app.data_dir();
    if (!data_dir) return core::fail("Failed to get app data directory");
    const fs::path assets = paths_in(*data_dir).assets;
    std::error_code ec;
    if (!fs::exists(assets, ec)) return std::string("Assets directory does not exist");
    std::size_t deleted = 0;
    std::size_t errors = 0;
    // Links are not followed: clean-up stays inside the collection.
    fs::recursive_directory_iterator it(assets, fs::directory_options::skip_permission_denied, ec);
    // An error while walking ends the loop, and the answer then covers what was deleted up to that
    // point.
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const fs::path path = it->path();
        const std::string name = path.filename().string();
        // The marker is sought in the path, not only in the name, so a file with an ordinary name
        // below such a folder matches as well.
        if (!is_junk_name(name) && path.string().find("__MACOSX") == std::string::npos) continue;
        core::print_line("🗑️ Deleting junk file/folder: " + path.string());
        std::error_code removed;
        // is_directory follows links, hence the second test. A link to a folder goes to the other
        // branch, where fs::remove deletes the link and leaves its target alone.
        if (it->is_directory(removed) && !it->is_symlink(removed)) {
            // Must be called before the deletion. Otherwise the next increment would try to enter
            // the folder that has just gone, and the error would end the walk.
            it.disable_recursion_pending();
            fs::remove_all(path, removed);
        } else {
            fs::remove(path, removed);
        }
        if (removed) {
            core::print_line("❌ Failed to delete " + path.string() + ": " + removed.message());
            ++errors;
        } else {
            // A folder removed with its contents counts as one.
            ++deleted;
        }
    }
    if (deleted == 0) return std::string("No junk files found");
    core::print_line("✅ Cleanup complete: Deleted " + std::to_string(deleted) + " junk files/folders (" +
                     std::to_string(errors) + " errors)");
    return "Deleted " + std::to_string(deleted) + " junk files/folders";
}

}  // namespace handlers::core_collection
