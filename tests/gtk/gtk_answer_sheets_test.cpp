// The answer-sheet tab of the real exam page under Xvfb, over the real dispatcher and a real
// store: the groups and the profile come from the fake exam backend, the grading model is the
// OpenAI-compatible fake provider, the phone scan server listens on 127.0.0.2 and the test posts
// to its link as a phone would, and the export goes through the scripted save dialog. The page is
// driven by script evaluation; every wait is on a condition.
#include <cairo-pdf.h>
#include <cairo.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <zip.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/json.h"
#include "core/whole_file.h"
#include "db/pool.h"
#include "db/store.h"
#include "fakes/exam_backend_fake.h"
#include "fakes/provider_fakes.h"
#include "handlers/api/service_settings.h"
#include "handlers/phone_scan/scan_server.h"
#include "kit/scoped_env.h"
#include "main/dispatcher.h"
#include "main/feature_wiring.h"
#include "net/http_client.h"
#include "platform/command_message.h"
#include "platform/gtk/gtk_shell.h"
#include "platform/lan_address.h"
#include "platform/save_dialog.h"
#include "gtk_test_support.h"

namespace {

namespace fs = std::filesystem;
using core::Json;
using gtktest::page_value;
using gtktest::page_value_becomes;
using gtktest::page_window;
using gtktest::pump_until;
using namespace std::chrono_literals;

// Two payloads the fake model puts into its comment. The image has a source that fails to load, so
// if the page took the text as markup its error handler would run and set window.__pwned, which
// the review step reads back. The formula tries to make a link with a javascript address through
// the maths renderer.
constexpr const char* kHostile = "<img src=x onerror=window.__pwned=1>";
constexpr const char* kHostileTex = "$\\href{javascript:alert(1)}{x}$";

// A JPEG of one colour, `width` x `height`.
std::string jpeg(int width, int height, guint32 rgba) {
    // No alpha channel is asked for, so the last byte of `rgba` has no effect: 0xff0000ff is plain
    // red.
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
    gdk_pixbuf_fill(pixbuf, rgba);
    gchar* data = nullptr;
    gsize size = 0;
    // The option list is pairs of names and values closed by a null. The buffer is allocated by
    // the library and holds zero bytes, so it is copied by its size and then released with g_free.
    gdk_pixbuf_save_to_buffer(pixbuf, &data, &size, "jpeg", nullptr, "quality", "90", nullptr);
    std::string out(data, size);
    g_free(data);
    g_object_unref(pixbuf);
    return out;
}

// A PDF of `pages` A4 pages, each with a line of text.
void pdf(const fs::path& path, int pages) {
    // The size is in points, 1/72 inch. The ratio matters later: a page drawn 2000 pixels high is
    // 2000 * 595 / 842 = 1413 pixels wide, the width expected of the uploaded PDF sheets.
    cairo_surface_t* surface = cairo_pdf_surface_create(path.c_str(), 595, 842);
    cairo_t* cr = cairo_create(surface);
    for (int page = 1; page <= pages; ++page) {
        cairo_set_source_rgb(cr, 0, 0, 0);
        cairo_move_to(cr, 72, 120);
        cairo_set_font_size(cr, 24);
        cairo_show_text(cr, ("Page " + std::to_string(page)).c_str());
        // Ends this page and starts an empty one; without it the texts would be drawn over each
        // other on a single page.
        cairo_show_page(cr);
    }
    // The context holds a reference to the surface, so both must be released before the PDF is
    // finished and its trailer written. The file can be read once this function returns.
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
}

// The stream is a temporary, closed at the end of the statement, so the bytes have been handed to
// the system before the caller passes the path on.
void write(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// A Word document holding one paragraph of text.
bool docx(const fs::path& path, const std::string& paragraph) {
    // `paragraph` goes into the XML as it is, so it must not hold characters such as < or &.
    int code = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (archive == nullptr) return false;
    const std::string xml = "<w:document><w:body><w:p><w:r><w:t>" + paragraph + "</w:t></w:r></w:p></w:body></w:document>";
    // The last argument, 0, leaves the buffer with the caller. libzip reads it when the archive is
    // closed, so `xml` must live until then.
    zip_source_t* source = zip_source_buffer(archive, xml.data(), xml.size(), 0);
    const bool added = source != nullptr && zip_file_add(archive, "word/document.xml", source, ZIP_FL_ENC_UTF_8) >= 0;
    // The close comes first in the condition so that it also runs when adding the part failed; it
    // is the step that writes the file.
    return zip_close(archive) == 0 && added;
}

// The marks the fake model gives every sheet: one question, with texts that must stay inert.
Json grade_reply() {
    // The additional braces make "questions" an array holding one object. The score of 6 here is
    // what the review step first shows as "Total: 6 / 20", the 20 being the total typed when the
    // evaluation is created.
    const Json grade = {{"questions", {{{"question_no", "1"}, {"status", "partial"}, {"score", 6}, {"max_score", 10},
                                        {"ai_comment", std::string(kHostile) + " and " + kHostileTex},
                                        {"mark_x", 0.5}, {"mark_y", 0.4}, {"page_no", 1}}}},
                        {"overall_comment", "Clear working"}};
    // The marks travel as JSON text inside the message's content string, as a chat completion
    // carries text and not an object.
    return {{"id", "chatcmpl-ase"}, {"object", "chat.completion"}, {"model", "fake/vision"},
            {"choices", {{{"index", 0}, {"message", {{"role", "assistant"}, {"content", grade.dump()}}}, {"finish_reason", "stop"}}}}};
}

// Built before the shell: its options carry the backend's and the provider's addresses.
struct Fakes {
    // Order matters: members are built from top to bottom, and backend_env_ asks backend_ for its
    // address. They are destroyed in reverse, so the variables go before the servers they point
    // to.
    testkit::FakeExamBackend backend_;
    testkit::FakeProvider provider_{testkit::WireKind::openai, "sk-ase"};
    testkit::ScopedEnv backend_env_{std::string(handlers::api::kBackendUrlVariable), backend_.base_url()};
    testkit::ScopedEnv lan_{std::string(platform::kLanAddressVariable), "127.0.0.2"};
    testkit::ScopedEnv scan_host_{std::string(handlers::phone_scan::kPhoneScanHostVariable), "127.0.0.2"};
};

// Reads the addresses of running fakes, so `fakes` must be fully built before the call.
platform::GtkShellOptions options_for(const Fakes& fakes) {
    platform::GtkShellOptions options = gtktest::app_options();
    options.backend_url = fakes.backend_.base_url();
    options.cloud_chat_url = fakes.provider_.base_url();
    return options;
}

// Defined in every script the test runs in the page: the tab's section, its text, a click on a
// button by its label, the bridge, and the current evaluation.
constexpr const char* kPrelude = R"(
const host = document.getElementById("answer-sheets");
const text = () => host?.textContent ?? "";
const click = (label, scope = host) => {
  const node = [...scope.querySelectorAll("button")].find((b) => b.textContent.startsWith(label));
  if (!node) throw new Error("no button " + label);
  node.click();
  return true;
};
const bridge = await import("/bridge.js");
const current = () => window.answerSheets.screens.ui.current;
const setValue = (node, value, event = "input") => { node.value = value; node.dispatchEvent(new Event(event)); };
)";

// Fakes must stay the first base: bases are built in the order listed here, and ShellTest's
// constructor is given options made from the fakes' addresses. It also means the fakes outlive the
// shell.
class GtkAnswerSheetsTest : public Fakes, public gtktest::ShellTest {
protected:
    // runtime_ comes from the ShellTest base, which is complete by the time dispatcher_ is built.
    GtkAnswerSheetsTest() : ShellTest(options_for(*this)), dispatcher_(app::product_commands(), runtime_) {}

