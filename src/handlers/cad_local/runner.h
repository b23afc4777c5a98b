// The runner process of local photo-to-3D: started with its output read as progress, its failure
// turned into a short text, and killable from another thread.
//
// run_with_progress reads standard output on the calling thread and standard error on a plain
// thread of its own at once, so the runner never blocks on a full pipe. Standard output lines
// "PROGRESS <p> <message>" become progress start + trunc(p/100 × (100 − start)); standard error
// segments (ended by "\n" or "\r", so each bar redraw is one) of the shape model's "Diffusion
// Sampling" and "Volume Decoding" bars become "Building the shape (x%)" / "Filling in the surface
// (x%)"; other segments are kept for the failure text (its last 8 meaningful lines, without
// "it/s]" bar lines).
//
// One runner at a time sits in the process-wide slot as a pidfd; cancel_runner kills exactly it.
// A cancelled run answers "Cancelled" and its process is still reaped.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/process.h"

namespace handlers::cad_local {

struct RunOutcome {
    bool exited_normally = false;  // the process exited rather than being ended by a signal
    int exit_code = 0;             // 0 when a signal ended it
    std::optional<std::string> error;  // none exactly when the wait status was 0
};

using ProgressSink = std::function<void(std::uint32_t percent, const std::string& message)>;

// Runs `command` (its argv, env_set and cwd are used; stdin is empty) to its end. Errors in the
// outcome: label + " could not start: <cause>", "Cancelled", label + " failed" or label +
// " failed:\n" + tail, or the system's text when waiting fails.
RunOutcome run_with_progress(const core::ProcessSpec& command, std::uint32_t start, std::string_view label,
                             const ProgressSink& progress);

// Kills the runner in the slot, if any, without waiting for it.
void cancel_runner();

// Reads a runner's standard error from `fd` to its end (closing it), sending the shape model's
// bar redraws as progress mapped onto start..end; answers the other segments, trimmed, one a line.
std::string read_runner_stderr(int fd, std::uint32_t start, std::uint32_t end, const ProgressSink& progress);

// A standard-output line of the runner as progress, when it is one ("PROGRESS " + number + " " +
// message); the number is capped at 100 and mapped onto start..100.
std::optional<std::pair<std::uint32_t, std::string>> parse_progress_line(std::string_view line, std::uint32_t start);

// The last 8 lines of `collected` that are not blank and hold no "it/s]", in order, joined by "\n".
std::string failure_tail(std::string_view collected);

}  // namespace handlers::cad_local
