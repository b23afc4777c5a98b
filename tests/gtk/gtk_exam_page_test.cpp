// The exam modules in the real main page under Xvfb: the page's notification poller asks the fake
// exam backend (allowed by the policy built from the backend's origin) and adds the teacher's
// pending submission through the native command; backend text that looks like markup reaches the
// page as text.
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/json.h"
#include "fakes/exam_backend_fake.h"
#include "platform/command_message.h"
#include "platform/gtk/gtk_shell.h"
#include "gtk_test_support.h"

namespace {

using gtktest::page_value;
using gtktest::page_value_becomes;
using gtktest::page_window;
using gtktest::pump_until;

// Built before the shell, so the shell can be told the backend's address.
struct BackendFirst {
    testkit::FakeExamBackend backend_;
};

platform::GtkShellOptions options_for(const std::string& backend_url) {
    platform::GtkShellOptions options = gtktest::app_options();
    options.backend_url = backend_url;
    return options;
}

class GtkExamPageTest : public BackendFirst, public gtktest::ShellTest {
protected:
    GtkExamPageTest() : ShellTest(options_for(backend_.base_url())) {}

    // The few commands the exam modules call, answered as a signed-in teacher's app would.
    void answer_commands() {
        shell_.set_command_handler([this](platform::CommandMessage message, platform::Reply reply) {
            const std::lock_guard lock(mutex_);
            if (message.name == "get_system_config") {
                reply.resolve(core::Json{{"license_key", "GTK-KEY"}});
            } else if (message.name == "get_user_profile_secure") {
                reply.resolve(core::Json(core::Json{{"success", true}, {"data", {{"email", "t@school.test"}, {"user_type", "institution_faculty"}}}}.dump()));
            } else if (message.name == "add_exam_notification") {
                added_.push_back(message.args);
                reply.resolve(core::Json{{"success", true}, {"message", "Notification added successfully"}, {"data", {{"id", "n1"}}}});
            } else if (message.name == "get_exam_notifications") {
                reply.resolve(core::Json::array());
            } else if (message.name == "get_app_data_dir") {
                reply.resolve("/data");
            } else {
                reply.reject("command " + message.name + " not found");
            }
        });
    }

    std::size_t added_count() {
        const std::lock_guard lock(mutex_);
        return added_.size();
    }

    std::mutex mutex_;
    std::vector<core::Json> added_;
};

TEST_F(GtkExamPageTest, ThePollerAddsAPendingSubmissionAndBackendMarkupShowsAsText) {
    const std::string hostile = "<img src=x onerror=window.__pwned=1>";
    backend_.seed({{"submissions", {{{"id", "sub-1"}, {"exam_id", "exam-1"}, {"exam_title", hostile}}}}});
    answer_commands();
    ASSERT_TRUE(shell_.create_window("main", page_window("index.html")));

    // The first check runs 4 s after the page starts.
    ASSERT_TRUE(pump_until([&] { return added_count() == 1; }));
    {
        const std::lock_guard lock(mutex_);
        EXPECT_EQ(added_[0].value("notificationType", ""), "new_submission");
        EXPECT_EQ(added_[0].value("submissionId", ""), "sub-1");
        EXPECT_EQ(added_[0].value("examTitle", ""), hostile);
        EXPECT_EQ(added_[0].value("licenseKey", ""), "GTK-KEY");
    }
    const auto pending = backend_.requests_to("GET", "/api/submissions/pending");
    ASSERT_FALSE(pending.empty());
    EXPECT_EQ(pending[0].query.at("license_key"), "GTK-KEY");

    // A new center notification with a markup title, after the center has fetched once.
    ASSERT_TRUE(pump_until([&] { return !backend_.requests_to("GET", "/api/notifications").empty(); }));
    backend_.seed({{"notifications",
                    {{{"id", "c1"}, {"kind", "exam"}, {"title", hostile}, {"body", hostile},
                      {"created_at", "2026-02-01T00:00:00Z"}, {"read_at", nullptr}}}}});
    page_value(shell_, "main", R"(window.dispatchEvent(new Event("refresh-exam-notifications")); return true;)");
    ASSERT_TRUE(page_value_becomes(shell_, "main",
                                   R"(const t = document.querySelector("#toasts .toast strong"); return t ? t.textContent : null;)",
                                   core::Json(hostile).dump()));
    EXPECT_EQ(page_value(shell_, "main", R"(return [document.querySelectorAll("#toasts img").length, window.__pwned ?? 0];)"),
              "[0,0]");
}

}  // namespace
