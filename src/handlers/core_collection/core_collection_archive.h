// Unpacking the core collection archive (a tar archive compressed with zstd) into the assets
// folder: which entries are written where, and the streaming extraction itself. Entries that could
// leave the folder (absolute paths, "..", links, devices and other special files) and operating-
// system clutter are logged and skipped; files are opened without following links, and the total
// unpacked size is capped so a small archive cannot fill the disk.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "core/runtime.h"

namespace handlers::core_collection {

enum class EntryVerdict {
    unsafe,        // "WARNING: Skipping potentially unsafe path: <path>"
    clutter_path,  // "INFO: Skipping macOS resource fork/junk file: <path>"
    clutter_name,  // "INFO: Skipping junk file: <name>"
    extract,       // written to the assets folder at `rest`
};

struct EntryPlan {
    EntryVerdict verdict = EntryVerdict::unsafe;
    std::string rest;  // the path inside the assets folder: a leading "assets" component stripped
};

// The rules for an entry path, in order: unsafe (begins with "/", a ".." component, empty once
// the leading "assets" is stripped), clutter by path ("/._", a leading "._", "/.DS_Store",
// "__MACOSX"), clutter by last component (begins "._", is ".DS_Store", holds "__MACOSX"), else
// extract.
EntryPlan plan_entry(std::string_view path);

struct ExtractOptions {
    std::filesystem::path archive;
    std::filesystem::path assets_folder;  // exists already
    std::uint64_t max_unpacked_bytes = 0;
    core::CancelToken cancel{};
    // After each file written, with the number of files so far.
    std::function<void(std::uint64_t files)> on_file{};
};

// Unpacks the archive entry by entry in archive order, 8192 bytes at a time; directories are made,
// every regular file is written (replacing a file of that name) and counted; files the archive
// does not hold stay. Answers the number of files written. Fails with the step's text: "Failed to
// open downloaded file: <cause>", "Failed to create zstd decoder: <cause>", "Failed to read tar
// entries: <cause>", "Failed to read tar entry: <cause>", "Failed to create directory <rest>:
// <cause>", "Failed to create parent directory \"<parent>\": <cause>", "Failed to create file
// <rest>: <cause>", "Failed to write file <rest>: <cause>", "Extraction stopped: the archive
// unpacks to more than <n> bytes", "Core collection download was cancelled". Files already
// written stay.
core::Result<std::uint64_t> extract_core_archive(const ExtractOptions& options);

}  // namespace handlers::core_collection
