// A grading run in the real main page under Xvfb, on the real commands and store: three sheets
// filled from PDFs (drawn by pdf.js from the app's vendor files, its worker beside it) are read
// and marked on the managed cloud route by the fake OpenAI-compatible provider on loopback, the
// names and marks are stored, and the results workbook reaches the scripted save dialog. There
// are no grading screens here: the page's modules are driven by script.
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/json.h"
#include "core/process.h"
#include "fakes/provider_fakes.h"
#include "kit/fake_backend.h"
#include "main/dispatcher.h"
#include "main/headless_app.h"
#include "main/owner_hooks.h"
#include "main/product_hooks.h"
#include "platform/command_message.h"
#include "platform/gtk/gtk_shell.h"
#include "platform/save_dialog.h"
#include "gtk_test_support.h"

namespace {

namespace fs = std::filesystem;
using gtktest::page_value;
using gtktest::page_window;

constexpr const char* kCloudKey = "sk-managed-grading-0001";

// A PDF of one page per {width, height} in points, each with a blue square.
std::string pdf_of(const std::vector<std::pair<int, int>>& sizes) {
    std::vector<std::string> objects{"<< /Type /Catalog /Pages 2 0 R >>"};
    std::string kids;
    for (std::size_t i = 0; i < sizes.size(); ++i) kids += std::to_string(3 + 2 * i) + " 0 R ";
    objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(sizes.size()) + " >>");
    const std::string content = "0 0 1 rg 10 10 50 50 re f";
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + std::to_string(sizes[i].first) + " " +
                          std::to_string(sizes[i].second) + "] /Contents " + std::to_string(4 + 2 * i) + " 0 R >>");
        objects.push_back("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
    }
    std::string text = "%PDF-1.4\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(text.size());
        text += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const std::size_t xref = text.size();
    text += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (const std::size_t offset : offsets) {
        std::string number = std::to_string(offset);
        text += std::string(10 - number.size(), '0') + number + " 00000 n \n";
    }
    text += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
            std::to_string(xref) + "\n%%EOF\n";
    return text;
}

// Built before the shell, so the shell can be given the provider's address and the backend's
// address setting is in place when the commands run.
struct FakesFirst {
    FakesFirst() : provider_(testkit::WireKind::openai, kCloudKey) {
        provider_.allow_origin("dozezaviv://localhost");
        provider_.answer_chat([](const core::Json& body) -> std::string {
            const std::string prompt = body["messages"][0]["content"][0].value("text", "");
            if (prompt.starts_with("These are the first page(s)")) {
                return R"j({"name":"=HYPERLINK(\"http://x\")","roll_no":"7","confidence":0.9})j";
            }
            return "```json\n{\"questions\":[{\"question_no\":\"1\",\"status\":\"partial\",\"score\":3.5,"
                   "\"max_score\":5,\"ai_comment\":\"Method right\",\"page_no\":2,\"mark_x\":0.5,\"mark_y\":0.5}],"
                   "\"overall_comment\":\"Good\"}\n```";
        });
        backend_.server().on("POST", "/license/user-profile",
                             testkit::json_reply(200, {{"success", true}, {"data", {{"email", "t.rao"}}}}));
        backend_.server().on("POST", "/api/openrouter/key/t.rao",
                             testkit::json_reply(200, {{"success", true}, {"data", {{"key", kCloudKey}}}}));
    }
    testkit::FakeProvider provider_;
    testkit::FakeBackend backend_;
};

platform::GtkShellOptions options_for(const std::string& cloud_url) {
    platform::GtkShellOptions options = gtktest::app_options();
    options.cloud_chat_url = cloud_url;
    return options;
}

class GtkGradingRunTest : public FakesFirst, public gtktest::ShellTest {
protected:
    GtkGradingRunTest() : ShellTest(options_for(provider_.base_url())) {}

    void SetUp() override {
        app::FeatureServices services = app::headless_services();
        save_dialog_ = std::make_shared<platform::ScriptedSaveDialog>();
        services.save_dialog = save_dialog_;
        app::open_app_store(shell_, temp_.path() / "data", services);
        shell_.states().manage<app::OwnerHooks>(std::make_shared<app::OwnerHooks>(app::product_owner_hooks()));
        dispatcher_ = std::make_unique<app::Dispatcher>(app::product_commands(), runtime_);
        shell_.set_command_handler([this](platform::CommandMessage message, platform::Reply reply) {
            dispatcher_->dispatch(std::move(message), std::move(reply));
        });
    }

    void TearDown() override { runtime_.shutdown(); }

    std::shared_ptr<platform::ScriptedSaveDialog> save_dialog_;
    std::unique_ptr<app::Dispatcher> dispatcher_;
};

