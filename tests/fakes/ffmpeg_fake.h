// A fake ffmpeg for the recording tests: a shell script that answers the version and encoder
// queries (libx265 listed, its test encode passing) and, asked to record, writes a 2048-byte
// "seg_000.mp4" and its process id ("fake.pid") into the output folder, then waits for a line on
// standard input ("q") and exits 0. With FAKE_FFMPEG_STUBBORN set it ignores "q" and SIGINT and
// only a kill ends it; with FAKE_FFMPEG_FAIL set a recording writes "cannot open device" to
// standard error and exits 1 at once.
#pragma once

#include <filesystem>

namespace testkit {

// Writes the executable script `folder`/ffmpeg.
void write_fake_ffmpeg(const std::filesystem::path& folder);

}  // namespace testkit
