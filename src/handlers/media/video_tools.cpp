// The video-tool runner (see video_tools.h).
#include "handlers/media/video_tools.h"

#include "core/process.h"
#include "core/text.h"
#include "platform/launcher.h"

namespace handlers::media {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The length of the well-formed UTF-8 sequence at the start of `text`, 0 when there is none.
size_t valid_sequence_length(std::string_view text) {
    // Tries the shortest prefix first, so a hit is exactly one character: for the bytes C3 A9
    // length 1 fails and length 2 is returned. Four bytes is the longest UTF-8 form.
    for (size_t length = 1; length <= 4 && length <= text.size(); ++length) {
        if (core::is_valid_utf8(text.substr(0, length))) return length;
    }
    return 0;
}

}  // namespace

std::string to_valid_utf8(std::string_view bytes) {
    if (core::is_valid_utf8(bytes)) return std::string(bytes);
    std::string text;
    size_t at = 0;
    while (at < bytes.size()) {
        const size_t length = valid_sequence_length(bytes.substr(at));
        if (length == 0) {
            text += kReplacement;
            // Moves on by a single byte, so that good text right after a bad byte is kept. FF FE
            // 41 becomes two replacement marks and "A".
            ++at;
        } else {
            text += bytes.substr(at, length);
            at += length;
        }
    }
    return text;
}

core::Result<void> run_video_tools(const std::string& executable, const std::filesystem::path& working_folder,
                                   const std::vector<std::string>& args) {
    core::ProcessSpec launch{.argv = {executable}, .cwd = working_folder, .stdout_file = "/dev/null"};
    // The executable's own name stays first in argv, as programs expect, and the arguments follow
    // it.
    launch.argv.insert(launch.argv.end(), args.begin(), args.end());
    const core::Result<core::ProcessOutput> ran = core::run_process(launch, std::nullopt);
    if (!ran) return core::fail("Video tools failed to start: " + platform::start_failure_reason(ran.error(), executable));
    if (ran->exit_code == 0 && ran->term_signal == 0) return {};

    const std::string err = to_valid_utf8(ran->err);
    // Without a line break find gives npos and substr keeps the whole text. A "\r\n" ending leaves
    // the "\r", which the next line drops.
    std::string first_line = err.substr(0, err.find('\n'));
    if (first_line.ends_with('\r')) first_line.pop_back();
    return core::fail("Video tools failed: " + (err.empty() ? std::string("unknown error") : first_line));
}

}  // namespace handlers::media
