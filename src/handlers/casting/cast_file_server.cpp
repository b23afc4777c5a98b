// The casting file server on the server core (net/server_core.h).
#include "handlers/casting/cast_file_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "core/crypto.h"
#include "core/text.h"
#include "handlers/casting/byte_range.h"
#include "net/server_core.h"

namespace handlers::casting {
namespace {

namespace fs = std::filesystem;

// A renderer that pauses playback stops reading; give it time before the connection is dropped.
constexpr std::chrono::seconds kWriteTimeout{120};
constexpr std::string_view kDlnaFeatures = "DLNA.ORG_OP=01;DLNA.ORG_CI=0;DLNA.ORG_FLAGS=01700000000000000000000000000000";

constexpr std::array<std::pair<std::string_view, std::string_view>, 20> kContentTypes = {{
    {".mp4", "video/mp4"},        {".m4v", "video/mp4"},       {".mov", "video/quicktime"},
    {".mkv", "video/x-matroska"}, {".webm", "video/webm"},     {".avi", "video/x-msvideo"},
    {".mpg", "video/mpeg"},       {".mpeg", "video/mpeg"},     {".ts", "video/mp2t"},
    {".mp3", "audio/mpeg"},       {".m4a", "audio/mp4"},       {".aac", "audio/aac"},
    {".wav", "audio/wav"},        {".flac", "audio/flac"},     {".ogg", "audio/ogg"},
    {".jpg", "image/jpeg"},       {".jpeg", "image/jpeg"},     {".png", "image/png"},
    {".gif", "image/gif"},        {".webp", "image/webp"},
}};

std::string random_folder() {
    const core::Bytes bytes = core::random_bytes(16);
    std::string out;
    for (const auto byte : bytes) out += fmt::format("{:02x}", static_cast<unsigned>(byte));
    return out;
}

// An open file a download reads from; closed when the download ends.
class OpenFile {
public:
    explicit OpenFile(int fd) : fd_(fd) {}
    ~OpenFile() { ::close(fd_); }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

// What the server hands out at the moment.
struct Served {
    fs::path path;
    std::string url_path;  // "/<folder>/<name>", decoded
};

// The file being served, shared by the server's handler and the state.
class ServedSlot {
public:
    std::optional<Served> get() const {
        const std::lock_guard lock(mutex_);
        return served_;
    }
    void set(Served served) {
        const std::lock_guard lock(mutex_);
        served_ = std::move(served);
    }

private:
    mutable std::mutex mutex_;
    std::optional<Served> served_;
};

// Answers one request: the served file (whole, a range, or 416), or 404 for any other path or
// method.
net::ServerReply answer(const ServedSlot& slot, const net::ServerRequest& request) {
    net::ServerReply response;
    response.status = 404;
    const std::optional<Served> now = slot.get();
    if ((request.method != "GET" && request.method != "HEAD") || !now || request.path != now->url_path) {
        return response;
    }
    const int fd = ::open(now->path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return response;
    auto file = std::make_shared<OpenFile>(fd);
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return response;
    // A range that runs past the end is cut at the end (resolve_byte_range), so the length
    // announced is the length sent and the renderer never waits for bytes that do not come.
    const auto size = static_cast<std::uint64_t>(info.st_size);
    const ByteRange range = resolve_byte_range(request.header("Range"), size);
    response.status = 200;
    response.set_header("Accept-Ranges", "bytes");
    response.set_header("transferMode.dlna.org", "Streaming");
    // Some televisions ask for the DLNA features of the stream before they play it: seeking by
    // byte range, not converted.
    if (request.header("getcontentFeatures.dlna.org") == "1") {
        response.set_header("contentFeatures.dlna.org", std::string(kDlnaFeatures));
    }
    if (range.kind == ByteRange::Kind::unsatisfiable) {
        response.status = 416;
        response.set_header("Content-Range", fmt::format("bytes */{}", size));
        return response;
    }
    std::uint64_t first = 0;
    std::uint64_t length = size;
    if (range.kind == ByteRange::Kind::part) {
        first = range.first;
        length = range.last - range.first + 1;
        response.status = 206;
        response.set_header("Content-Range", fmt::format("bytes {}-{}/{}", range.first, range.last, size));
    }
    response.set_header("Content-Type", media_content_type(now->path));
    response.length = length;
    response.source = [file, first](std::uint64_t offset, char* out, std::size_t room) {
        return ::pread(file->fd(), out, room, static_cast<off_t>(first + offset));
    };
    return response;
}

}  // namespace

struct CastFileServer::Impl {
    std::mutex lifecycle;  // starting, moving and stopping the server
    std::shared_ptr<ServedSlot> slot = std::make_shared<ServedSlot>();
    std::unique_ptr<net::Server> server;
    std::string host;
    int wanted_port = -1;
    int bound_port = 0;