    void SetUp() override {
        const fs::path data = temp_.path() / "data";
        fs::create_directories(data / "temp");
        // The opened pool is moved into the feature wiring below, so `pool` must not be used after
        // that.
        auto pool = db::open_startup_store(data, [](std::string_view) {});
        ASSERT_TRUE(pool) << pool.error();
        app::FeatureServices services;
        services.save_dialog = save_dialog_;
        app::wire_features(shell_, std::move(*pool), services);
        db::StoreOptions options;
        options.data_dir = [data] { return core::Result<fs::path>(data); };
        // Points at the same data folder as the pool opened above, so both work on one store.
        ASSERT_TRUE(db::init_database(options));

        // The signed-in teacher: the account key from the system row, the rest from the backend.
        shell_.set_command_handler([this](platform::CommandMessage message, platform::Reply reply) {
            {
                // The lock covers the count alone. The mutex is not recursive, so holding it
                // during the dispatch would block if that led back to this handler or to calls().
                const std::lock_guard lock(mutex_);
                // Counted here because the message is moved away by the dispatch below.
                ++calls_[message.name];
            }
            // This command is answered on the spot and does not reach the dispatcher, so the store
            // needs no account key.
            if (message.name == "get_system_config") {
                reply.resolve(Json{{"license_key", "ASE-KEY"}});
                return;
            }
            dispatcher_.dispatch(std::move(message), std::move(reply));
        });
        // Three students to try the roster rules: A and B share the id 7, and the third has only
        // an email. The evaluation should end with A holding roll number 7, B with none, and the
        // email used as the third one's name.
        backend_.seed({{"profile", {{"user", {{"email", "t@school.test"}, {"user_type", "institution_faculty"}}}}},
                       {"groups", {{{"id", "g1"}, {"name", "7B"}, {"student_count", 3},
                                    {"students", {{{"student_id", 7}, {"name", "A"}},
                                                  {{"student_id", 7}, {"name", "B"}},
                                                  {{"email", "c@school.test"}}}}}}}});
        // Hands out the same key the fake provider was built with.
        backend_.script_reply("POST", "/api/openrouter/key/.*", 200,
                              Json{{"success", true}, {"data", {{"key", "sk-ase"}}}}.dump(), -1);
        // A browser asks with OPTIONS before it posts JSON with an authorization header to another
        // origin, and withholds the reply from the script unless that too carries the allowing
        // header. Hence the headers on both routes.
        const std::vector<std::pair<std::string, std::string>> cors{
            {"Access-Control-Allow-Origin", "*"}, {"Access-Control-Allow-Headers", "content-type, authorization"},
            {"Access-Control-Allow-Methods", "POST, OPTIONS"}};
        provider_.server().on("OPTIONS", "/v1/chat/completions", testkit::Reply{204, "", "text/plain", cors});
        // The headers are captured by value because the server calls this after SetUp has returned
        // and its locals are gone.
        provider_.server().on("POST", "/v1/chat/completions", [cors](const testkit::RecordedRequest&) {
            testkit::Reply reply = testkit::json_reply(200, grade_reply());
            for (const auto& header : cors) reply.headers.push_back(header);
            return reply;
        });
    }

