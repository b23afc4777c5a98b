// The exam page end to end in a real window under Xvfb, with the application's own commands and
// store behind it, the fake exam backend and the recorder on ffmpeg's lavfi test sources: a
// teacher creates an exam from a stored project for two groups and publishes it; a student opens
// it (the timed confirmation, the gate with only the screen, the recording) and hands in a stored
// project with the recording; the teacher watches it, grades it and asks for a resubmission. A
// second run shows a teacher backend text holding markup, a broken recording bundle, a timeline
// seek into the third part and an export that lands in Downloads when the save dialog is cancelled.
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/json.h"
#include "fakes/exam_backend_fake.h"
#include "handlers/api/service_settings.h"
#include "handlers/proctoring/recording_engine.h"
#include "kit/scoped_env.h"
#include "kit/temp_dir.h"
#include "main/dispatcher.h"
#include "main/feature_wiring.h"
#include "main/headless_app.h"
#include "platform/command_message.h"
#include "platform/gtk/gtk_shell.h"
#include "gtk_test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using core::Json;
using gtktest::page_value;
using gtktest::page_value_becomes;
using gtktest::page_window;

// Built before the shell: the backend the shell is told about, and the environment the commands
// read (the account backend, the capture sources, the home folder holding Downloads).
struct World {
    testkit::TempDir home_;
    testkit::FakeExamBackend backend_;
    testkit::ScopedEnv home_env_{"HOME", home_.path().string()};
    testkit::ScopedEnv backend_env_{std::string(handlers::api::kBackendUrlVariable), backend_.base_url()};
    testkit::ScopedEnv capture_env_{std::string(handlers::proctoring::kCaptureBackendVariable), std::string("lavfi")};
};

platform::GtkShellOptions options_for(const std::string& backend_url) {
    platform::GtkShellOptions options = gtktest::app_options();
    options.backend_url = backend_url;
    return options;
}

// A page-side helper: clicks the button whose text starts with `text` under the first element
// matching `scope`; answers whether there was one.
constexpr const char* kClick = R"(
  window.__click = (scope, text) => {
    const root = document.querySelector(scope);
    const b = root && [...root.querySelectorAll("button")].find((x) => x.textContent.startsWith(text) && !x.disabled);
    if (b) b.click();
    return !!b;
  };
  return true;)";

class GtkExamRunTest : public World, public gtktest::ShellTest {
protected:
    GtkExamRunTest() : ShellTest(options_for(backend_.base_url())), dispatcher_(app::product_commands(), runtime_) {}

    void SetUp() override {
        fs::create_directories(data_dir());
        data_env_.emplace("DOZEZAVIV_DATA_DIR", data_dir().string());
        app::open_app_store(shell_, data_dir(), app::headless_services());
        shell_.set_command_handler([this](platform::CommandMessage message, platform::Reply reply) {
            dispatcher_.dispatch(std::move(message), std::move(reply));
        });
        backend_.seed({{"groups", {{{"id", "g1"}, {"name", "Group A"}, {"students", Json::array()}},
                                   {{"id", "g2"}, {"name", "Group B"}, {"students", Json::array()}}}}});
    }
    void TearDown() override { runtime_.shutdown(); }

    fs::path data_dir() const { return temp_.path() / "data"; }

    std::optional<std::string> js(const std::string& body, std::chrono::milliseconds timeout = gtktest::kPatience) {
        return page_value(shell_, "main", body, timeout);
    }
    bool becomes(const std::string& body, const Json& expected, std::chrono::milliseconds timeout = gtktest::kPatience) {
        return page_value_becomes(shell_, "main", body, expected.dump(), timeout);
    }
    // Clicks the enabled button starting with `text` under `scope` once there is one (a list may
    // still be drawing when the step before it says it is done).
    bool click(const std::string& scope, const std::string& text) {
        return becomes("return __click(" + Json(scope).dump() + ", " + Json(text).dump() + ");", true);
    }
    bool status_becomes(const Json& text, std::chrono::milliseconds timeout = gtktest::kPatience) {
        return becomes(R"(return document.getElementById("exam-status").textContent;)", text, timeout);
    }

