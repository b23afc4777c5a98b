// Work to run when a runtime begins its shutdown, before it waits for running work: how a body
// that would otherwise run on until cancelled (a long-poll loop) is told to end, so the end of the
// runtime never waits for it.
#pragma once

#include <functional>

namespace core {

class Runtime;

// Runs `hook` once when `runtime.shutdown()` begins. A hook added once that shutdown has begun
// runs at once, on the calling thread.
void on_shutdown(Runtime& runtime, std::function<void()> hook);

// Runs and forgets the runtime's hooks; later hooks run at once (Runtime::shutdown calls it).
void run_shutdown_hooks(const Runtime& runtime);

// Forgets the runtime (its destructor calls it).
void forget_shutdown_hooks(const Runtime& runtime);

}  // namespace core