    void TearDown() override {
        // The state may be absent, hence the check. The scan server is stopped before the store's
        // pool is cleared, so it is not left running without one.
        if (auto scan = shell_.states().get<handlers::phone_scan::AseScanState>()) scan->stop();
        db::clear_process_pool();
    }

    fs::path temp_folder() const { return temp_.path() / "data" / "temp"; }

    // The prelude and the body form one script, which may await and must return its answer. The
    // result is JSON text: a string comes back in quotes, so callers parse it or compare it with
    // its quoted form.
    std::optional<std::string> js(const std::string& body) { return page_value(shell_, "main", kPrelude + body); }
    // `expected` is turned into JSON text to match what the page answers. Bodies return null while
    // an element is still missing, so an early try is a mismatch and not a script error.
    bool becomes(const std::string& body, const Json& expected, std::chrono::milliseconds timeout = gtktest::kPatience) {
        return page_value_becomes(shell_, "main", kPrelude + body, expected.dump(), timeout);
    }
    // Scripts the next file choice of the page.
    void choose(const std::vector<fs::path>& paths) {
        // Adds one list to the queue that the page's file chooser takes from, so call it once
        // before each click that opens a chooser, and after the script that creates
        // window.__choices. A failed assertion here leaves this helper, not the test.
        Json list = Json::array();
        for (const fs::path& path : paths) list.push_back(path.string());
        ASSERT_EQ(js("window.__choices.push(" + list.dump() + "); return true;"), "true");
    }
    // A command that was not called yet is added with a count of 0, so this also works before the
    // first call.
    int calls(const std::string& name) {
        const std::lock_guard lock(mutex_);
        return calls_[name];
    }