    // Signs the page in as `key` with the backend's profile of `user_type`, and waits for the page.
    void sign_in(const std::string& key, const std::string& user_type, const std::string& email) {
        backend_.seed({{"profile", {{"email", email}, {"user_type", user_type}, {"full_name", "Pat " + user_type}}}});
        if (!shell_.has_window("main")) {
            ASSERT_TRUE(shell_.create_window("main", page_window("exam/index.html")));
        }
        ASSERT_TRUE(becomes(R"(return typeof window.examPage;)", "object"));
        ASSERT_TRUE(js("localStorage.setItem('duzive_signin_license_key', " + Json(key).dump() +
                       "); setTimeout(() => location.reload(), 0); return true;"));
        ASSERT_TRUE(becomes(R"(return document.body.dataset.ready === "true" && document.getElementById("exam-user").textContent;)", email));
        ASSERT_TRUE(js(kClick));
    }

    // A stored project made through the page's own command; answers its id.
    std::string store_project(const std::string& name, const Json& sheet) {
        const auto id = js("const b = await import('../bridge.js'); const p = await b.invoke('projects', {sheet: " +
                           Json(sheet.dump()).dump() + ", orientation: 'L', name: " + Json(name).dump() +
                           ", projectId: null, officeKind: null, officePath: null}); return String(p.id);");
        EXPECT_TRUE(id.has_value());
        return id ? Json::parse(*id).get<std::string>() : "";
    }

    std::string exam_id_titled(const std::string& title) {
        for (const Json& exam : backend_.exams()) {
            if (exam.value("title", "") == title) return exam.value("id", "");
        }
        return "";
    }

    std::optional<testkit::ScopedEnv> data_env_;
    app::Dispatcher dispatcher_;
};

const Json kSheet = Json::parse(R"({"store":{"page:1":{"typeName":"page"},
  "shape:a":{"typeName":"shape","type":"geo","props":{}}}})");