TEST_F(GtkGradingRunTest, ThreeSheetsAreReadMarkedStoredAndExported) {
    const fs::path temp = temp_.path() / "data" / "temp";
    fs::create_directories(temp);
    std::vector<std::string> pdfs;
    for (const char* name : {"asha.pdf", "ben.pdf", "chen.pdf"}) {
        pdfs.push_back((temp / name).string());
        std::ofstream(pdfs.back(), std::ios::binary) << pdf_of({{612, 792}, {792, 612}});
    }
    const fs::path saved = temp_.path() / "results.xlsx";
    save_dialog_->queue(saved);

    ASSERT_TRUE(shell_.create_window("main", page_window("index.html")));
    ASSERT_TRUE(gtktest::page_value_becomes(shell_, "main", "return location.protocol + document.readyState;",
                                            R"("dozezaviv:complete")"));
    const std::string script = R"(
      try {
        // Script run in the page has no base address of its own: the modules are named in full.
        const load = (path) => import(new URL(path, document.baseURI).href);
        const { invoke } = await load("bridge.js");
        const queue = await load("grading/queue.js");
        const { exportResults } = await load("grading/workbook.js");
        localStorage.setItem("duzive_signin_license_key", "GTK-KEY");
        const model = { provider: "openrouter", model: "gpt-fake-vision" };
        const assessment = await invoke("ase_create_assessment", {
          name: "Physics: Test #1", subject: "Physics", maxScore: 5, aiProvider: "openrouter", aiModel: "gpt-fake-vision",
          mode: "evaluate" });
        for (const path of )" + core::Json(pdfs).dump() + R"() {
          const sheet = await invoke("ase_create_bundle", { assessmentId: assessment.id, label: path.split("/").pop(),
            uploadMethod: "local_picker" });
          await queue.fillBundle(sheet.id ?? sheet.sheet?.id, [path]);
        }
        await queue.preprocess(assessment, model);
        await queue.evaluate(assessment, model);
        const bundles = await invoke("ase_list_bundles", { assessmentId: assessment.id });
        const saved = await exportResults(assessment);
        return { saved, state: queue.runState(), sheets: bundles.map(({ sheet, pages }) => ({
          status: sheet.processing_status, name: sheet.student_name, roll: sheet.roll_no, total: sheet.total_score,
          error: sheet.error_message, pages: pages.length })) };
      } catch (error) {
        return { thrown: String(error?.message ?? error), stack: String(error?.stack ?? "") };
      }
    )";
    const std::optional<std::string> answer = page_value(shell_, "main", script, std::chrono::minutes(3));
    ASSERT_TRUE(answer.has_value()) << "the run did not finish";
    const core::Json out = core::Json::parse(*answer);
    ASSERT_FALSE(out.contains("thrown")) << out.dump();
    ASSERT_EQ(out["sheets"].size(), 3u) << out.dump();
    for (const core::Json& sheet : out["sheets"]) {
        EXPECT_EQ(sheet["status"], "done") << sheet.dump();
        EXPECT_EQ(sheet["pages"], 2) << sheet.dump();
        EXPECT_EQ(sheet["name"], "=HYPERLINK(\"http://x\")");
        EXPECT_EQ(sheet["roll"], "7");
        EXPECT_EQ(sheet["total"], 3.5);
    }
    EXPECT_EQ(out["state"]["done"], 3);
    EXPECT_EQ(out["state"]["failed"], 0);

    // Every model call went to the provider with the account's cloud key: three readings, three markings,
    // each marking with both drawn pages.
    int markings = 0;
    int readings = 0;
    for (const testkit::RecordedRequest& request : provider_.requests()) {
        if (request.method != "POST") continue;
        EXPECT_EQ(testkit::header_value(request, "authorization"), std::string("Bearer ") + kCloudKey);
        const core::Json body = core::Json::parse(request.body);
        const core::Json& content = body["messages"][0]["content"];
        if (content[0]["text"].get<std::string>().starts_with("These are the first page(s)")) {
            ++readings;
        } else {
            ++markings;
            ASSERT_EQ(content.size(), 3u);
            EXPECT_TRUE(content[1]["image_url"]["url"].get<std::string>().starts_with("data:image/jpeg;base64,/9j/"));
        }
    }
    EXPECT_EQ(readings, 3);
    EXPECT_EQ(markings, 3);

    // The workbook reached the save dialog under its name and reads back with its marks, the
    // formula-like name kept as text.
    const std::vector<platform::SaveDialogRequest> asked = save_dialog_->requests();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].proposed_name, "Physics_Test_1_results.xlsx");
    EXPECT_EQ(out["saved"], saved.string());
    const core::Result<core::ProcessOutput> read = core::run_process(
        {.argv = {"/usr/bin/python3", "-c",
                  "import json, sys, openpyxl\n"
                  "ws = openpyxl.load_workbook(sys.argv[1])['Marks']\n"
                  "print(json.dumps([[c.value, c.data_type] for c in ws[2]][:4]))\n",
                  saved.string()}},
        std::chrono::seconds(60));
    ASSERT_TRUE(read) << read.error();
    ASSERT_EQ(read->exit_code, 0) << read->err;
    EXPECT_EQ(core::Json::parse(read->out),
              core::Json::parse(R"j([["7","s"],["=HYPERLINK(\"http://x\")","s"],[3.5,"n"],["=SUM(C2:C2)","f"]])j"));
}

}  // namespace
