// Rendering a composition through npx and the renderer package, one process group per export.
#include "handlers/video_export/alpha_video.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <system_error>

#include "core/atomic_file.h"
#include "core/process.h"
#include "core/settings.h"
#include "core/text.h"
#include "core/unicode_case.h"

namespace handlers::video_export {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Turns HTML into a video by writing it as index.html in a fresh temporary folder, running a Node
// package on it through npx, and checking that the output path holds a new file. The folder is
// deleted once the run ends, whether it worked or not. Running process groups sit in one registry
// behind a mutex, shared by the exporting threads and the call that stops them at quit. Failures
// come back as text ready to show, and a failed run is summed up by one line picked from its
// standard error.
constexpr std::size_t kErrorLineCharacters = 300;
// Standard error kept for the error line; a renderer may write far more.
constexpr std::size_t kKeptErrorBytes = std::size_t{4} << 20;

// The renderers running now, by process group, so quitting can stop them. Reaping a child and
// forgetting it happen under the same lock as the stop, so a stop never signals a reused id.
struct RenderProcesses {
    std::mutex mutex;
    std::set<pid_t> groups;
    // Set once and not cleared again here: from then on run_renderer refuses to spawn.
    bool stopping = false;
};

std::shared_ptr<RenderProcesses> render_processes(platform::AppHandle app) {
    return app.shell().states().get_or_emplace<RenderProcesses>();
}

bool is_executable_file(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Empty pieces are kept: "a::b" gives "a", "", "b", and an empty text gives one empty piece. At
// the last piece colon is npos, and substr cuts the oversized length to what is left.
std::vector<std::string> split_colon(std::string_view text) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const auto colon = text.find(':', start);
        parts.emplace_back(text.substr(start, colon - start));
        if (colon == std::string_view::npos) return parts;
        start = colon + 1;
    }
}

// Removes the folder `name` in `parent_fd` with everything in it, never following a link: links
// are removed as the entries they are.
void remove_tree_at(int parent_fd, const char* name) {
    // Plain unlink removes files and links but fails on a directory, so only what is left goes on
    // to be opened. O_NOFOLLOW covers an entry swapped for a link in between. Errors are dropped
    // throughout: an entry that can't be removed leaves its parent folders in place too.
    if (::unlinkat(parent_fd, name, 0) == 0) return;
    const int fd = ::openat(parent_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        ::close(fd);
        return;
    }
    // Names are copied out before anything is deleted, because readdir may reuse its entry and
    // removing entries during a scan can disturb it.
    std::vector<std::string> entries;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view entry_name = entry->d_name;
        if (entry_name != "." && entry_name != "..") entries.emplace_back(entry_name);
    }
    for (const std::string& entry : entries) remove_tree_at(::dirfd(dir), entry.c_str());
    ::closedir(dir);
    ::unlinkat(parent_fd, name, AT_REMOVEDIR);
}

void remove_tree(const fs::path& folder) { remove_tree_at(AT_FDCWD, folder.c_str()); }

// What identifies the file at a path, to tell a new video from one that was there before.
struct FileMark {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec mtime{};
    bool operator==(const FileMark& other) const {
        return device == other.device && inode == other.inode && size == other.size &&
               mtime.tv_sec == other.mtime.tv_sec && mtime.tv_nsec == other.mtime.tv_nsec;
    }
};

// Empty when stat fails, which includes a missing file. A link is followed, so the mark describes
// its target.
std::optional<FileMark> mark_of(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    return FileMark{info.st_dev, info.st_ino, info.st_size, info.st_mtim};
}