TEST_F(GtkExamRunTest, TeacherCreatesStudentHandsInWithTheRecordingAndTeacherGrades) {
    // The teacher: a stored project as template, two groups, only the screen recorded, 30 minutes.
    sign_in("T-KEY", "institution_faculty", "t@school.test");
    const std::string template_id = store_project("Lab One", kSheet);
    ASSERT_TRUE(js("location.reload(); return true;"));
    ASSERT_TRUE(becomes(R"(return document.body.dataset.ready === "true" && document.querySelectorAll("[name=project] option").length;)", 2));
    ASSERT_TRUE(js(kClick));
    ASSERT_TRUE(js(R"(const f = document.querySelector(".exam-create-form");
        f.querySelector("[name=title]").value = "Algebra";
        f.querySelector("[name=due_date]").value = "2031-05-01T10:00";
        f.querySelector("[name=max_score]").value = "10";
        f.querySelector("[name=time_limit_minutes]").value = "30";
        f.querySelector("[name=proctor_screen]").checked = true;
        for (const box of f.querySelectorAll("[name=group]")) box.checked = true;
        f.querySelector("[name=project]").value = )" + Json(template_id).dump() + R"(;
        document.getElementById("exam-create-submit").click();
        return true;)"));
    ASSERT_TRUE(status_becomes("Exam “Algebra” created with Lab One.vrq assigned to 2 groups", 60s));
    const std::string exam_id = exam_id_titled("Algebra");
    ASSERT_FALSE(exam_id.empty());

    const auto uploads = backend_.requests_to("POST", "/api/upload");
    ASSERT_EQ(uploads.size(), 1u);
    const testkit::RecordedPart* file = nullptr;
    for (const auto& part : uploads[0].parts) {
        if (part.name == "file") file = &part;
    }
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->filename, "Lab One.vrq");
    EXPECT_TRUE(file->content.starts_with("PK"));
    {
        const Json exam = backend_.exams()[0];
        ASSERT_EQ(exam["attachments"].size(), 1u);
        EXPECT_TRUE(exam["attachments"][0].get<std::string>().starts_with("/api/files/download/"));
        EXPECT_EQ(exam["proctoring"], Json::parse(R"({"camera":false,"microphone":false,"screen":true})"));
        EXPECT_EQ(exam["time_limit_minutes"], 30);
    }
    const auto assigned = backend_.requests_to("POST", "/api/exams/" + exam_id + "/assign-groups");
    ASSERT_EQ(assigned.size(), 1u);
    EXPECT_EQ(Json::parse(assigned[0].body)["group_ids"], Json::parse(R"(["g1","g2"])"));
    for (const auto& entry : fs::directory_iterator(data_dir() / "temp")) {
        EXPECT_FALSE(entry.path().filename().string().starts_with("exam_template_")) << entry.path();
    }

    const std::string row = ".exam-row[data-exam-id=\"" + exam_id + "\"]";
    ASSERT_TRUE(click(row, "Publish"));
    ASSERT_TRUE(status_becomes("Exam published successfully"));
    EXPECT_EQ(backend_.exams()[0]["status"], "published");

    // The student: the timed confirmation, a gate with only the screen row, the recording.
    sign_in("S-KEY", "institution_student", "s@school.test");
    const std::string work_id = store_project("My Work", kSheet);
    ASSERT_TRUE(js("window.__asked = []; window.confirm = (text) => { __asked.push(text); return true; }; return true;"));
    ASSERT_TRUE(click(row, "Open"));
    ASSERT_TRUE(becomes(R"(const g = document.getElementById("proctor-gate");
        if (!g) return null;
        return [[...g.querySelectorAll(".gate-row[data-kind]")].map((r) => r.dataset.kind),
                [...g.querySelectorAll("select")].map((s) => s.name),
                g.querySelector("p.probe[data-kind=screen]")?.textContent ?? null];)",
                        Json::parse(R"([["screen"],["screen"],"Working"])"), 60s));
    EXPECT_EQ(js("return __asked;"),
              Json::array({"“Algebra” is timed: 30 minutes. The countdown starts as soon as you open it. Open it now?"}).dump());
    ASSERT_TRUE(becomes(R"(const b = document.getElementById("gate-start");
        if (b && !b.disabled) b.click();
        return document.getElementById("rec-badge")?.textContent ?? null;)", "REC", 60s));
    // A few seconds of recording, so the part is worth uploading.
    ASSERT_TRUE(becomes(R"(const b = await import("../bridge.js"); const d = await import("./proctoring.js");
        const s = await b.invoke("proctor_status", { session: d.getActiveRecording().session });
        return s.elapsed_seconds >= 4;)", true, 60s));

    ASSERT_TRUE(click(row, "Hand in"));
    ASSERT_TRUE(becomes("return !!document.querySelector(" + Json(".exam-handin [name=project] option[value=\"" + work_id + "\"]").dump() + ");", true));
    ASSERT_TRUE(js(R"(document.querySelector(".exam-handin [name=project]").value = )" + Json(work_id).dump() +
                   R"(; document.getElementById("exam-handin-submit").click(); return true;)"));
    ASSERT_TRUE(becomes(R"(return document.getElementById("exam-status").textContent.startsWith("Submitted to “Algebra”");)", true, 120s));
    EXPECT_EQ(js(R"(return document.getElementById("rec-badge");)"), "null");
    // The list shows the hand-in, read from the student's submissions.
    EXPECT_TRUE(becomes("return document.querySelector(" + Json(row + " .status").dump() + ")?.textContent ?? null;", "submitted"));

    Json submission = backend_.submissions()[0];
    const std::string submission_id = submission["id"];
    ASSERT_TRUE(submission["proctoring"].is_object()) << submission.dump();
    ASSERT_GE(submission["proctoring"]["recordings"].size(), 1u) << submission["proctoring"].dump();
    ASSERT_EQ(submission["attachment_ids"].size(), 1u);
    EXPECT_EQ(Json::parse(submission["attachment_ids"][0].get<std::string>())["original_filename"], "My Work.vrq");

    // The teacher again: the player, a grade of 7 of 10, then a resubmission request.
    sign_in("T-KEY", "institution_faculty", "t@school.test");
    ASSERT_TRUE(click(row, "Submissions"));
    const std::string card = ".submission[data-submission-id=\"" + submission_id + "\"]";
    ASSERT_TRUE(becomes("const p = document.querySelector(" + Json(card + " [data-role=proctoring-player]").dump() + R"();
        if (!p) return null;
        const notice = [...p.querySelectorAll("[data-role=hevc-notice] button")].map((b) => b.textContent);
        return (p.querySelector("video")?.readyState ?? 0) >= 1 || (notice[0] ?? "").startsWith("Open part 1");)", true));
    // Which of the two this system showed: the part loaded in the video element, or the notice.
    RecordProperty("player", js("return document.querySelector(" + Json(card).dump() + ").querySelector('video') ? 'video' : 'notice';").value_or("?"));

    ASSERT_TRUE(js("const c = document.querySelector(" + Json(card).dump() + "); c.querySelector('input[type=number]').value = '7';"
                   "return true;"));
    ASSERT_TRUE(click(card, "Save grade"));
    ASSERT_TRUE(status_becomes("Submission graded successfully"));
    submission = backend_.submissions()[0];
    EXPECT_EQ(submission["score"], 7);
    EXPECT_EQ(submission["status"], "graded");
    // The list is shown again with the grade before the next step.
    ASSERT_TRUE(becomes("return document.querySelector(" + Json(card + " .badge").dump() + ")?.textContent ?? null;", "graded"));
    ASSERT_TRUE(js("document.querySelector(" + Json(card + " textarea").dump() + ").value = 'Add the graph';"
                   "return true;"));
    ASSERT_TRUE(click(card, "Request resubmission"));
    ASSERT_TRUE(status_becomes("Resubmission requested successfully"));
    submission = backend_.submissions()[0];
    EXPECT_EQ(submission["score"], -1);
    EXPECT_EQ(submission["status"], "resubmission_required");
    EXPECT_EQ(submission["feedback"], "Add the graph");
}

TEST_F(GtkExamRunTest, MarkupShowsAsTextABrokenBundleShowsNothingTheTimelineSeeksAndTheExportLandsInDownloads) {
    const std::string hostile = "<img src=x onerror=window.__pwned=1>";
    const Json three_parts = {
        {"started_at", "2026-01-01T00:00:00Z"},
        {"recordings", {{{"ref", R"({"id":"r1"})"}, {"segment", 1}}, {{"ref", R"({"id":"r2"})"}, {"segment", 2}},
                        {{"ref", R"({"id":"r3"})"}, {"segment", 3}}}},
        {"events", {{{"type", "focus_lost"}, {"at", "2026-01-01T00:08:20Z"}}}},
        {"focus_lost_count", 1}};
    backend_.seed({{"exams", {{{"id", "e-h"}, {"title", hostile}, {"status", "published"}, {"max_score", 10}},
                              {{"id", "e-p"}, {"title", "Physics: Lab/1"}, {"status", "published"}}}},
                   {"uploads", {{{"id", "r1"}}, {{"id", "r2"}}, {{"id", "r3"}}}},
                   {"submissions", {{{"id", "s-h"}, {"exam_id", "e-p"}, {"full_name", hostile}, {"feedback", hostile},
                                     {"proctoring", "{broken"}},
                                    {{"id", "s-3"}, {"exam_id", "e-p"}, {"full_name", "Sam"}, {"proctoring", three_parts}}}}});
    sign_in("T-KEY", "institution_faculty", "t@school.test");

    EXPECT_EQ(js(R"(return document.querySelector('.exam-row[data-exam-id="e-h"] h3').textContent;)"), Json(hostile).dump());
    ASSERT_TRUE(click(R"(.exam-row[data-exam-id="e-p"])", "Submissions"));
    ASSERT_TRUE(becomes(R"(const c = document.querySelector('.submission[data-submission-id="s-h"]');
        return c && [c.querySelector("h3").textContent, c.querySelector(".feedback").textContent,
                     !!c.querySelector("[data-role=proctoring-player]")];)",
                        Json::array({hostile, hostile, false})));
    EXPECT_EQ(js("return [document.querySelectorAll('img').length, window.__pwned ?? 0];"), "[0,0]");

    ASSERT_TRUE(js(R"(document.querySelector('.submission[data-submission-id="s-3"] .timeline button').click(); return true;)"));
    EXPECT_EQ(js(R"(const p = document.querySelector('.submission[data-submission-id="s-3"] [data-role=proctoring-player]');
        return [p.dataset.seekPart, p.dataset.seekPosition];)"),
              R"(["2","18"])");

    // The backend's export has no Content-Disposition and the save dialog is cancelled.
    ASSERT_TRUE(click(R"(.exam-row[data-exam-id="e-p"])", "Export"));
    const std::time_t now = std::time(nullptr);
    char day[16];
    std::strftime(day, sizeof day, "%Y-%m-%d", std::localtime(&now));
    const fs::path saved = home_.path() / "Downloads" / ("Physics__Lab_1_summary_" + std::string(day) + ".csv");
    ASSERT_TRUE(status_becomes("📊 Summary results exported! Saved to: " + saved.string()));
    std::ifstream in(saved);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "Student Name,Score\n");

    // The detailed results, asked as such and named by it.
    ASSERT_TRUE(click(R"(.exam-row[data-exam-id="e-p"])", "Export detailed"));
    const fs::path detailed = home_.path() / "Downloads" / ("Physics__Lab_1_detailed_" + std::string(day) + ".csv");
    ASSERT_TRUE(status_becomes("📊 Detailed results exported! Saved to: " + detailed.string()));
    EXPECT_EQ(backend_.requests_to("GET", "/api/exams/e-p/export-csv").back().query["format"], "detailed");
    // A refused export says the backend's reason, as text.
    backend_.script_reply("GET", "/api/exams/e-p/export-csv", 403, R"({"success":false,"message":"<b>Not your exam</b>"})");
    ASSERT_TRUE(click(R"(.exam-row[data-exam-id="e-p"])", "Export"));
    ASSERT_TRUE(status_becomes("Failed to export results: <b>Not your exam</b>"));
}

