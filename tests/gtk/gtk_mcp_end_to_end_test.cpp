// An AI app working with Duzive end to end: our real main page in a WebKitGTK window on the test's
// X server, wired to the product's dispatcher and features on a real store, the maker's backend a
// loopback fake, and the official MCP client SDK as a child process. The page switches the server
// on from its Connect AI apps panel (by script, as a click would), the client's tool list and call
// are answered by the page, the role lookup reaches the backend with the account key, and once the
// panel switches the server off the next request cannot connect.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <cairo-pdf.h>
#include <cairo.h>
#include <gtest/gtest.h>

#include "core/json.h"
#include "core/process.h"
#include "db/store.h"
#include "kit/fake_backend.h"
#include "kit/scoped_env.h"
#include "main/dispatcher.h"
#include "main/feature_wiring.h"
#include "platform/command_message.h"
#include "platform/gtk/gtk_shell.h"
#include "gtk_test_support.h"

namespace {

using namespace std::chrono_literals;
using gtktest::page_value;
using gtktest::page_value_becomes;
using gtktest::page_window;
using gtktest::pump_until;

constexpr const char* kAccountKey = "E2E-ACCOUNT-KEY";

// Built before the shell, so the backend address setting points at the fake while the app lives.
struct Backend {
    testkit::FakeBackend fake_;
};

class GtkMcpEndToEndTest : public Backend, public gtktest::ShellTest {
protected:
    GtkMcpEndToEndTest()
        : data_env_("DOZEZAVIV_DATA_DIR", (temp_.path() / "data").string()),
          dispatcher_(app::product_commands(), runtime_) {}

    void SetUp() override {
        testkit::write_file(temp_.path() / "data" / "mcp" / "config.json",
                            core::Json({{"enabled", false}, {"port", 0}, {"token", std::string(48, 'e')}}).dump());
        // As start-up does: the store first, then every feature's state, then the dispatcher.
        auto pool = db::open_startup_store(temp_.path() / "data", [](std::string_view) {});
        ASSERT_TRUE(pool) << pool.error();
        app::wire_features(shell_, std::move(*pool), app::headless_services());
        db::StoreOptions options;
        options.data_dir = [dir = temp_.path() / "data"] { return core::Result<std::filesystem::path>(dir); };
        ASSERT_TRUE(db::init_database(options));
        shell_.set_command_handler([this](platform::CommandMessage message, platform::Reply reply) {
            dispatcher_.dispatch(std::move(message), std::move(reply));
        });
        fake_.server().on("POST", "/license/user-profile",
                          testkit::Reply{200, R"({"success":true,"data":{"user":{"user_type":"institution_faculty"}}})"});
    }

    void TearDown() override {
        // A server still on stops with the app's own switch, before the shell goes.
        const auto on = page_value(shell_, "main", R"(return document.querySelector(".mcp-panel [data-part=allow]")?.checked ?? false;)");
        if (on == "true") (void)switch_server("Off — no app can connect");
        db::clear_process_pool();
    }

    // Runs the SDK client's `scenario` against `url` with `token`, keeping the page's loop turning
    // while it runs; its one JSON line.
    core::Json client(const std::string& url, const std::string& token, const std::string& scenario) {
        auto run = std::async(std::launch::async, [=] {
            return core::run_process({.argv = {"node", std::string(DOZEZAVIV_MCP_SDK_DIR) + "/client.mjs", "http", url, token, scenario},
                                      .cwd = std::filesystem::path(DOZEZAVIV_MCP_SDK_DIR)},
                                     std::chrono::seconds(90));
        });
        EXPECT_TRUE(pump_until([&] { return run.wait_for(0s) == std::future_status::ready; }, 120s));
        const auto out = run.get();
        EXPECT_TRUE(out && out->exit_code == 0) << (out ? out->err : out.error());
        return out ? core::Json::parse(out->out) : core::Json();
    }

