// A fake desktop notification service for tests: it takes the name org.freedesktop.Notifications
// on the session bus that DBUS_SESSION_BUS_ADDRESS names (a testkit::SessionBus) and records every
// Notify call, answering as a real service would.
//
//   testkit::SessionBus bus;
//   testkit::FakeNotificationService service;
//   ... post a notification ...
//   auto received = service.wait_for(1);
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace testkit {

struct ReceivedNotification {
    std::string app_name;
    std::string app_icon;
    std::string summary;
    std::string body;
    std::vector<std::string> actions;
    std::map<std::string, std::string> hints;  // each hint's value in GVariant text form
};

class FakeNotificationService {
public:
    // Connects and owns the name before it returns, announcing `capabilities` to GetCapabilities.
    // Throws std::runtime_error when it cannot.
    explicit FakeNotificationService(std::vector<std::string> capabilities = {"body"});
    ~FakeNotificationService();
    FakeNotificationService(const FakeNotificationService&) = delete;
    FakeNotificationService& operator=(const FakeNotificationService&) = delete;

    std::vector<ReceivedNotification> received() const;
    // Polls until `count` notifications arrived (or the timeout passes) and answers them.
    std::vector<ReceivedNotification> wait_for(size_t count,
                                               std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace testkit
