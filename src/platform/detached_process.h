// Programs started and left to run on their own (a sound player, the desktop's URL opener): the
// caller does not wait for them, but each one is still waited for by a reaper thread of its own,
// so no finished child lingers as a zombie.
#pragma once

#include <sys/types.h>

#include "core/process.h"
#include "core/result.h"

namespace platform {

// Starts `launch` (argument vector, no shell) with its standard streams connected to /dev/null and
// returns its process id at once. The child runs in a process group of its own, so it outlives
// the application. Errors: core::Child::spawn's ("Failed to start <argv0>: <reason>").
core::Result<pid_t> start_detached(core::ProcessSpec launch);

}  // namespace platform