    // Releases the port and cuts the downloads still running (a renderer that paused), so this
    // does not wait for them.
    void stop() {
        if (server) server->stop();
        server.reset();
        bound_port = 0;
    }

    core::Result<void> listen(const std::string& on_host, int port) {
        if (server && on_host == host && port == wanted_port) return {};
        stop();
        net::ServerSettings settings;
        settings.host = on_host;
        settings.port = port;
        settings.limits.idle_timeout = kWriteTimeout;
        settings.limits.body_limit = 0;  // renderers only read
        settings.name = "cast-files";
        net::HttpHandlers handlers;
        handlers.handle = [slot = slot](net::ServerRequest& request) { return answer(*slot, request); };
        auto started = net::Server::start_http(settings, std::move(handlers));
        if (!started) return std::unexpected(fmt::format("Failed to stream: cannot listen on {}:{}", on_host, port));
        server = std::move(*started);
        host = on_host;
        wanted_port = port;
        bound_port = server->port();
        return {};
    }
};

core::Result<CastFile> prepare_cast_file(const std::string& file_path, const std::string& host, int port) {
    std::error_code error;
    const fs::path path = fs::absolute(fs::path(file_path), error);
    if (file_path.empty() || error || !fs::exists(path, error)) {
        return std::unexpected(fmt::format("File '{}' does not exist", file_path));
    }
    if (!fs::is_regular_file(path, error)) return std::unexpected(fmt::format("File '{}' is not a regular file", file_path));
    in_addr parsed{};
    if (inet_pton(AF_INET, host.c_str(), &parsed) != 1) {
        return std::unexpected(fmt::format("Failed to parse host address '{}'", host));
    }
    return CastFile{path, host, port};
}

CastFileServer::CastFileServer() : impl_(std::make_unique<Impl>()) {}

CastFileServer::~CastFileServer() {
    const std::lock_guard lock(impl_->lifecycle);
    impl_->stop();
}

core::Result<std::string> CastFileServer::serve(const CastFile& file) {
    const std::lock_guard lock(impl_->lifecycle);
    if (core::Result<void> listening = impl_->listen(file.host, file.port); !listening) return std::unexpected(listening.error());
    const std::string folder = random_folder();
    const std::string name = file.path.filename().string();
    impl_->slot->set(Served{file.path, "/" + folder + "/" + name});
    return fmt::format("http://{}:{}/{}/{}", file.host, impl_->bound_port, folder, core::percent_encode(name));
}

int CastFileServer::port() const {
    const std::lock_guard lock(impl_->lifecycle);
    return impl_->bound_port;
}

std::shared_ptr<CastFileServer> cast_file_server(platform::AppHandle app) {
    return app.states().get_or_emplace<CastFileServer>();
}

std::string media_content_type(const fs::path& path) {
    std::string extension = path.extension().string();
    std::ranges::transform(extension, extension.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const auto& [known, type] : kContentTypes) {
        if (extension == known) return std::string(type);
    }
    return "application/octet-stream";
}

}  // namespace handlers::casting
