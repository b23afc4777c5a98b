/*
 * Decodes a recording sent as base64, then either saves it unchanged or runs ffmpeg over it in a
 * throwaway folder. The command looks for ffmpeg and hands the outcome to render_recording, which
 * does the rest. With ffmpeg the data goes from the raw file to out.mp4 and from there to out.gif,
 * each copied beside the target once made. A failure up to the MP4 ends the command, while a
 * failed GIF only leaves its answer null.
 */
#include "handlers/cad/recording.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include <stdlib.h>

#include "core/base64.h"
#include "core/unicode_case.h"
#include "handlers/cad/exports.h"
#include "handlers/media/find_ffmpeg.h"
#include "handlers/media/video_tools.h"

namespace handlers::cad {
namespace fs = std::filesystem;

namespace {

// A single run makes both palette and picture: frames are cut to 10 a second and scaled to 800
// pixels wide, the height following, then split so that one copy yields a palette of 96 colours
// and the other is drawn with it.
constexpr std::string_view kGifFilter =
    "fps=10,scale=800:-1:flags=lanczos,split[a][b];[a]palettegen=max_colors=96:stats_mode=diff[p];[b][p]paletteuse="
    "dither=bayer:bayer_scale=5:diff_mode=rectangle";

fs::path with_extension(const fs::path& path, std::string_view extension) {
    fs::path out = path;
    out.replace_extension(extension);
    return out;
}

// Removes the work folder whatever way the command ends.
struct WorkFolder {
    fs::path path;
    ~WorkFolder() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code error;
        fs::remove_all(path, error);
    }
};

core::Result<void> write_temp(const fs::path& path, std::string_view bytes) {
    if (auto written = replace_file(path, bytes); !written) return std::unexpected("Temp write failed: " + written.error());
    return {};
}

core::Result<void> copy_out(const fs::path& from, const fs::path& to) {
    std::error_code error;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, error);
    if (error) return std::unexpected("Save failed: " + error.message());
    return {};
}

}  // namespace

core::Result<core::Json> render_recording(const std::optional<fs::path>& ffmpeg, const std::string& path,
                                          const std::string& ext, const std::string& base64,
                                          const std::optional<std::string>& captionsAss, bool gif) {
    auto decoded = core::base64_decode(base64);
    if (!decoded) return std::unexpected("Bad data: " + decoded.error());
    const std::string bytes(decoded->begin(), decoded->end());
    // Leading dots go and the case is folded, so ".WebM" gives "webm". For an empty or all-dots
    // ext the search returns npos, which min turns into the size; kind is then empty and the
    // container falls to "mp4".
    std::string kind(ext.substr(std::min(ext.find_first_not_of('.'), ext.size())));
    for (char& c : kind) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    const std::string container = kind == "webm" ? "webm" : "mp4";
    const fs::path target(path);
    if (target.has_parent_path()) {
        std::error_code error;
        fs::create_directories(target.parent_path(), error);
        if (error) return std::unexpected("Create folder failed: " + error.message());
    }

    core::Json answer = core::Json::object();
    if (!ffmpeg) {
        // Captions and GIF need ffmpeg, so both are passed over here. The saved name follows the
        // container: "clip.mp4" sent with ext "webm" is written as "clip.webm", and the answer
        // carries that name.
        const fs::path saved = with_extension(target, container);
        if (auto written = replace_file(saved, bytes); !written) return std::unexpected("Save failed: " + written.error());
        answer["video"] = core::lossy_utf8(saved.string());
        answer["gif"] = nullptr;
        answer["captioned"] = false;
        return answer;
    }

    // A private folder of a name nobody can guess beforehand in the shared temporary folder.
    std::error_code error;
    fs::path temp_root = fs::temp_directory_path(error);
    if (error) return std::unexpected("Temp folder failed: " + error.message());
    std::string pattern = (temp_root / "duzive-recording-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return std::unexpected("Temp folder failed: " + std::string(std::strerror(errno)));
    // mkdtemp has by now replaced the X's in pattern with the real name, so the guard must be
    // built after the call.
    const WorkFolder work{pattern};

    const std::string raw = "raw." + container;
    if (auto written = write_temp(work.path / raw, bytes); !written) return std::unexpected(written.error());
    bool captioned = false;
    if (captionsAss) {
        const auto first = captionsAss->find_first_not_of(" \t\r\n\f\v");
        // Captions of white space alone count as none, and captioned stays false.
        if (first != std::string::npos) {
            if (auto written = write_temp(work.path / "captions.ass", *captionsAss); !written) {
                return std::unexpected(written.error());
            }
            captioned = true;
        }
    }
    std::vector<std::string> mp4_args = {"-hide_banner", "-loglevel", "error", "-y", "-i", raw};
    if (captioned) mp4_args.insert(mp4_args.end(), {"-vf", "ass=captions.ass"});
    // The sound is dropped (-an), yuv420p suits common players, and faststart puts the index at
    // the front so playback can begin before the whole file has arrived.
    mp4_args.insert(mp4_args.end(), {"-c:v", "libx264", "-preset", "medium", "-crf", "20", "-pix_fmt", "yuv420p",
                                     "-movflags", "+faststart", "-an", "out.mp4"});
    const std::string program = ffmpeg->string();
    if (auto ran = media::run_video_tools(program, work.path, mp4_args); !ran) return std::unexpected(ran.error());
    const fs::path video = with_extension(target, "mp4");
    if (auto copied = copy_out(work.path / "out.mp4", video); !copied) return std::unexpected(copied.error());

    core::Json gif_path = nullptr;
    if (gif) {
        const std::vector<std::string> gif_args = {"-hide_banner", "-loglevel", "error", "-y", "-i", "out.mp4",
                                                   "-vf", std::string(kGifFilter), "out.gif"};
        const fs::path gif_target = with_extension(target, "gif");
        // The GIF is drawn from out.mp4, so it shows the burnt-in captions too.
        if (media::run_video_tools(program, work.path, gif_args) && copy_out(work.path / "out.gif", gif_target)) {
            gif_path = core::lossy_utf8(gif_target.string());
        }
    }
    answer["video"] = core::lossy_utf8(video.string());
    answer["gif"] = std::move(gif_path);
    answer["captioned"] = captioned;
    return answer;
}

core::Result<core::Json> cad_render_recording(std::string path, std::string ext, std::string base64,
                                              std::optional<std::string> captionsAss, bool gif) {
    std::optional<fs::path> ffmpeg;
    if (auto found = media::find_ffmpeg()) ffmpeg = found->path;
    return render_recording(ffmpeg, path, ext, base64, captionsAss, gif);
}

}  // namespace handlers::cad
