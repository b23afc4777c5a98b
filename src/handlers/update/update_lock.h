// The process-wide update lock: one update run at a time, since a run empties the update folder
// and writes the package there. Every road that downloads or installs an update holds it for the
// whole run; a second caller waits.
#pragma once

#include <mutex>

namespace handlers::update {

std::mutex& update_lock();

}  // namespace handlers::update
