// Downloads to a partial file beside the destination, moved into place only once the body is
// complete and flushed to disk, so an interrupted download never looks like a finished one.
#include <cerrno>
#include <charconv>
#include <optional>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include "net/http_client.h"
#include "net/reason_phrase.h"
#include "net/transfer.h"

namespace net {
namespace {

namespace fs = std::filesystem;

constexpr mode_t kNewFileMode = 0600;  // downloads are the user's alone

std::string os_error(int error) { return std::error_code(error, std::generic_category()).message(); }

// Status stays 0 here; a caller that already knows the reply's status fills it in afterwards.
Failure file_failure(const fs::path& path, const std::string& what, int error) {
    return Failure{FailureKind::file, what + " " + path.string() + ": " + os_error(error), 0, false};
}

// Gives 0 for a header that is missing, does not start with a digit or overflows 64 bits. The
// value only feeds progress reports; it is not compared with the bytes that arrive.
std::uint64_t announced_length(const ResponseHead& head) {
    const auto text = head.header("content-length");
    std::uint64_t value = 0;
    if (!text || std::from_chars(text->data(), text->data() + text->size(), value).ec != std::errc()) return 0;
    return value;
}

// The partial file, closed on every way out.
class PartFile {
public:
    explicit PartFile(fs::path path) : path_(std::move(path)) {}
    ~PartFile() { close(); }
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;

    bool open() {
        fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kNewFileMode);
        return fd_ >= 0;
    }
    bool is_open() const { return fd_ >= 0; }
    // write may take only part of the data, so the loop drops what was taken and goes on: 1000
    // bytes with 600 accepted leaves 400 for the next round. A signal that interrupts the call
    // just repeats it.
    bool write(std::string_view data) {
        while (!data.empty()) {
            const ssize_t n = ::write(fd_, data.data(), data.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            data.remove_prefix(static_cast<size_t>(n));
        }
        return true;
    }
    bool flush() { return ::fsync(fd_) == 0; }
    // Safe to repeat: the descriptor is forgotten even when closing fails, so the destructor
    // cannot close a number that the system has since given to another file. Calling it explicitly
    // is the only way to see the error.
    bool close() {
        if (fd_ < 0) return true;
        const bool ok = ::close(fd_) == 0;
        fd_ = -1;
        return ok;
    }

private:
    fs::path path_;
    int fd_ = -1;
};

// Makes the rename durable; a failure only weakens crash safety, so it is ignored.
void sync_folder(const fs::path& file) {
    // A bare name such as "a.bin" has no parent path, so its folder is the current one.
    const fs::path folder = file.has_parent_path() ? file.parent_path() : fs::path(".");
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

// The sink opens the file on a 2xx head and appends each piece; once the transfer ends well, the
// file is flushed, closed and renamed. Sink callbacks can only answer false, which surfaces as a
// `cancelled` failure, so they leave the real cause in `stopped_by` for the code after the
// transfer.
HttpResult<Downloaded> download(const Request& request, const DownloadOptions& options) {
    if (options.destination.empty()) {
        return std::unexpected(Failure{FailureKind::invalid_request, "A download needs a destination", 0, false});
    }
    const fs::path part =
        options.part_path.empty() ? fs::path(options.destination.string() + ".part") : options.part_path;
    if (part == options.destination) {
        return std::unexpected(
            Failure{FailureKind::invalid_request, "The partial file cannot be the destination itself", 0, false});
    }

    PartFile file(part);
    std::optional<Failure> stopped_by;  // why a sink callback stopped the transfer
    std::uint64_t written = 0;
    std::uint64_t total = 0;
    // Stays false until this call has opened the file, so a reply such as 404 does not remove a
    // partial file left by an earlier attempt.
    bool part_created = false;

    detail::Sink sink;
    sink.on_head = [&](const ResponseHead& head) {
        if (!head.success()) {
            stopped_by = Failure{FailureKind::status, status_text(head.status), head.status, false};
            return false;
        }
        if (!file.open()) {
            stopped_by = file_failure(part, "Cannot create", errno);
            stopped_by->status = head.status;
            return false;
        }
        part_created = true;
        total = announced_length(head);
        return true;
    };
    sink.on_data = [&](std::string_view data) {
        // Tested before writing, so `written` never passes the limit and the subtraction cannot
        // wrap. With a limit of 10 and 8 written, a piece of 3 exceeds the remaining 2 and none of
        // it is written.
        if (options.max_bytes && data.size() > *options.max_bytes - written) {
            stopped_by = Failure{FailureKind::body,
                                 "The reply is larger than " + std::to_string(*options.max_bytes) + " bytes", 0, false};
            return false;
        }
        if (!file.write(data)) {
            stopped_by = file_failure(part, "Cannot write", errno);
            return false;
        }
        written += data.size();
        // A false from `on_progress` sets no `stopped_by`, so the caller sees a plain `cancelled`
        // failure.
        return !options.on_progress || options.on_progress(written, total);
    };

    // Every failure after the transfer has started leaves through here. A removal error is dropped
    // so that it cannot hide the original cause.
    const auto failed = [&](Failure why) -> HttpResult<Downloaded> {
        file.close();
        if (part_created && options.remove_part_on_failure) {
            std::error_code ignored;
            fs::remove(part, ignored);
        }
        return std::unexpected(std::move(why));
    };

    auto head = detail::run_transfer(request, sink);
    if (!head) {
        // The recorded cause replaces only a `cancelled` failure; any other kind is reported as
        // the transfer gave it.
        if (stopped_by && head.error().kind == FailureKind::cancelled) return failed(std::move(*stopped_by));
        return failed(std::move(head.error()));
    }
    if (!file.is_open()) {
        // A 2xx head always opens the file; this is a head that never reached the sink.
        return failed(Failure{FailureKind::transport, "The server sent no reply", head->status, false});
    }
    // Flush, close and rename must keep this order: the name `destination` may appear only once
    // the contents have reached the disk and no late write error can still turn up.
    if (!file.flush()) return failed(file_failure(part, "Cannot flush", errno));
    if (!file.close()) return failed(file_failure(part, "Cannot close", errno));
    std::error_code error;
    fs::rename(part, options.destination, error);
    if (error) {
        Failure why{FailureKind::file,
                    "Cannot move " + part.string() + " to " + options.destination.string() + ": " + error.message(),
                    head->status, false};
        return failed(std::move(why));
    }
    sync_folder(options.destination);
    return Downloaded{std::move(*head), written, options.destination};
}

}  // namespace net