TEST_F(GtkExamRunTest, TeacherEditsVoidsManagesGroupsAndProfileAndAnUnpackableTemplateFallsBack) {
    backend_.seed({{"exams", {{{"id", "e-1"}, {"title", "Chem"}, {"status", "draft"}, {"max_score", 20}}}},
                   {"groups", {{{"id", "g1"}, {"name", "Group A"}, {"students", {{{"id", "u1"}, {"name", "Ann"}, {"email", "ann@s.test"}}}}}}},
                   {"submissions", {{{"id", "s-1"}, {"exam_id", "e-1"}, {"full_name", "Ann"}}}}});
    sign_in("T-KEY", "institution_faculty", "t@school.test");
    const auto run = [&](const std::string& body) { return js("const m = examPage.manage(); " + body + " return true;"); };
    struct Case {
        std::string action;  // page script run with the page's management parts as `m`
        std::string status;
        std::string method, path;  // the request it makes ("" for none)
        Json body;                 // keys the request's JSON body carries
    };
    const Json exam = Json::parse(R"({"id":"e-1","title":"Chem","max_score":20})");
    const std::string e = exam.dump();
    const std::vector<Case> cases = {
        {"await m.updateExam(" + e + ", {title: 'Chem 2'});", "Exam updated successfully", "PUT", "/api/exams/e-1", {{"title", "Chem 2"}}},
        {"await m.assignGroup(" + e + ", {id: 'g1', name: 'Group A'}, true);", "Exam assigned to Group A", "POST", "/api/exams/e-1/assign-groups", {{"group_ids", {"g1"}}}},
        {"await m.assignGroup(" + e + ", {id: 'g1', name: 'Group A'}, false);", "Exam unassigned from Group A", "POST", "/api/exams/e-1/unassign-groups", {{"group_ids", {"g1"}}}},
        {"await m.voidSubmission(" + e + ", {id: 's-1'}, 'copied');", "Submission voided successfully", "POST", "/api/void-submission", {{"submission_id", "s-1"}, {"reason", "copied"}}},
        {"await m.createGroup('  Group C ');", "Group created successfully", "POST", "/api/groups", {{"name", "Group C"}, {"student_ids", Json::array()}}},
        {"await m.renameGroup({id: 'g1', description: ''}, 'Group Z');", "Group updated successfully", "PUT", "/api/groups/g1", {{"name", "Group Z"}}},
        {"window.confirm = () => true; await m.deleteGroup({id: 'g9'});", "Group deleted successfully", "DELETE", "/api/groups/g9", Json::object()},
        {"await m.addStudent({id: 'g1', students: []}, {id: 'u2', full_name: 'Bo', user_type: 'institution_student'});", "Bo added to group", "POST", "/api/groups/g1/students", {{"student_ids", {"u2"}}}},
        {"await m.addStudent({id: 'g1', students: [{id: 'u1'}]}, {id: 'u1', full_name: 'Ann'});", "Ann is already in this group", "", "", nullptr},
        {"await m.addStudent({id: 'g1', students: []}, {id: 'f1', full_name: 'Fay', user_type: 'institution_faculty'});", "Only students can be added to groups", "", "", nullptr},
        {"await m.removeStudent({id: 'g1'}, {id: 'u1'});", "Student removed from group", "DELETE", "/api/groups/g1/students/u1", Json::object()},
        {"await m.updateProfile({user_email: 't@school.test', full_name: 'Tess', faculty_id: 'F7', department: 'Sci', position: 'Head', phone: '1'});",
         "Profile updated successfully", "PUT", "/license/update-profile/T-KEY",
         {{"user_email", "t@school.test"}, {"full_name", "Tess"}, {"faculty_id", "F7"}, {"employee_id", "F7"}, {"department", "Sci"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        const std::size_t before = c.method.empty() ? 0 : backend_.requests_to(c.method, c.path).size();
        // Changes the backend would keep: every request but reads and preflights.
        const auto changes = [&] {
            std::size_t n = 0;
            for (const auto& r : backend_.requests()) n += r.method != "GET" && r.method != "OPTIONS" ? 1 : 0;
            return n;
        };
        const std::size_t all_before = changes();
        ASSERT_TRUE(run("document.getElementById('exam-status').textContent = ''; " + c.action));
        ASSERT_TRUE(becomes("return document.getElementById('exam-status').textContent.startsWith(" + Json(c.status).dump() + ");", true));
        if (c.method.empty()) {
            EXPECT_EQ(changes(), all_before);
            continue;
        }
        const auto sent = backend_.requests_to(c.method, c.path);
        ASSERT_EQ(sent.size(), before + 1);
        if (c.body.empty()) continue;
        const Json body = Json::parse(sent.back().body);
        EXPECT_EQ(body.value("license_key", ""), c.path.starts_with("/license/") ? "" : "T-KEY");
        for (const auto& [key, value] : c.body.items()) EXPECT_EQ(body[key], value) << key;
    }
    EXPECT_EQ(backend_.submissions()[0]["status"], "voided");

    // A template whose project cannot be read goes as the minimal container, and the exam is made.
    backend_.clear_requests();
    ASSERT_TRUE(js("examPage.createExam({title: 'Bio', due_date: '2031-01-01T00:00:00Z', max_score: 10, projectId: 'no-such-project'});"
                   "return true;"));
    ASSERT_TRUE(status_becomes("Exam “Bio” created with Project.vrq. VRQ template attached (simplified version)", 60s));
    const auto uploads = backend_.requests_to("POST", "/api/upload");
    ASSERT_EQ(uploads.size(), 1u);
    for (const auto& part : uploads[0].parts) {
        if (part.name == "file") {
            EXPECT_TRUE(part.content.starts_with("PK"));
        }
    }
    for (const auto& entry : fs::directory_iterator(data_dir() / "temp")) {
        EXPECT_FALSE(entry.path().filename().string().starts_with("exam_template_")) << entry.path();
    }
}

// The teacher's list: typing is merged into one request 300 ms after the last key, filters and the
// sort go along, a list asked again within 15 s comes from the cache, and a change of exam data
// or of the active account drops the cache.
TEST_F(GtkExamRunTest, TheListMergesTypingSendsFiltersCachesAndForgetsOnAnAccountSwitch) {
    backend_.seed({{"exams", {{{"id", "e-1"}, {"title", "Algebra"}, {"status", "draft"}}}}});
    sign_in("T-KEY", "institution_faculty", "t@school.test");
    const auto listings = [this] { return backend_.requests_to("GET", "/api/exams"); };
    const std::size_t before = listings().size();

    ASSERT_TRUE(js(R"(const search = document.getElementById("exam-search");
        for (const text of ["a", "al", "alg"]) { search.value = text; search.dispatchEvent(new Event("input")); }
        return true;)"));
    ASSERT_TRUE(gtktest::pump_until([&] { return listings().size() > before; }, gtktest::kPatience));
    EXPECT_TRUE(becomes("return document.querySelectorAll('.exam-row').length;", 1));
    std::vector<testkit::RecordedRequest> asked = listings();
    ASSERT_EQ(asked.size(), before + 1) << "three keys, one request";
    EXPECT_EQ(asked.back().query["q"], "alg");
    EXPECT_EQ(asked.back().query["license_key"], "T-KEY");
    EXPECT_EQ(asked.back().query["limit"], "50");

    ASSERT_TRUE(js(R"(const status = document.getElementById("exam-status-filter");
        status.value = "draft"; status.dispatchEvent(new Event("change"));
        const sort = document.getElementById("exam-sort");
        sort.value = "title"; sort.dispatchEvent(new Event("change"));
        return true;)"));
    ASSERT_TRUE(gtktest::pump_until([&] { return listings().size() >= before + 3; }, gtktest::kPatience));
    asked = listings();
    EXPECT_EQ(asked.back().query["status"], "draft");
    EXPECT_EQ(asked.back().query["sort"], "title");
    EXPECT_EQ(asked.back().query["q"], "alg");

    // Asked again at once, once the page holds that list: from the cache.
    ASSERT_TRUE(becomes(R"(return [...window.examPage.page.cache.keys()].some((k) => JSON.parse(k).includes("title"));)", true));
    ASSERT_TRUE(js("await window.examPage.renderList(); return true;"));
    EXPECT_EQ(listings().size(), asked.size());
    // Dropped on a change of exam data and on an account switch.
    for (const char* event : {"examDataChanged", "account-switched"}) {
        SCOPED_TRACE(event);
        const std::size_t now = listings().size();
        ASSERT_TRUE(js(std::string("window.dispatchEvent(new Event('") + event +
                       "')); await window.examPage.renderList(); return true;"));
        EXPECT_EQ(listings().size(), now + 1);
    }

    // A backend with a second page: the pager asks for it and back, the filters kept.
    const auto page_of = [](int number) {
        return Json{{"success", true},
                    {"data", {{{"id", "e-" + std::to_string(number)}, {"title", "Page " + std::to_string(number)}, {"status", "draft"}}}},
                    {"pagination", {{"page", number}, {"limit", 50}, {"total", 51}, {"total_pages", 2},
                                    {"has_next", number == 1}, {"has_prev", number == 2}}}}.dump();
    };
    backend_.script_reply("GET", "/api/exams", 200, page_of(1));
    ASSERT_TRUE(js("window.dispatchEvent(new Event('examDataChanged')); await window.examPage.renderList(); return true;"));
    const char* pager = R"js(const p = document.getElementById("exam-pager");
        return p.hidden ? null : [...p.children].map((c) => c.textContent + (c.disabled ? " (off)" : ""));)js";
    EXPECT_TRUE(becomes(pager, Json::array({"Previous (off)", "Page 1 of 2", "Next"})));
    backend_.script_reply("GET", "/api/exams", 200, page_of(2));
    ASSERT_TRUE(click("#exam-pager", "Next"));
    EXPECT_TRUE(becomes("return document.querySelector('.exam-row h3')?.textContent ?? null;", "Page 2"));
    EXPECT_TRUE(becomes(pager, Json::array({"Previous", "Page 2 of 2", "Next (off)"})));
    asked = listings();
    EXPECT_EQ(asked.back().query["page"], "2");
    EXPECT_EQ(asked.back().query["status"], "draft");
    ASSERT_TRUE(click("#exam-pager", "Previous"));
    EXPECT_TRUE(becomes("return document.querySelector('.exam-row h3')?.textContent ?? null;", "Page 1"));
}

// A backend that does not answer its health path: the page says so and asks for no list; once
// the network is back and the backend answers, the list loads.
TEST_F(GtkExamRunTest, WithoutAHealthAnswerThePageWorksOfflineUntilTheNetworkIsBack) {
    backend_.seed({{"exams", {{{"id", "e-1"}, {"title", "Algebra"}, {"status", "draft"}}}}});
    backend_.script_reply("GET", "/health", 503, R"({"success":false})");
    sign_in("T-KEY", "institution_faculty", "t@school.test");
    ASSERT_TRUE(status_becomes(
        "The exam service cannot be reached: showing what this page already has. It loads again once the network is back."));
    EXPECT_EQ(js("return document.querySelectorAll('.exam-row').length;"), "0");
    EXPECT_TRUE(backend_.requests_to("GET", "/api/exams").empty());

    ASSERT_TRUE(js("window.dispatchEvent(new Event('online')); return true;"));
    EXPECT_TRUE(becomes("return document.querySelector('.exam-row h3')?.textContent ?? null;", "Algebra"));
    EXPECT_TRUE(status_becomes(""));
}

}  // namespace
