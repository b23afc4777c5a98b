#include "handlers/cad/exports.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <deque>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include "core/base64.h"
#include "core/json.h"
#include "core/unicode_case.h"
#include "core/uuid.h"
#include "handlers/cad/engine_sessions.h"
#include "net/address_check.h"
#include "net/http_client.h"

namespace handlers::cad {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kProductName = "Duzive 3D";

std::string replace_producer(std::string_view data) {
    std::string text = core::lossy_utf8(data);
    std::string out;
    out.reserve(text.size());
    constexpr std::string_view from = "Plintor";
    std::size_t start = 0;
    for (std::size_t found = text.find(from); found != std::string::npos; found = text.find(from, start)) {
        out.append(text, start, found - start);
        out.append(kProductName);
        start = found + from.size();
    }
    out.append(text, start);
    return out;
}

bool is_text_entry(std::string_view name) {
    return name.ends_with(".model") || name.ends_with(".xml") || name.ends_with(".rels") || name.ends_with(".txt");
}

struct ZipClose {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct SourceFree {
    void operator()(zip_source_t* source) const { zip_source_free(source); }
};

// The 3MF package rebuilt in memory with its text entries rewritten; none on any failure.
std::optional<std::string> rewrite_package(const std::string& data) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* in_source = zip_source_buffer_create(data.data(), data.size(), 0, &error);
    if (in_source == nullptr) return std::nullopt;
    std::unique_ptr<zip_t, ZipClose> in(zip_open_from_source(in_source, ZIP_RDONLY, &error));
    if (!in) {
        zip_source_free(in_source);
        zip_error_fini(&error);
        return std::nullopt;
    }
    std::unique_ptr<zip_source_t, SourceFree> out_source(zip_source_buffer_create(nullptr, 0, 0, &error));
    if (!out_source) return std::nullopt;
    zip_source_keep(out_source.get());
    std::unique_ptr<zip_t, ZipClose> out(zip_open_from_source(out_source.get(), ZIP_TRUNCATE, &error));
    if (!out) {
        zip_source_free(out_source.get());  // the reference zip_open_from_source did not take
        return std::nullopt;
    }
    std::deque<std::string> contents;  // kept alive until the archive is written
    const std::time_t now = std::time(nullptr);
    const zip_int64_t count = zip_get_num_entries(in.get(), 0);
    for (zip_int64_t index = 0; index < count; ++index) {
        const auto at = static_cast<zip_uint64_t>(index);
        zip_stat_t stat;
        if (zip_stat_index(in.get(), at, 0, &stat) != 0 || (stat.valid & ZIP_STAT_SIZE) == 0) return std::nullopt;
        const std::string name = stat.name;
        std::string content(stat.size, '\0');
        zip_file_t* entry = zip_fopen_index(in.get(), at, 0);
        if (entry == nullptr) return std::nullopt;
        const zip_int64_t read = zip_fread(entry, content.data(), content.size());
        zip_fclose(entry);
        if (read < 0 || static_cast<zip_uint64_t>(read) != stat.size) return std::nullopt;
        if (is_text_entry(name)) content = replace_producer(content);
        contents.push_back(std::move(content));
        zip_source_t* entry_source = zip_source_buffer(out.get(), contents.back().data(), contents.back().size(), 0);
        if (entry_source == nullptr) return std::nullopt;
        const zip_int64_t added = zip_file_add(out.get(), name.c_str(), entry_source, ZIP_FL_ENC_UTF_8);
        if (added < 0) {
            zip_source_free(entry_source);
            return std::nullopt;
        }
        const auto added_at = static_cast<zip_uint64_t>(added);
        if (zip_set_file_compression(out.get(), added_at, ZIP_CM_DEFLATE, 0) != 0 ||
            zip_file_set_mtime(out.get(), added_at, now, 0) != 0 ||
            zip_file_set_external_attributes(out.get(), added_at, 0, ZIP_OPSYS_UNIX,
                                             static_cast<zip_uint32_t>(S_IFREG | 0644) << 16) != 0) {
            return std::nullopt;
        }
    }
    if (zip_close(out.get()) != 0) return std::nullopt;
    out.release();  // closed: the archive is gone, its bytes are in out_source
    if (zip_source_open(out_source.get()) != 0) return std::nullopt;
    zip_stat_t stat;
    zip_stat_init(&stat);
    std::string written;
    if (zip_source_stat(out_source.get(), &stat) == 0 && (stat.valid & ZIP_STAT_SIZE) != 0) {
        written.resize(stat.size);
        const zip_int64_t read = zip_source_read(out_source.get(), written.data(), stat.size);
        zip_source_close(out_source.get());
        if (read < 0 || static_cast<zip_uint64_t>(read) != stat.size) return std::nullopt;
        return written;
    }
    zip_source_close(out_source.get());
    return std::nullopt;
}

core::Result<void> create_parent(const fs::path& path) {
    if (!path.has_parent_path()) return {};
    std::error_code error;
    fs::create_directories(path.parent_path(), error);
    if (error) return std::unexpected("Create folder failed: " + error.message());
    return {};
}

// Only regular files are read: a FIFO or a device would block the thread that reads it.
core::Result<std::string> read_regular_file(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        const int code = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
        ::close(fd);
        return std::unexpected(code == EISDIR ? std::string(std::strerror(EISDIR)) : std::string("Not a regular file"));
    }
    std::string data;
    std::array<char, 65536> buffer{};
    for (;;) {
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            const int code = errno;
            ::close(fd);
            return std::unexpected(std::string(std::strerror(code)));
        }
        if (got == 0) break;
        data.append(buffer.data(), static_cast<std::size_t>(got));
    }
    ::close(fd);
    return data;
}

