// Each attempt is one net::stream: the head is judged in on_head, the body appended in on_data;
// the attempt's outcome is read off what the callbacks saw and how the stream ended.
#include "handlers/update/package_download.h"

#include <cerrno>
#include <chrono>
#include <functional>
#include <optional>

#include <fcntl.h>
#include <unistd.h>

#include "core/logging.h"
#include "core/private_files.h"
#include "net/http_client.h"
#include "net/reason_phrase.h"

namespace handlers::update {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLog = "DozezaViv::handlers::update";
// Counts the first transfer too, so at most three resume requests follow it.
constexpr int kMaxAttempts = 4;

void say(const std::string& text) { core::print_line(text); }
void say_error(const std::string& text) { core::print_error_line(text); }

net::Request artifact_request(const std::string& url) {
    net::Request request;
    request.url = url;
    request.follow_redirects = true;
    // Limits the connecting and a slow transfer. No limit is set here for the whole transfer, as a
    // large package may rightly take long.
    request.timeouts.connect = std::chrono::seconds(30);
    request.timeouts.low_speed_time = std::chrono::seconds(60);
    return request;
}

// Takes digits only: a missing or empty header, a sign, a space or a list such as "12, 12" gives
// no number.
std::optional<std::uint64_t> header_number(const net::ResponseHead& head, std::string_view name) {
    const auto value = head.header(name);
    if (!value || value->empty()) return std::nullopt;
    std::uint64_t number = 0;
    for (const char c : *value) {
        if (c < '0' || c > '9') return std::nullopt;
        number = number * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return number;
}

// The first byte a 206's Content-Range ("bytes <first>-<last>/<total>") names.
std::optional<std::uint64_t> range_start(const net::ResponseHead& head) {
    auto value = head.header("Content-Range");
    if (!value || !value->starts_with("bytes ")) return std::nullopt;
    std::string_view rest = value->substr(6);
    const std::size_t dash = rest.find('-');
    if (dash == 0 || dash == std::string_view::npos) return std::nullopt;
    std::uint64_t number = 0;
    for (const char c : rest.substr(0, dash)) {
        if (c < '0' || c > '9') return std::nullopt;
        number = number * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return number;
}

// The package file being written.
class PackageFile {
public:
    explicit PackageFile(fs::path path) : path_(std::move(path)) {}
    // Closes the file but leaves it on the disk; a failed download has to call remove itself.
    ~PackageFile() { close(); }
    PackageFile(const PackageFile&) = delete;
    PackageFile& operator=(const PackageFile&) = delete;

    // Creates or truncates it; the error is the system's reason.
    core::Result<void> create() {
        close();
        // O_TRUNC lets the same call start the file over when a resume cannot continue it, and the
        // close before it keeps the earlier descriptor from leaking. Mode 0600 gives a newly
        // created file to its owner alone, and O_CLOEXEC keeps the descriptor out of programs
        // started meanwhile.
        fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd_ < 0) return core::fail(core::errno_text(errno));
        return {};
    }
    core::Result<void> append(std::string_view piece) {
        // One write may take only part of the piece, so the loop goes on with the rest, and an
        // interrupted call is repeated. The descriptor stays open between attempts, so a resumed
        // body lands right after what was written before.
        while (!piece.empty()) {
            const ssize_t n = ::write(fd_, piece.data(), piece.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return core::fail(core::errno_text(errno));
            piece.remove_prefix(static_cast<std::size_t>(n));
        }
        return {};
    }
    // Flushes to the disk itself (its failure ignored) and closes.
    void finish() {
        // Only an interrupted fsync is repeated; any other failure ends the loop.
        while (fd_ >= 0 && ::fsync(fd_) != 0 && errno == EINTR) {
        }
        close();
    }
    void remove() {
        close();
        std::error_code ignored;
        fs::remove(path_, ignored);
    }
    const fs::path& path() const { return path_; }

private:
    void close() {
        if (fd_ >= 0) ::close(fd_);
        // Marks the file as closed, so that close may run again from remove, finish or the
        // destructor without closing a number that is in use elsewhere by then.
        fd_ = -1;
    }
    fs::path path_;
    int fd_ = -1;
};

// What one exchange saw.
struct Exchange {
    // Tells a server that never answered from one whose answer was refused; the two are reported
    // differently, and a resume without a head ends the download.
    bool head_seen = false;
    int status = 0;
    std::optional<std::string> write_error;
    std::optional<std::string> stop_reason;  // set by the head check: stop and count an attempt
    std::optional<std::string> final_error;  // set by the head check: the download fails
};

// Streams the body of `exchange`'s reply into `file`, counting `bytes`. Answers how the stream ended.
net::HttpResult<net::ResponseHead> pump(const std::string& url, const net::Headers& headers, Exchange& exchange,
                                        std::optional<PackageFile>& file, std::uint64_t& bytes,
                                        const std::function<bool(const net::ResponseHead&)>& judge_head) {
    net::Request request = artifact_request(url);
    request.headers = headers;
    net::StreamCallbacks callbacks;
    callbacks.on_head = [&](const net::ResponseHead& head) {
        exchange.head_seen = true;
        exchange.status = head.status;
        return judge_head(head);
    };
    callbacks.on_data = [&](std::string_view piece) {
        // Relies on judge_head having filled `file` before it accepted the head. Returning false
        // stops the stream, and the reason is left in the exchange for the caller.
        if (auto put = file->append(piece); !put) {
            exchange.write_error = put.error();
            return false;
        }
        bytes += piece.size();
        return true;
    };
    return net::stream(request, callbacks);
}

// The stop reason of an exchange that ended before its body did, or none when it completed.
std::optional<std::string> stop_reason_of(const Exchange& exchange, const net::HttpResult<net::ResponseHead>& ended) {
    // The reasons noted by the callbacks come first, because a stream stopped by a callback did
    // not fail by itself and its own error would hide the real cause.
    if (exchange.write_error) return "failed writing to disk: " + *exchange.write_error;
    if (exchange.stop_reason) return exchange.stop_reason;
    if (!ended) return "transfer interrupted: " + ended.error().cause;
    return std::nullopt;
}

}  // namespace

std::string url_file_name(const std::string& url) {
    const std::size_t slash = url.rfind('/');
    const std::string name = slash == std::string::npos ? url : url.substr(slash + 1);
    // "a/b/p.deb" gives "p.deb", and a URL that ends in a slash gives an empty name. The two dot
    // names are turned into an empty name as well, so the path joined from it cannot mean the
    // update folder itself or its parent.
    if (name == "." || name == "..") return {};
    return name;
}

core::Result<DownloadedPackage> download_package(const std::vector<std::string>& candidates,
                                                 const fs::path& update_dir) {
    // Stays as it is when the list of candidates is empty and then appears in the error text.
    std::string last_error = "no candidate";
    std::optional<PackageFile> file;
    std::uint64_t expected = 0;
    std::uint64_t bytes = 0;
    std::string chosen;
    net::HttpResult<net::ResponseHead> ended = std::unexpected(net::Failure{});
    Exchange exchange;
    // Set when the name or the file is at fault and not the server. This ends the whole download
    // instead of moving on to the next candidate.
    std::optional<std::string> setup_failure;

    // Step one: the first candidate that answers 2xx; its body starts the file.
    for (const std::string& url : candidates) {
        say("Sending HTTP GET request to " + url);
        core::log::info(kLog, "Requesting update artifact: " + url);
        exchange = Exchange{};
        const auto first_head = [&](const net::ResponseHead& head) {
            say("Received response with status: " + net::status_text(head.status));
            if (!head.success()) return false;
            const std::string name = url_file_name(url);
            if (name.empty()) {
                say_error("Could not extract filename from URL");
                setup_failure = "Invalid download URL";
                return false;
            }
            // Reached only for a success status, so a candidate that is refused neither creates
            // nor truncates a file.
            file.emplace(update_dir / name);
            say("Update will be saved to: " + file->path().string());
            if (auto made = file->create(); !made) {
                say_error("Failed to create update file: " + made.error());
                setup_failure = "Failed to create update file";
                return false;
            }
            say("Created file for writing: " + file->path().string());
            // Zero stands for an unknown length and turns off the size check at the end. The value
            // comes from the first accepted head and is not changed by resumes, whose replies may
            // describe only the missing tail.
            expected = header_number(head, "Content-Length").value_or(0);
            core::log::info(kLog, "Downloading update from " + url + " (" + std::to_string(expected) + " bytes expected)");
            // A non-empty `chosen` is the sign that a candidate was accepted, so it is set only
            // after the file exists. The resume requests go to this same URL.
            chosen = url;
            return true;
        };
        ended = pump(url, {}, exchange, file, bytes, first_head);
        if (setup_failure) {
            if (file && *setup_failure != "Failed to create update file") file->remove();
            return core::fail(*setup_failure);
        }
        // Leaves the loop even if the body broke off midway; `exchange` and `ended` carry that
        // outcome into the resume loop, and the other candidates are no longer asked.
        if (!chosen.empty()) break;
        if (!exchange.head_seen) {
            last_error = ended.error().cause + " for " + url;
            core::log::warn(kLog, "Update artifact request failed: " + last_error);
        } else {
            last_error = "HTTP " + net::status_text(exchange.status) + " for " + url;
            core::log::warn(kLog, "Update artifact unavailable: " + last_error);
        }
    }
    if (chosen.empty()) {
        say_error("Error downloading update file: " + last_error);
        return core::fail("Could not fetch the update package (" + last_error + ")");
    }

    // Then resume after each interruption, asking for the missing tail.
    int attempt = 1;
    // Captures by reference, so the message shows the attempt and byte counts at the moment of
    // failure. The partial file is removed first.
    const auto failed = [&]() -> core::Result<DownloadedPackage> {
        file->remove();
        return core::fail("Download failed after " + std::to_string(attempt) + " attempts (" + std::to_string(bytes) +
                          " of " + std::to_string(expected) + " bytes). Check your connection and try again.");
    };
    for (;;) {
        // On the first pass this judges the transfer of step one, later the latest resume. If
        // attempts 1 to 4 all stop midway, the download fails after the fourth without sending
        // another request.
        const std::optional<std::string> stopped = stop_reason_of(exchange, ended);
        if (!stopped) break;
        core::log::warn(kLog, "Update download attempt " + std::to_string(attempt) + " stopped after " +
                                  std::to_string(bytes) + " of " + std::to_string(expected) + " bytes: " + *stopped);
        say_error("Update download attempt " + std::to_string(attempt) + " stopped after " + std::to_string(bytes) +
                  " bytes: " + *stopped);
        if (attempt == kMaxAttempts) return failed();
        ++attempt;
        exchange = Exchange{};
        // Fixed before the request because `bytes` changes during the exchange: the Range header
        // asks for this position and the server's answer is compared with it.
        const std::uint64_t resume_at = bytes;
        const auto resumed_head = [&](const net::ResponseHead& head) {
            const auto restart = [&]() {
                // Truncating the file and setting the count to zero belong together. If 400 bytes
                // stayed counted and the full 1000 followed, the total would be 1400 and the size
                // check would reject a complete file.
                if (auto made = file->create(); !made) {
                    say_error("Failed to reopen update file: " + made.error());
                    exchange.final_error = made.error();
                    return false;
                }
                bytes = 0;
                return true;
            };
            if (head.status == 206) {
                const std::optional<std::uint64_t> start = range_start(head);
                if (start && *start == resume_at) {
                    core::log::info(kLog, "Resuming update download at byte " + std::to_string(resume_at));
                    return true;
                }
                // A part that does not continue the file cannot be appended: the file starts again,
                // taking this body only when it is the file's beginning.
                core::log::warn(kLog, "Server resumed at another byte than " + std::to_string(resume_at) +
                                          ", restarting update download");
                if (!restart()) return false;
                if (start && *start == 0) return true;
                // Example: 400 bytes are there and the server's part starts at 200. The file is
                // emptied, this exchange stops, and if an attempt is left the next request asks
                // for "bytes=0-".
                exchange.stop_reason = "the server resumed at another byte";
                return false;
            }
            // Another success status means the whole package is being sent again, so the body is
            // taken from the start and the bytes fetched earlier are dropped.
            if (head.success()) {
                core::log::info(kLog, "Server ignored Range, restarting update download");
                return restart();
            }
            core::log::error(kLog, "Resume request rejected: HTTP " + net::status_text(head.status));
            // Any other status, such as 404, ends the download at once even if attempts are left.
            exchange.final_error = "rejected";
            return false;
        };
        ended = pump(chosen, {{"Range", "bytes=" + std::to_string(resume_at) + "-"}}, exchange, file, bytes,
                     resumed_head);
        if (exchange.final_error) return failed();
        // A resume that gets no answer also ends the download; only a transfer that broke off
        // after its head earns another attempt.
        if (!exchange.head_seen) {
            core::log::error(kLog, "Resume request failed: " + ended.error().cause);
            return failed();
        }
    }

    // Catches a stream that ended without an error but delivered fewer or more bytes than the
    // first head announced.
    if (expected != 0 && bytes != expected) {
        core::log::error(kLog, "Update download truncated: got " + std::to_string(bytes) + " bytes, expected " +
                                   std::to_string(expected));
        file->remove();
        return core::fail("Update download was incomplete (" + std::to_string(bytes) + " of " +
                          std::to_string(expected) + " bytes). Please try again.");
    }
    // The file is flushed and closed before its path is handed out, so the caller does not read a
    // file that is still open for writing here.
    file->finish();
    core::log::info(kLog, "Update download complete: " + std::to_string(bytes) + " bytes");
    say("Download complete. Size: " + std::to_string(bytes) + " bytes");
    return DownloadedPackage{file->path(), chosen, bytes};
}

}  // namespace handlers::update
