// For the fake programs that serve until they are stopped: SIGINT, SIGTERM and SIGHUP are blocked
// from construction on, in the calling thread and every thread it starts later (they inherit the
// blocked set), so that only `wait` takes them. Construct it before starting any server.
#pragma once

#include <signal.h>

namespace testkit {

class StopSignals {
public:
    StopSignals();
    // Returns once one of the three signals arrives.
    void wait() const;

private:
    sigset_t set_{};
};

}  // namespace testkit
