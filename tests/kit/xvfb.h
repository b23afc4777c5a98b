// A private desktop for tests that show windows: an X server (Xvfb) on a free display, and a
// private D-Bus session bus. Each sets its environment variable (DISPLAY,
// DBUS_SESSION_BUS_ADDRESS) while it lives and ends its server when it goes.
//
//   testkit::Xvfb xvfb;  // DISPLAY=:<n> from here on
#pragma once

#include <optional>
#include <string>

#include <sys/types.h>

#include "kit/scoped_env.h"

namespace testkit {

class Xvfb {
public:
    // Starts `Xvfb -displayfd <fd> -screen 0 <screen> -nolisten tcp` and waits (at most 30 s) until
    // it names its display. Throws std::runtime_error when it cannot start.
    explicit Xvfb(const std::string& screen = "1920x1080x24");
    ~Xvfb();
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;

    const std::string& display() const { return display_; }  // ":<n>"

private:
    pid_t pid_ = -1;
    std::string display_;
    std::optional<ScopedEnv> env_;
};

class SessionBus {
public:
    // Starts `dbus-daemon --session` on a fresh socket and waits (at most 30 s) for its address.
    // Throws std::runtime_error when it cannot start.
    SessionBus();
    ~SessionBus();
    SessionBus(const SessionBus&) = delete;
    SessionBus& operator=(const SessionBus&) = delete;

    const std::string& address() const { return address_; }

private:
    pid_t pid_ = -1;
    std::string address_;
    std::optional<ScopedEnv> env_;
};

}  // namespace testkit