core::Result<fs::path> make_render_folder() {
    std::error_code ec;
    const fs::path temp = fs::temp_directory_path(ec);
    if (ec) return core::fail(ec.message());
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const long long ms = std::max<long long>(0, std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
    // mkdtemp writes the final name over the six X's in place, so the pattern has to be a mutable
    // string. It creates the folder for this user alone, and two exports in the same millisecond
    // still get different names.
    std::string pattern = (temp / ("alpha-render-" + std::to_string(ms) + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) return core::fail(std::strerror(errno));
    return fs::path(pattern);
}

struct RenderOutcome {
    int status = -1;
    std::string standard_error;
};

// Appends only up to the cap and drops the rest. The cut may fall inside a UTF-8 character, which
// renderer_error_line tolerates by decoding lossily.
void keep_error(std::string& kept, const std::string& more) {
    if (kept.size() < kKeptErrorBytes) kept.append(more, 0, kKeptErrorBytes - kept.size());
}

// Runs the renderer to its end: stdout is read and dropped, stderr kept.
core::Result<RenderOutcome> run_renderer(RenderProcesses& running, const core::ProcessSpec& spec) {
    core::Result<core::Child> spawned = core::fail("");
    {
        // Spawning and registering share one lock hold. A stop therefore comes either before, and
        // nothing is spawned, or after, and finds the group in the set.
        std::lock_guard lock(running.mutex);
        if (running.stopping) return core::fail("the application is quitting");
        spawned = core::Child::spawn(spec);
        if (!spawned) return core::fail(spawned.error());
        running.groups.insert(spawned->pid());
    }
    core::Child& child = *spawned;
    // A renderer that tries to prompt reads end of input instead of waiting for an answer.
    child.close_stdin();
    RenderOutcome outcome;
    // Both pipes have to be drained while the child runs, or it would block once one filled up. An
    // empty outer value only means no line came this time, so the loop goes on.
    for (;;) {
        auto line = child.read_line(200ms);
        keep_error(outcome.standard_error, child.take_stderr());
        if (line && !*line) break;  // its output has ended
    }
    // Output can end before the process does, so the exit is awaited separately. Waiting in 100 ms
    // slices releases the lock between tries, letting other exports and the stop get in.
    for (;;) {
        std::optional<int> status;
        {
            std::lock_guard lock(running.mutex);
            status = child.wait(100ms);
            if (status) running.groups.erase(child.pid());
        }
        keep_error(outcome.standard_error, child.take_stderr());
        if (status) {
            outcome.status = *status;
            return outcome;
        }
    }
}

}  // namespace

VideoExportSettings VideoExportSettings::from_environment() {
    VideoExportSettings settings;
    settings.version = core::settings::text("DOZEZAVIV_HYPERFRAMES_VERSION", settings.version);
    settings.npx_override = core::settings::text("HYPERFRAMES_NPX");
    settings.path = core::settings::text("PATH");
    settings.home = core::settings::text("HOME");
    return settings;
}

// Order decides which npx wins: PATH first, then the nvm versions, then the fixed folders. The
// same string becomes the child's PATH, so programs npx starts are looked up in the same places.
std::string renderer_search_path(const VideoExportSettings& settings) {
    std::vector<std::string> parts;
    if (settings.path) parts.push_back(*settings.path);
    if (settings.home) {
        std::vector<std::string> versions;
        std::error_code ec;
        // A missing nvm folder sets ec and simply adds nothing.
        for (fs::directory_iterator it(fs::path(*settings.home) / ".nvm/versions/node", ec), end; !ec && it != end;
             it.increment(ec)) {
            versions.push_back(it->path().string() + "/bin");
        }
        std::sort(versions.begin(), versions.end(), std::greater<>());
        parts.insert(parts.end(), versions.begin(), versions.end());
    }
    parts.insert(parts.end(), settings.fixed_folders.begin(), settings.fixed_folders.end());
    std::string joined;
    for (const std::string& part : parts) {
        if (!joined.empty()) joined += ':';
        joined += part;
    }
    return joined;
}

std::optional<std::string> find_npx(const VideoExportSettings& settings) {
    // An override that isn't an executable file is passed over silently and the search goes on.
    if (settings.npx_override && is_executable_file(*settings.npx_override)) return settings.npx_override;
    for (const std::string& part : split_colon(renderer_search_path(settings))) {
        // An empty PATH entry traditionally means the current directory; here it is ignored.
        if (part.empty()) continue;
        const std::string candidate = (fs::path(part) / "npx").string();
        if (is_executable_file(candidate)) return candidate;
    }
    return std::nullopt;
}

// Picks the first line that is neither blank nor contains "npm warn", trimmed and shortened. "npm
// warn old\n\n Error: x" gives "Error: x"; if no line qualifies, a fixed sentence is returned.
std::string renderer_error_line(std::string_view standard_error) {
    const std::string text = core::lossy_utf8(standard_error);
    std::string_view rest = text;
    for (;;) {
        const auto newline = rest.find('\n');
        const std::string_view line = core::trim_white_space(rest.substr(0, newline));
        if (!line.empty() && line.find("npm warn") == std::string_view::npos) {
            return std::string(core::first_characters(line, kErrorLineCharacters));
        }
        if (newline == std::string_view::npos) return "the renderer exited with an error";
        rest.remove_prefix(newline + 1);
    }
}

// Out-of-range rates are replaced, not clamped: 60 stays 60, while 0, 61 and an absent value all
// give 30.
std::uint32_t render_fps(std::optional<std::uint32_t> fps) { return fps && *fps >= 1 && *fps <= 60 ? *fps : 30; }

// Blocks until the renderer has exited, and returns out_path unchanged on success.
core::Result<std::string> alpha_export_video(platform::AppHandle app, const std::string& html,
                                             const std::string& out_path, std::optional<std::uint32_t> fps) {
    if (core::trim_white_space(html).empty()) return core::fail("The composition is empty.");
    const VideoExportSettings settings = VideoExportSettings::from_environment();
    const std::optional<std::string> npx = find_npx(settings);
    if (!npx) {
        return core::fail("Node.js was not found on this computer. Install Node 18 or newer (nodejs.org), then try again.");
    }
    auto folder = make_render_folder();
    if (!folder) return core::fail("Could not create the render folder: " + folder.error());
    if (auto written = core::write_file_atomic(*folder / "index.html", html); !written) {
        remove_tree(*folder);
        return core::fail("Could not write the composition: " + written.error());
    }

    // Has to be taken before the render, since an older video may already be at this path.
    const std::optional<FileMark> before = mark_of(out_path);
    const core::ProcessSpec spec{
        .argv = {*npx, "--yes", settings.package + "@" + settings.version, "render", folder->string(), "-o", out_path,
                 "--fps", std::to_string(render_fps(fps)), "--quiet"},
        .cwd = *folder,
        .env_set = {{"PATH", renderer_search_path(settings)}, {"CI", "1"}},
    };
    auto outcome = run_renderer(*render_processes(app), spec);
    // Comes before the outcome is looked at, so every result below leaves the folder cleanup done.
    remove_tree(*folder);
    if (!outcome) return core::fail("Could not start the renderer: " + outcome.error());
    if (outcome->status != 0) return core::fail("Render failed: " + renderer_error_line(outcome->standard_error));

    const std::optional<FileMark> after = mark_of(out_path);
    // Exit status 0 alone is not enough: the file must exist and, if one was there before, differ
    // in device, inode, size or modification time.
    if (!after || (before && *before == *after)) return core::fail("The renderer finished without writing a video file.");
    return out_path;
}

void stop_video_renders(platform::AppHandle app) {
    const auto running = render_processes(app);
    std::lock_guard lock(running->mutex);
    running->stopping = true;
    // A negative id signals the whole process group, reaching the processes npx started as well.
    // Nothing is awaited or erased here; each run_renderer reaps its own child and removes the
    // entry.
    for (const pid_t group : running->groups) ::kill(-group, SIGTERM);
}

}  // namespace handlers::video_export
