// The AI-app bridge in the real main page under Xvfb: a forwarded "mcp-request" is answered with
// `mcp_reply` by the page (a student is offered the student's tools, an unknown tool is refused),
// the role is read with the account key, and the Connect AI apps row and panel show the status, in the
// language the person chose.
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/json.h"
#include "platform/command_message.h"
#include "platform/gtk/gtk_shell.h"
#include "gtk_test_support.h"

namespace {

using gtktest::page_value;
using gtktest::page_value_becomes;
using gtktest::page_window;
using gtktest::pump_until;

class GtkMcpPageTest : public gtktest::ShellTest {
protected:
    void SetUp() override {
        shell_.set_command_handler([this](platform::CommandMessage message, platform::Reply reply) {
            const std::lock_guard lock(mutex_);
            calls_.push_back(message.name);
            if (message.name == "get_system_config") {
                reply.resolve(core::Json{{"license_key", "MCP-KEY"}});
            } else if (message.name == "get_user_profile_secure") {
                profile_args_ = message.args;
                reply.resolve(core::Json(core::Json{{"success", true}, {"data", {{"user", {{"user_type", "institution_student"}}}}}}.dump()));
            } else if (message.name == "mcp_reply") {
                replies_.push_back(message.args);
                reply.resolve(nullptr);
            } else if (message.name == "mcp_status") {
                reply.resolve(core::Json{{"enabled", true}, {"running", true}, {"port", 7801},
                                         {"url", "http://127.0.0.1:7801/mcp"}, {"token", "tok"},
                                         {"command", "/usr/bin/dozezaviv"}, {"dev", false}});
            } else if (message.name == "mcp_auto_approve_status" || message.name == "mcp_client_installed") {
                reply.resolve(false);
            } else if (message.name == "get_user_language") {
                reply.resolve(language_);
            } else if (message.name == "get_app_data_dir") {
                reply.resolve("/data");
            } else {
                reply.reject("command " + message.name + " not found");
            }
        });
    }

    std::vector<core::Json> replies() {
        const std::lock_guard lock(mutex_);
        return replies_;
    }

    std::mutex mutex_;
    std::vector<std::string> calls_;
    std::vector<core::Json> replies_;
    core::Json profile_args_;
    std::string language_ = "en";
};

TEST_F(GtkMcpPageTest, ThePageAnswersForwardedRequestsAndShowsTheRow) {
    ASSERT_TRUE(shell_.create_window("main", page_window("index.html")));
    ASSERT_TRUE(page_value_becomes(shell_, "main", "return typeof window.__duziveMcpUnlisten;", R"("function")"));

    shell_.emit_to("main", "mcp-request", core::Json{{"id", "1"}, {"method", "tools/list"}, {"params", nullptr}});
    shell_.emit_to("main", "mcp-request",
                   core::Json{{"id", "2"}, {"method", "tools/call"}, {"params", {{"name", "anything"}, {"arguments", core::Json::object()}}}});
    ASSERT_TRUE(pump_until([&] { return replies().size() == 2; }));
    for (const core::Json& reply : replies()) {
        if (reply["id"] == "1") {
            // The page's catalogue as a student is offered it: every workspace, editor and memory
            // tool, and of the class and exam tools exactly the learner's nine.
            std::vector<std::string> names;
            for (const core::Json& tool : reply["payload"]["result"]["tools"]) names.push_back(tool["name"]);
            ASSERT_EQ(names.size(), 64u);
            EXPECT_EQ(names.front(), "duzive_overview");
            const std::vector<std::string> learner(names.end() - 9, names.end());
            EXPECT_EQ(learner, (std::vector<std::string>{"orvane_curricula", "orvane_curriculum", "orvane_concept_content",
                                                         "orvane_workshops", "orvane_my_learning", "orvane_today",
                                                         "orvane_mastery", "exam_list", "exam_my_open_exams"}));
        } else {
            EXPECT_EQ(reply["payload"], core::Json::parse(R"({"error":{"code":-32602,"message":"Unknown tool: anything"}})"));
        }
    }
    {
        const std::lock_guard lock(mutex_);
        EXPECT_EQ(profile_args_, core::Json::parse(R"({"licenseKey":"MCP-KEY"})"));
    }

    page_value(shell_, "main", R"(document.getElementById("ai-services").open = true; return true;)");
    ASSERT_TRUE(page_value_becomes(shell_, "main", R"(return document.querySelector(".mcp-menu-state").textContent;)", R"("On")"));
    page_value(shell_, "main", R"(document.querySelector(".mcp-menu-row").click(); return true;)");
    ASSERT_TRUE(page_value_becomes(shell_, "main", R"(return document.querySelector(".mcp-panel [data-part=state]")?.textContent ?? null;)",
                                   core::Json("On — apps you add below can connect").dump()));
}

TEST_F(GtkMcpPageTest, TheRowAndThePanelSpeakTheChosenLanguage) {
    language_ = "de";
    ASSERT_TRUE(shell_.create_window("main", page_window("index.html")));
    ASSERT_TRUE(page_value_becomes(shell_, "main", "return typeof window.__duziveMcpUnlisten;", R"("function")"));
    page_value(shell_, "main", R"(document.getElementById("ai-services").open = true; return true;)");
    ASSERT_TRUE(page_value_becomes(shell_, "main",
                                   R"(const row = document.querySelector(".mcp-menu-row");
                                      return [row.querySelector("strong").textContent, row.querySelector(".mcp-menu-state").textContent];)",
                                   R"(["KI-Apps verbinden","An"])"));
    page_value(shell_, "main", R"(document.querySelector(".mcp-menu-row").click(); return true;)");
    ASSERT_TRUE(page_value_becomes(shell_, "main", R"(return document.querySelector(".mcp-panel [data-part=state]")?.textContent ?? null;)",
                                   core::Json("An — unten hinzugefügte Apps können sich verbinden").dump()));
}

}  // namespace
