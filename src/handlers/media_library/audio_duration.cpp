// Audio durations through libsndfile: frame count and sample rate of the file's stream.
#include "handlers/media_library/audio_duration.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

namespace handlers::media_library {

std::string format_audio_duration(std::uint64_t frames, std::uint32_t rate) {
    const double seconds = static_cast<double>(frames) / static_cast<double>(rate == 0 ? 44100 : rate);
    constexpr double kMax = std::numeric_limits<std::uint32_t>::max();
    const auto minutes = static_cast<std::uint64_t>(std::clamp(std::floor(seconds / 60.0), 0.0, kMax));
    const auto rest = static_cast<std::uint64_t>(std::clamp(std::floor(std::fmod(seconds, 60.0)), 0.0, kMax));
    return fmt::format("{:02}:{:02}", minutes, rest);
}

std::optional<std::string> audio_duration(const std::filesystem::path& file) {
    SF_INFO info{};
    SNDFILE* sound = sf_open(file.c_str(), SFM_READ, &info);
    if (sound == nullptr) return std::nullopt;
    sf_close(sound);
    // libsndfile states an unknown length as the largest count.
    if (info.frames < 0 || info.frames == SF_COUNT_MAX) return std::nullopt;
    return format_audio_duration(static_cast<std::uint64_t>(info.frames), static_cast<std::uint32_t>(std::max(info.samplerate, 0)));
}

}  // namespace handlers::media_library