    // Clicks the panel's server switch and waits for the state line to read `state`.
    bool switch_server(const std::string& state) {
        page_value(shell_, "main", R"(document.querySelector(".mcp-panel [data-part=allow]").click(); return true;)");
        return page_value_becomes(shell_, "main", R"(return document.querySelector(".mcp-panel [data-part=state]")?.textContent ?? null;)",
                                  core::Json(state).dump(), 60s);
    }

    testkit::ScopedEnv data_env_;
    app::Dispatcher dispatcher_;
};

TEST_F(GtkMcpEndToEndTest, PanelSwitchesTheServerAndThePageAnswersTheClient) {
    ASSERT_TRUE(shell_.create_window("main", page_window("index.html")));
    ASSERT_TRUE(page_value_becomes(shell_, "main", "return typeof window.__duziveMcpUnlisten;", R"("function")", 60s));
    shell_.emit_to("main", "sso-auth-completed", core::Json{{"license", {{"license_key", kAccountKey}}}});
    ASSERT_TRUE(page_value_becomes(shell_, "main", R"(return localStorage.getItem("duzive_signin_license_key");)",
                                   core::Json(kAccountKey).dump()));

    page_value(shell_, "main", R"(window.dispatchEvent(new CustomEvent("duzive:open-connect-ai-apps")); return true;)");
    ASSERT_TRUE(page_value_becomes(shell_, "main", R"(return document.querySelector(".mcp-panel [data-part=state]")?.textContent ?? null;)",
                                   core::Json("Off — no app can connect").dump()));
    ASSERT_TRUE(switch_server("On — apps you add below can connect"));

    // What the panel shows for other apps: the address and, once shown, the key header.
    const auto shown = page_value(shell_, "main", R"(
        const panel = document.querySelector(".mcp-panel");
        panel.querySelector("[data-part=pick-other]").click();
        panel.querySelector("[data-part=header] .mcp-show").click();
        return [panel.querySelector("[data-part=address] code").textContent,
                panel.querySelector("[data-part=header] code").textContent];)");
    ASSERT_TRUE(shown);
    const core::Json parts = core::Json::parse(*shown);
    const std::string url = parts[0];
    const std::string header = parts[1];
    ASSERT_TRUE(url.starts_with("http://127.0.0.1:") && url.ends_with("/mcp")) << url;
    const std::string bearer = "Authorization: Bearer ";
    ASSERT_TRUE(header.starts_with(bearer)) << header;
    const std::string token = header.substr(bearer.size());

    const core::Json answered = client(url, token, "page");
    // The page's catalogue for the signed-in role, shaped for the client.
    const core::Json& tools = answered["listed"]["tools"];
    ASSERT_TRUE(tools.is_array() && !tools.empty()) << answered.dump();
    EXPECT_EQ(tools[0]["name"], "duzive_overview");
    std::vector<std::string> names;
    for (const core::Json& tool : tools) {
        EXPECT_TRUE(tool["name"].is_string() && tool["inputSchema"].is_object()) << tool.dump();
        if (tool["name"].is_string()) names.push_back(tool["name"]);
    }
    // The backend says faculty: the staff tools are offered, the learners' are not.
    EXPECT_EQ(names.size(), 78U);
    EXPECT_NE(std::find(names.begin(), names.end(), "exam_grade"), names.end());
    EXPECT_EQ(std::find(names.begin(), names.end(), "orvane_my_learning"), names.end());
    EXPECT_EQ(answered["error"]["code"], -32602) << answered.dump();
    EXPECT_EQ(answered["error"]["message"], "MCP error -32602: Unknown tool: anything") << answered.dump();

    std::vector<std::string> keys;
    for (const auto& request : fake_.server().requests()) {
        if (request.path == "/license/user-profile") keys.push_back(testkit::header_of(request, "authorization").value_or(""));
    }
    ASSERT_FALSE(keys.empty());
    for (const std::string& key : keys) EXPECT_EQ(key, std::string("License ") + kAccountKey);

    ASSERT_TRUE(switch_server("Off — no app can connect"));
    const core::Json refused = client(url, token, "page");
    EXPECT_FALSE(refused.contains("listed")) << refused.dump();
    EXPECT_TRUE(refused.contains("failed")) << refused.dump();
}

// The width and height a PNG's header gives; nothing for other bytes.
std::optional<std::pair<int, int>> png_size(const std::string& bytes) {
    if (bytes.size() < 24 || bytes.compare(1, 3, "PNG") != 0) return std::nullopt;
    const auto be32 = [&](std::size_t at) {
        return (static_cast<unsigned char>(bytes[at]) << 24) | (static_cast<unsigned char>(bytes[at + 1]) << 16) |
               (static_cast<unsigned char>(bytes[at + 2]) << 8) | static_cast<unsigned char>(bytes[at + 3]);
    };
    return std::pair<int, int>(be32(16), be32(20));
}

// memory_add_pdf in the real page: the PDF read back through the native side, its pages counted
// and drawn by Debian's pdf.js on a canvas at twice their size, and each chapter's pictures
// stored as PNGs.
TEST_F(GtkMcpEndToEndTest, AddingAPdfToTheMemoryDrawsItsPagesWithPdfJs) {
    const std::filesystem::path book = temp_.path() / "Optics.pdf";
    {
        cairo_surface_t* surface = cairo_pdf_surface_create(book.c_str(), 100, 150);
        cairo_t* cr = cairo_create(surface);
        for (int page = 1; page <= 3; ++page) {
            cairo_move_to(cr, 10, 40);
            cairo_show_text(cr, ("Page " + std::to_string(page)).c_str());
            cairo_show_page(cr);
        }
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
    }
    ASSERT_TRUE(shell_.create_window("main", page_window("index.html")));
    ASSERT_TRUE(page_value_becomes(shell_, "main", "return typeof window.__duziveMcpUnlisten;", R"("function")", 60s));
    const auto added = page_value(shell_, "main", R"(
        const mcp = await import("./mcp/calls.js");
        const made = await mcp.handle("tools/call", { name: "memory_create_subject", arguments: { name: "Physics", kind: "textbook" } });
        const subject = JSON.parse(made.content[0].text);
        const added = await mcp.handle("tools/call", { name: "memory_add_pdf", arguments: { subject_id: subject.id, path: )" +
                                                   core::Json(book.string()).dump() + R"(,
          chapters: [{ title: "Light", page_from: 1, page_to: 2 }, { title: "Lenses", page_from: 3, page_to: 3 }] } });
        return { subject: subject.id, text: added.content[0].text, isError: added.isError ?? false };)",
                                  120s);
    ASSERT_TRUE(added);
    const core::Json outcome = core::Json::parse(*added);
    ASSERT_FALSE(outcome["isError"].get<bool>()) << outcome.dump();
    EXPECT_TRUE(outcome["text"].get<std::string>().starts_with("Added Optics.pdf (3 pages, file id ")) << outcome.dump();

    const auto pages = page_value(shell_, "main", R"(
        const b = await import("./bridge.js");
        const chapters = await b.invoke("memory_list_chapters", { subjectId: )" + outcome["subject"].dump() + R"( });
        const out = [];
        for (const chapter of chapters) {
          for (const page of await b.invoke("memory_get_chapter_pages", { chapterId: chapter.id })) out.push([chapter.title, page.image_path]);
        }
        return out;)");
    ASSERT_TRUE(pages);
    const core::Json listed = core::Json::parse(*pages);
    ASSERT_EQ(listed.size(), 3u) << listed.dump();
    for (std::size_t i = 0; i < listed.size(); ++i) {
        SCOPED_TRACE(listed[i].dump());
        EXPECT_EQ(listed[i][0], i < 2 ? "Light" : "Lenses");
        std::filesystem::path image = listed[i][1].get<std::string>();
        if (image.is_relative()) image = temp_.path() / "data" / image;
        std::ifstream in(image, std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        // A 100 x 150 point page drawn at twice its size.
        EXPECT_EQ(png_size(bytes.str()), std::make_optional(std::pair<int, int>(200, 300)));
    }
}

}  // namespace
