// Downloading an update package into the update folder: the first candidate URL that answers 2xx
// is streamed to disk chunk by chunk; an interrupted transfer is resumed with a Range request for
// the missing tail, up to four attempts in all.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/result.h"

namespace handlers::update {

struct DownloadedPackage {
    std::filesystem::path path;  // the package in the update folder
    std::string url;             // the candidate it came from
    std::uint64_t bytes = 0;
};

// Tries `candidates` in order and downloads the first that answers 2xx into `update_dir` under the
// last "/"-separated segment of its URL. A reply to a resume request: 206 whose Content-Range
// starts at the byte count appends; any other 2xx (or a 206 starting at byte 0) starts the file
// again; a 206 starting elsewhere empties the file and counts as an interruption; any other status
// ends the download. The errors are the texts the update's reply carries: "Could not fetch the
// update package (<last error>)", "Invalid download URL", "Failed to create update file",
// "Download failed after <n> attempts (<bytes> of <expected> bytes). Check your connection and try
// again.", "Update download was incomplete (<bytes> of <expected> bytes). Please try again."; the
// partial file is deleted on each of the last two.
core::Result<DownloadedPackage> download_package(const std::vector<std::string>& candidates,
                                                 const std::filesystem::path& update_dir);

// The last "/"-separated segment of `url`; empty when there is none (also for "." and "..").
std::string url_file_name(const std::string& url);

}  // namespace handlers::update