    // Shared with the feature services in SetUp, so paths queued by the test reach the dialog the
    // export uses.
    std::shared_ptr<platform::ScriptedSaveDialog> save_dialog_ = std::make_shared<platform::ScriptedSaveDialog>();
    app::Dispatcher dispatcher_;
    std::mutex mutex_;
    // Calls by command name; read and written under mutex_.
    std::map<std::string, int> calls_;
};

// One long run in which each stage builds on the data left by earlier ones. ASSERT guards what
// later stages need; EXPECT is for checks the run can go on without.
TEST_F(GtkAnswerSheetsTest, ATeacherTakesAnEvaluationFromGroupToWorkbook) {
    // Fixtures in the app's temp folder, where the page's own file copies go.
    const fs::path key_pdf = temp_folder() / "key.pdf";
    pdf(key_pdf, 4);
    const fs::path key_docx = temp_folder() / "key.docx";
    ASSERT_TRUE(docx(key_docx, "Question 1: F = ma (10 marks)"));
    const fs::path roster_csv = temp_folder() / "roster.csv";
    // Dup has roll number 7, which A from the group already holds; 21 and 23 are free.
    write(roster_csv, "Student Name,Roll\nRavi,21\nDup,7\nMia,23\n");
    pdf(temp_folder() / "a.pdf", 1);
    pdf(temp_folder() / "b.pdf", 2);
    // The widths differ, 300 and 500, so the order of the pages can be told from the stored
    // images.
    write(temp_folder() / "1.jpg", jpeg(300, 400, 0xff0000ff));
    write(temp_folder() / "2.jpg", jpeg(500, 400, 0x00ff00ff));

    ASSERT_TRUE(shell_.create_window("main", page_window("exam/index.html")));
    // The page's script loads after the window is created; setting the choosers earlier would fail
    // on an undefined object.
    ASSERT_TRUE(page_value_becomes(shell_, "main", "return typeof window.answerSheets;", R"("object")"));
    // The choosers are replaced before the tab is opened, so no native dialog can block the run.
    // An empty queue acts as a choice of no files.
    ASSERT_EQ(js(R"(
      window.__choices = [];
      window.answerSheets.setChoosers({ files: async () => window.__choices.shift() ?? [], confirm: async () => true });
      await window.answerSheets.open();
      return true;)"), "true");
    ASSERT_TRUE(becomes("return text().includes('No evaluations yet');", true));

    // Created for the backend's group: the roster is the group's, each roll number once.
    ASSERT_EQ(js("return click('New evaluation');"), "true");
    ASSERT_TRUE(becomes("return [...host.querySelectorAll('select[name=group] option')].map((o) => o.textContent);",
                        Json::array({"No group", "7B (3)"})));
    // The group is picked by the option value "0", which stands for 7B. requestSubmit is used
    // because, unlike submit(), it fires the form's submit event.
    ASSERT_EQ(js(R"(
      const form = host.querySelector("form");
      form.querySelector("input[name=title]").value = "Physics";
      form.querySelector("input[name=total]").value = "20";
      form.querySelector("select[name=group]").value = "0";
      const picker = form.querySelector(".model-picker select");
      setValue(picker, [...picker.options].find((o) => o.textContent === "Cloud model").value, "change");
      setValue(form.querySelector(".model-picker input"), "fake/vision");
      form.requestSubmit();
      return true;)"), "true");
    ASSERT_TRUE(becomes("return host.querySelector('h3')?.textContent ?? null;", "Answer Key"));
    // Reads the students back through the bridge, so this checks what was stored and not just what
    // is drawn.
    EXPECT_TRUE(becomes(R"(
      const list = await bridge.invoke("ase_list_students", { assessmentId: current().id });
      return list.map((s) => [s.full_name, s.roll_no]);)",
                        Json::parse(R"([["A","7"],["B",null],["c@school.test",null]])")));

    // The CSV import: the row whose roll number is taken is refused and listed; the wizard stays.
    choose({roster_csv});
    // showStep is awaited first, since the click throws when its button is not there yet.
    ASSERT_EQ(js("await window.answerSheets.screens.showStep('students'); return click('Import CSV');"), "true");
    // The file has four lines; the header is not counted.
    ASSERT_TRUE(becomes("return host.querySelector('.csv-wizard h3')?.textContent ?? null;", "Map columns (3 rows found)"));
    ASSERT_EQ(js("return click('Import', host.querySelector('.csv-wizard'));"), "true");
    // Rows count from 1 after the header: Ravi is row 1, Dup row 2. Only the text before the colon
    // is compared, so the wording of the reason may change.
    ASSERT_TRUE(becomes("return [...host.querySelectorAll('.csv-errors li')].map((li) => li.textContent.split(':')[0]);",
                        Json::array({"Row 2 (Dup)"})));
    EXPECT_EQ(js("return [text().includes('Added 2 students.'), Boolean(host.querySelector('.csv-wizard'))];"), "[true,true]");

    // A four-page PDF key, each page drawn 2000 pixels on its longer side; then a Word key's text.
    choose({key_pdf});
    ASSERT_EQ(js("await window.answerSheets.screens.showStep('key'); return click('Upload key');"), "true");
    // Waits for each image to decode, as the natural size is 0 before that. A failed decode is
    // swallowed and shows up as a wrong size, so the wait can try again.
    ASSERT_TRUE(becomes(R"(
      const pages = [...host.querySelectorAll("img.key-page")];
      await Promise.all(pages.map((p) => p.decode().catch(() => {})));
      return pages.map((p) => Math.max(p.naturalWidth, p.naturalHeight));)",
                        Json::array({2000, 2000, 2000, 2000}), 120s));
    choose({key_docx});
    ASSERT_EQ(js("return click('Replace key');"), "true");
    ASSERT_TRUE(becomes("return host.querySelector('textarea.key-text')?.value ?? null;", "Question 1: F = ma (10 marks)", 60s));

    // A rubric row, saved.
    ASSERT_EQ(js(R"(
      click("Add question");
      const row = [...host.querySelectorAll(".rubric-row")].pop();
      const [, summary, max] = row.querySelectorAll("input");
      setValue(summary, "Newton's second law");
      setValue(max, "10");
      return click("Save rubric");)"), "true");
    // The maximum was typed as the text "10" and must be stored as a number. The question number
    // was not typed; the row supplies "1".
    ASSERT_TRUE(becomes(R"(
      const key = await bridge.invoke("ase_get_answer_key", { assessmentId: current().id });
      return JSON.parse(key.question_rubric_json);)",
                        Json::parse(R"([{"question_no":"1","expected_answer_summary":"Newton's second law","suggested_max_score":10}])")));

    // Uploads: one sheet per PDF, the two images together in path order.
    choose({temp_folder() / "a.pdf", temp_folder() / "b.pdf", temp_folder() / "2.jpg", temp_folder() / "1.jpg"});
    // 2.jpg is given before 1.jpg on purpose: the sheet must still be named after 1.jpg and have
    // its pages in the order 300, 500. Four files make three sheets.
    ASSERT_EQ(js("await window.answerSheets.screens.showStep('sheets'); return click('Upload files');"), "true");
    ASSERT_TRUE(becomes("return host.querySelectorAll('tr[data-sheet-id]').length;", 3, 120s));
    // Answers null while progress text is shown, so pages are not measured half-way through the
    // upload. Each page is then loaded through the bridge and its real width taken.
    ASSERT_TRUE(becomes(R"(
      if (host.querySelector(".progress")?.textContent) return null;
      const width = async (path) => {
        const [mime, base64] = await bridge.invoke("ase_get_image_base64", { path });
        const image = new Image();
        image.src = `data:${mime};base64,${base64}`;
        await image.decode();
        return image.naturalWidth;
      };
      const list = await bridge.invoke("ase_list_bundles", { assessmentId: current().id });
      return Promise.all(list.map(async (b) => [b.sheet.original_filename, await Promise.all(b.pages.map((p) => width(p.file_path)))]));)",
                        Json::parse(R"([["a.pdf",[1413]],["b.pdf",[1413,1413]],["1.jpg",[300,500]]])"), 60s));

    // A phone scan: the link as a QR code and text; a bundle of two pages posted to it shows up.
    ASSERT_EQ(js("return click('Scan with phone');"), "true");
    ASSERT_TRUE(becomes("return Boolean(host.querySelector('.phone-scan canvas.qr')) && (host.querySelector('.scan-url')?.textContent ?? '').startsWith('http://127.0.0.2:');", true));
    // The script's answer is a JSON string; parsing removes the quotes.
    const std::string link = Json::parse(*js("return host.querySelector('.scan-url').textContent;")).get<std::string>();
    // Uses EXPECT because ASSERT cannot be used in a function that returns a value. On failure an
    // empty or unexpected body goes back, and the caller checks the id it needs.
    const auto post = [](const std::string& url, std::string body, const std::string& type) {
        net::Request request;
        request.method = net::Method::post;
        request.url = url;
        request.headers = {{"Content-Type", type}};
        request.body = std::move(body);
        auto reply = net::send(request);
        EXPECT_TRUE(reply && reply->status() == 200) << url << ": " << (reply ? reply->body : std::string("no reply"));
        return reply ? reply->body : std::string();
    };
    const int lists_before = calls("ase_list_bundles");
    // The reply's id names the new bundle; the pages and the closing call are posted under it.
    const std::string sheet = Json::parse(post(link + "/bundles", R"({"student_name":"Phone Kid","roll_no":"31"})",
                                               "application/json"))
                                  .value("id", "");
    ASSERT_FALSE(sheet.empty());
    post(link + "/bundles/" + sheet + "/pages", jpeg(600, 800, 0x2040ffff), "image/jpeg");
    post(link + "/bundles/" + sheet + "/pages", jpeg(600, 800, 0x40ff20ff), "image/jpeg");
    post(link + "/bundles/" + sheet + "/done", "", "application/json");
    // Finds the row by the id the server gave. The cells at index 3 and 4 hold the page count and
    // the source.
    ASSERT_TRUE(becomes(R"(
      const row = host.querySelector('tr[data-sheet-id=")" + sheet + R"("]');
      return row ? [row.querySelector("input.student-name").value, row.children[3].textContent, row.children[4].textContent] : null;)",
                        Json::array({"Phone Kid", "2", "Phone scan"})));
    EXPECT_GE(calls("ase_list_bundles"), lists_before + 1);

    // A burst of scan events for this evaluation reloads the table once; another's, not at all.
    const std::string assessment = Json::parse(*js("return current().id;")).get<std::string>();
    // Lets reloads still pending from the phone scan finish; otherwise they would be counted as
    // part of the burst.
    ASSERT_TRUE(gtktest::settle(shell_, {"main"}));
    const int burst_before = calls("ase_list_bundles");
    shell_.emit_to("main", "ase-scan", Json{{"kind", "page"}, {"assessment_id", "another"}, {"sheet_id", sheet}});
    for (int i = 0; i < 50; ++i) {
        shell_.emit_to("main", "ase-scan", Json{{"kind", "page"}, {"assessment_id", assessment}, {"sheet_id", sheet}});
    }
    // Waits for the first reload, then the pause below gives a second one time to appear. The
    // exact count afterwards covers both claims: 50 events gave one reload and the foreign event
    // added none.
    ASSERT_TRUE(pump_until([&] { return calls("ase_list_bundles") > burst_before; }));
    gtktest::pump_for(1s);  // well past the reload delay: no second reload comes
    EXPECT_EQ(calls("ase_list_bundles"), burst_before + 1);

    // Evaluating in the background against the fake provider marks every sheet.
    ASSERT_EQ(js("return click('Evaluate in background');"), "true");
    // Four sheets: the three uploaded and the one from the phone.
    ASSERT_TRUE(becomes("return [...host.querySelectorAll('td.status')].map((c) => c.textContent);",
                        Json::array({"Evaluated", "Evaluated", "Evaluated", "Evaluated"}), 180s));
    EXPECT_FALSE(provider_.requests().empty());

    // Review: the hostile comment stays text, the formula is refused; 12 on a question worth 10
    // stores 10 and the total follows.
    ASSERT_EQ(js("const [first] = await bridge.invoke('ase_list_bundles', { assessmentId: current().id });"
                 "await window.answerSheets.screens.showStep('review', { sheetId: first.sheet.id }); return true;"),
              "true");
    ASSERT_TRUE(becomes("return host.querySelector('.review-total')?.textContent ?? null;", "Total: 6 / 20"));
    // Leaving the step closed the phone link: it has ended, or its server with it.
    EXPECT_EQ(calls("ase_scan_close"), 1);
    // A failed request means the server is gone; a 404 means it runs but no longer knows the link.
    // Either counts as closed.
    const auto ended = net::send(net::Request{.url = link + "/state"});
    EXPECT_TRUE(!ended || ended->status() == 404);
    // The second value adds the injected elements found to the flag the payload would set, so 0
    // means that neither the markup nor its script took effect.
    EXPECT_EQ(js(R"(
      const comment = host.querySelector(".question .comment");
      return [comment.textContent.startsWith(")" + std::string(kHostile) + R"("),
              host.querySelectorAll("img[onerror], a[href^='javascript']").length + (window.__pwned ?? 0)];)"),
              "[true,0]");
    ASSERT_EQ(js("setValue(host.querySelector('.question input.mark'), '12', 'change'); return true;"), "true");
    ASSERT_TRUE(becomes("return host.querySelector('.review-total')?.textContent ?? null;", "Total: 10 / 20"));
    // Checks the stored record as well, since the total on the page could be right without the
    // override having been saved.
    EXPECT_TRUE(becomes(R"(
      const [first] = await bridge.invoke("ase_list_bundles", { assessmentId: current().id });
      const record = await bridge.invoke("ase_get_sheet_results", { sheetId: first.sheet.id });
      return record.questions[0].teacher_override_score;)",
                        10));

    // The workbook, through the scripted save dialog.
    const fs::path saved = temp_.path() / "Physics results.xlsx";
    // Queued before the click, so the dialog has its answer ready when the export asks.
    save_dialog_->queue(saved);
    ASSERT_EQ(js("await window.answerSheets.screens.showStep('results'); return click('Export to Excel');"), "true");
    // The export runs after the click has returned, so the file is waited for. If it does not
    // come, the page's own export error is printed.
    ASSERT_TRUE(pump_until([&] { return fs::exists(saved) && fs::file_size(saved) > 0; }, 60s))
        << js("return host.querySelector('.export-error')?.textContent ?? null;").value_or("");
    // An .xlsx workbook is a ZIP archive, and those begin with the letters PK.
    EXPECT_EQ(core::read_whole_file(saved).value().substr(0, 2), "PK");
    ASSERT_EQ(save_dialog_->requests().size(), 1u);
    EXPECT_EQ(js("return host.querySelector('.export-error').textContent;"), R"("")");
}

}  // namespace
