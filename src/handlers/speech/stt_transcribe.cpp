#include "handlers/speech/stt_transcribe.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <mutex>
#include <set>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/base64.h"
#include "core/private_files.h"
#include "core/process.h"
#include "core/unicode_case.h"
#include "core/text.h"
#include "handlers/local_servers/server_process.h"
#include "handlers/speech/stt_models.h"

namespace fs = std::filesystem;

namespace handlers::speech {
namespace {

constexpr std::string_view kFolder = "server-parakeet";
constexpr std::string_view kProgram = "parakeet-cli";
constexpr std::size_t kErrorTailChars = 600;

// The process groups of the transcriptions running now, so that quitting can end them.
struct RunningChildren {
    std::mutex mutex;
    std::set<pid_t> groups;
};

RunningChildren& running_children() {
    static RunningChildren children;
    return children;
}

// The last `count` characters of UTF-8 text.
std::string last_characters(const std::string& text, std::size_t count) {
    std::size_t start = text.size();
    std::size_t taken = 0;
    while (start > 0 && taken < count) {
        --start;
        if ((static_cast<unsigned char>(text[start]) & 0xC0) != 0x80) ++taken;
    }
    return text.substr(start);
}

// A new file of this call's own in `folder`, created exclusively with mode 0600 and never through
// a link, holding `bytes`.
core::Result<fs::path> write_recording(const fs::path& folder, const std::vector<uint8_t>& bytes) {
    static std::atomic<unsigned long> counter{0};
    for (;;) {
        const fs::path path =
            folder / ("duzive_stt_" + std::to_string(::getpid()) + "_" + std::to_string(counter++) + ".wav");
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return core::fail(core::errno_text(errno));
        }
        std::size_t written = 0;
        while (written < bytes.size()) {
            const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                const int error = errno;
                ::close(fd);
                ::unlink(path.c_str());
                return core::fail(core::errno_text(error));
            }
            written += static_cast<std::size_t>(n);
        }
        if (::close(fd) != 0) {
            const int error = errno;
            ::unlink(path.c_str());
            return core::fail(core::errno_text(error));
        }
        return path;
    }
}

struct Finished {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs the program to its end, with no time limit; its process group is listed while it runs.
core::Result<Finished> run_parakeet_cli(const fs::path& program, const std::string& model, const fs::path& wav,
                                        const fs::path& folder) {
    core::ProcessSpec spec;
    spec.argv = {program.string(), "transcribe", "--model", model, "--input", wav.string()};
    spec.env_set = local_servers::server_environment(folder);
    auto child = core::Child::spawn(spec);
    if (!child) {
        const std::string prefix = "Failed to start " + program.string() + ": ";
        const std::string& error = child.error();
        return core::fail(error.starts_with(prefix) ? error.substr(prefix.size()) : error);
    }
    // Standard input is closed: a read sees its end at once.
    child->close_stdin();
    {
        std::lock_guard lock(running_children().mutex);
        running_children().groups.insert(child->pid());
    }
    Finished finished;
    bool first = true;
    for (;;) {
        auto line = child->read_line(std::chrono::hours(1));
        if (!line) {
            if (line.error().starts_with("No output from")) continue;
            break;
        }
        if (!*line) break;
        if (!first) finished.out += '\n';
        finished.out += **line;
        first = false;
    }
    {
        std::lock_guard lock(running_children().mutex);
        running_children().groups.erase(child->pid());
    }
    std::optional<int> status;
    while (!(status = child->wait(std::chrono::hours(1)))) {
    }
    finished.status = *status;
    finished.err = child->take_stderr();
    return finished;
}

}  // namespace

std::vector<fs::path> parakeet_cli_candidates(const platform::AppHandle& app) {
    std::vector<fs::path> folders;
    if (auto data_dir = app.data_dir()) folders.push_back(*data_dir / kFolder);
    if (auto resources = app.shell().resource_dir()) folders.push_back(*resources / kFolder);
    std::error_code error;
    const fs::path exe = fs::read_symlink("/proc/self/exe", error);
    if (!error && exe.has_parent_path()) {
        folders.push_back(exe.parent_path() / kFolder);
        folders.push_back(exe.parent_path().parent_path() / "Resources" / kFolder);
    }
#ifdef DOZEZAVIV_DEV_SIDECAR_DIR
    folders.push_back(fs::path(DOZEZAVIV_DEV_SIDECAR_DIR) / kFolder);
#endif
    return folders;
}

fs::path find_parakeet_cli(const platform::AppHandle& app) {
    const std::vector<fs::path> candidates = parakeet_cli_candidates(app);
    for (const fs::path& folder : candidates) {
        std::error_code error;
        if (fs::exists(folder / kProgram, error)) return folder;
    }
    return candidates.empty() ? fs::path(kFolder) : candidates.front();
}

core::Json parakeet_stt_status(platform::AppHandle app) {
    std::error_code error;
    const bool present = fs::exists(find_parakeet_cli(app) / kProgram, error);
    const std::optional<std::string> model = resolve_stt_model_path(app);
    core::Json status = core::Json::object();
    status["ready"] = present && model.has_value();
    status["binary_present"] = present;
    status["model_path"] = model ? core::Json(*model) : core::Json();
    return status;
}

core::Result<std::string> parakeet_transcribe(std::string wavBase64, platform::AppHandle app) {
    const fs::path folder = find_parakeet_cli(app);
    const fs::path program = folder / kProgram;
    std::error_code error;
    if (!fs::exists(program, error)) {
        return core::fail("parakeet-cli missing: " + program.string() +
                          " (run scripts/fetch-parakeet-server before building)");
    }
    const std::optional<std::string> model = resolve_stt_model_path(app);
    if (!model) return core::fail("no STT model selected");
    auto audio = core::base64_decode(core::trim_white_space(wavBase64));
    if (!audio) return core::fail("invalid base64 audio: " + audio.error());
    auto temp = app.shell().temp_dir();
    if (!temp) return core::fail("temp write failed: " + temp.error());
    auto wav = write_recording(*temp, *audio);
    if (!wav) return core::fail("temp write failed: " + wav.error());
    auto finished = run_parakeet_cli(program, *model, *wav, folder);
    ::unlink(wav->c_str());
    if (!finished) return core::fail("failed to run parakeet-cli: " + finished.error());
    if (finished->status != 0) {
        return core::fail("parakeet-cli failed: " + last_characters(core::lossy_utf8(finished->err), kErrorTailChars));
    }
    return clean_transcript(finished->out);
}

std::string clean_transcript(std::string_view output) {
    std::string text = core::lossy_utf8(output);
    for (const std::string_view marker : {std::string_view("<EOU>"), std::string_view("<EOB>")}) {
        for (std::size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + 1)) {
            text.replace(at, marker.size(), " ");
        }
    }
    for (;;) {
        const std::size_t start = text.find("[EOU");
        const std::size_t end = text.find(']');
        if (start == std::string::npos || end == std::string::npos || end < start) break;
        text.replace(start, end - start + 1, " ");
    }
    std::string cleaned;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t begin = text.find_first_not_of(" \t\n\v\f\r", at);
        if (begin == std::string::npos) break;
        std::size_t end = text.find_first_of(" \t\n\v\f\r", begin);
        if (end == std::string::npos) end = text.size();
        if (!cleaned.empty()) cleaned += ' ';
        cleaned.append(text, begin, end - begin);
        at = end;
    }
    return cleaned;
}

void stop_transcriptions() {
    std::lock_guard lock(running_children().mutex);
    for (const pid_t group : running_children().groups) ::kill(-group, SIGKILL);
}

}  // namespace handlers::speech
