/*
 * Blocks the stop signals so that they stay pending until sigwait takes one, instead of ending the
 * process.
 */
#include "kit/stop_signals.h"

#include <pthread.h>

namespace testkit {

StopSignals::StopSignals() {
    sigemptyset(&set_);
    sigaddset(&set_, SIGINT);
    sigaddset(&set_, SIGTERM);
    sigaddset(&set_, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &set_, nullptr);
}

void StopSignals::wait() const {
    int signal_number = 0;
    sigwait(&set_, &signal_number);
}

}  // namespace testkit
