// The length of an audio file as the media library shows it, through libsndfile (WAV, MP3, Ogg
// Opus and the other formats it reads).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace handlers::media_library {

// MM:SS of frames at `rate` (44100 when 0): minutes and seconds each at least two digits, minutes
// not limited to 59 ("03:07", "125:00").
std::string format_audio_duration(std::uint64_t frames, std::uint32_t rate);

// The file's length as MM:SS; nothing when it cannot be opened or decoded or states no length.
std::optional<std::string> audio_duration(const std::filesystem::path& file);

}  // namespace handlers::media_library
