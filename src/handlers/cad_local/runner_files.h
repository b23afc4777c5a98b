// The runner script and its pinned package list, carried as text and written into the local
// folder (engine/engine.py, engine/requirements.txt) afresh on every install.
#pragma once

#include <string_view>

namespace handlers::cad_local {

// The Python runner: prefetch mode downloads the weights, generate mode turns one picture into a
// GLB. Progress on standard output as "PROGRESS <percent> <message>"; a stage without a sign of
// progress for its whole budget ends the run with "STALL during <stage>" and exit code 75. The
// variable DOZEZAVIV_RUNNER_BUDGET_SCALE (tests only) scales every budget and the watchdog's wake-up.
std::string_view runner_script();

// The 22 pinned packages, one a line. "fast-simplification" is left unpinned on purpose: the list
// is fixed byte for byte.
std::string_view runner_requirements();

}  // namespace handlers::cad_local