core::Result<void> write_with_folder(const std::string& path, std::string_view bytes) {
    if (auto made = create_parent(path); !made) return made;
    if (auto written = replace_file(path, bytes); !written) return std::unexpected("Save failed: " + written.error());
    return {};
}

core::Result<std::string> decode_base64(std::string_view text) {
    auto bytes = core::base64_decode(text);
    if (!bytes) return std::unexpected("Bad data: " + bytes.error());
    return std::string(bytes->begin(), bytes->end());
}

struct ExportFormat {
    std::string_view requested;
    std::string_view extension;
    std::string_view engine_format;
};
constexpr std::array kFormats = {
    ExportFormat{"step", "step", "step"}, ExportFormat{"stl", "stl", "stl"},
    ExportFormat{"stla", "stl", "stla"},  ExportFormat{"3mf", "3mf", "3mf"},
    ExportFormat{"3mf-tagged", "3mf", "3mf-tagged"}, ExportFormat{"obj", "obj", "obj"},
};

bool is_regular(const fs::path& path) {
    std::error_code error;
    return fs::is_regular_file(path, error);
}

}  // namespace

std::string rewrite_export_producer(std::string_view kind, std::string data) {
    if (kind == "step" || kind == "obj") return replace_producer(data);
    if (kind == "stl") {
        if (data.starts_with("solid")) return replace_producer(data);
        if (data.size() < 80) return data;
        std::string header = std::string(kProductName) + " STL export";
        header.resize(80, ' ');
        data.replace(0, 80, header);
        return data;
    }
    if (kind == "3mf") {
        if (auto rebuilt = rewrite_package(data)) return std::move(*rebuilt);
        return data;
    }
    return data;
}

core::Result<void> replace_file(const fs::path& path, std::string_view bytes) {
    std::error_code error;
    fs::path target = path;
    // A link is followed to the file it names, so the link stays and its target gets the content.
    for (int hops = 0; hops < 40 && fs::is_symlink(target, error); ++hops) {
        const fs::path next = fs::read_symlink(target, error);
        if (error) break;
        target = next.is_absolute() ? next : target.parent_path() / next;
    }
    mode_t mode = 0;
    struct stat info {};
    if (::stat(target.c_str(), &info) == 0) {
        mode = info.st_mode & 07777;
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    std::string temp = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
    auto fail = [&](int code) -> core::Result<void> {
        ::close(fd);
        ::unlink(temp.c_str());
        return std::unexpected(std::string(std::strerror(code)));
    };
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote < 0) {
            if (errno == EINTR) continue;
            return fail(errno);
        }
        done += static_cast<std::size_t>(wrote);
    }
    if (::fchmod(fd, mode) != 0 || ::fsync(fd) != 0) return fail(errno);
    if (::close(fd) != 0) {
        const int code = errno;
        ::unlink(temp.c_str());
        return std::unexpected(std::string(std::strerror(code)));
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        const int code = errno;
        ::unlink(temp.c_str());
        return std::unexpected(std::string(std::strerror(code)));
    }
    return {};
}

core::Result<std::string> cad_export(std::string sessionId, std::string format, std::string dest) {
    const std::string lowered = core::unicode_lowercase(format);
    const ExportFormat* chosen = nullptr;
    for (const ExportFormat& entry : kFormats) {
        if (entry.requested == lowered) chosen = &entry;
    }
    if (chosen == nullptr) return std::unexpected("Unsupported export format: " + lowered);
    auto done = with_open_session(sessionId, [&](EngineSession& session) -> core::Result<core::Json> {
        const fs::path scratch = session.scratch_dir() / ("export." + std::string(chosen->extension));
        std::error_code error;
        fs::remove(scratch, error);
        auto result = session.call_tool(
            "export", {{"path", core::lossy_utf8(scratch.string())}, {"format", std::string(chosen->engine_format)}});
        if (!result) return std::unexpected(result.error());
        if (!result->ok) return std::unexpected(result->text.empty() ? std::string("Export failed") : result->text);
        if (!is_regular(scratch)) return std::unexpected(std::string("Nothing to export yet"));
        if (auto made = create_parent(dest); !made) return std::unexpected(made.error());
        auto data = read_regular_file(scratch);
        if (!data) return std::unexpected("Read export failed: " + data.error());
        const std::string rewritten = rewrite_export_producer(chosen->extension, std::move(*data));
        if (auto written = replace_file(dest, rewritten); !written) {
            return std::unexpected("Write export failed: " + written.error());
        }
        fs::remove(scratch, error);
        return core::Json(dest);
    });
    if (!done) return std::unexpected(done.error());
    return dest;
}

core::Result<std::string> cad_mesh(std::string sessionId) {
    auto done = with_open_session(sessionId, [&](EngineSession& session) -> core::Result<core::Json> {
        const fs::path scratch = session.scratch_dir() / "mesh.obj";
        std::error_code error;
        fs::remove(scratch, error);
        auto result = session.call_tool("export", {{"path", core::lossy_utf8(scratch.string())}, {"format", "obj"}});
        if (!result) return std::unexpected(result.error());
        if (!result->ok) {
            const std::string lowered = core::unicode_lowercase(result->text);
            if (lowered.find("no bod") != std::string::npos || lowered.find("nothing") != std::string::npos ||
                lowered.find("empty") != std::string::npos) {
                return core::Json("");
            }
            return std::unexpected(result->text.empty() ? std::string("Mesh export failed") : result->text);
        }
        if (!is_regular(scratch)) return core::Json("");
        auto data = read_regular_file(scratch);
        if (!data) return std::unexpected("Read mesh failed: " + data.error());
        if (core::lossy_utf8(*data) != *data) {
            return std::unexpected(std::string("Read mesh failed: stream did not contain valid UTF-8"));
        }
        return core::Json(std::move(*data));
    });
    if (!done) return std::unexpected(done.error());
    return done->get<std::string>();
}

core::Result<std::string> cad_read_text(std::string path) {
    auto data = read_regular_file(path);
    if (!data) return std::unexpected("Open failed: " + data.error());
    if (core::lossy_utf8(*data) != *data) return std::unexpected(std::string("Open failed: stream did not contain valid UTF-8"));
    return std::move(*data);
}

core::Result<void> cad_write_text(std::string path, std::string text) { return write_with_folder(path, text); }

core::Result<std::string> cad_read_bytes(std::string path) {
    auto data = read_regular_file(path);
    if (!data) return std::unexpected("Open failed: " + data.error());
    return core::base64_encode(*data);
}

core::Result<void> cad_write_bytes(std::string path, std::string base64) {
    auto bytes = decode_base64(base64);
    if (!bytes) return std::unexpected(bytes.error());
    return write_with_folder(path, *bytes);
}

core::Result<void> cad_write_export(std::string path, std::string ext, std::string base64) {
    auto bytes = decode_base64(base64);
    if (!bytes) return std::unexpected(bytes.error());
    std::string kind(ext.substr(std::min(ext.find_first_not_of('.'), ext.size())));
    for (char& c : kind) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return write_with_folder(path, rewrite_export_producer(kind, std::move(*bytes)));
}

core::Result<std::string> cad_fetch_model(std::string url, std::string fileName, platform::AppHandle app) {
    if (!url.starts_with("https://")) return std::unexpected(std::string("Only https downloads are allowed"));
    const auto data = app.data_dir();
    if (!data) return std::unexpected(std::string("No app data folder"));
    const fs::path folder = *data / "3d" / "generated";
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) return std::unexpected("Create folder failed: " + error.message());
    std::string name;
    for (const char c : fileName) {
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '.' || c == '_';
        if (keep) {
            name += c;
        } else if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
            name += '_';  // one "_" per character, a multi-byte one included
        }
    }
    if (name.empty()) name = "model.glb";
    std::string id = core::uuid_v4();
    std::erase(id, '-');
    const fs::path target = folder / (id + "-" + name);

    net::Request request;
    request.url = url;
    request.follow_redirects = true;
    request.https_only = true;
    request.timeouts.total = std::chrono::seconds(300);
    request.ca_file = CadSettings::from_environment().model_ca_file;
    request.address_check = net::outside_address_check();
    net::DownloadOptions options;
    options.destination = target;
    options.remove_part_on_failure = true;
    const auto done = net::download(request, options);
    if (!done) {
        if (done.error().kind == net::FailureKind::file) return std::unexpected("Save failed: " + done.error().cause);
        return std::unexpected("Download failed: " + done.error().cause);
    }
    return core::lossy_utf8(target.string());
}

}  // namespace handlers::cad
