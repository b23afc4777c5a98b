// The page index: heading and range rules as tables, builds of cairo-drawn PDFs (outline, headings,
// windows) through the dispatcher, summaries and retrieval against an OpenAI-compatible chat fake on
// loopback, and the cache file names against Python's SipHash-1-3.
#include "handlers/pageindex/page_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include <nlohmann/json.hpp>

#include "../vecbase/cairo_pdf.h"
#include "core/json.h"
#include "core/atomic_file.h"
#include "handlers/vecbase/text_rules.h"
#include "kit/fake_http_server.h"
#include "kit/scoped_env.h"
#include "kit/test_app.h"

namespace {

namespace fs = std::filesystem;
using namespace handlers::pageindex;

// Each line holds ten numbered words, starting at page * 1000 + line * 10, so words tell which
// page a text came from. Pages count from zero here: words 6000 to 6009 are the first line of
// index 6, which is page 7 of the PDF. More than 100 lines would run into the next page's numbers.
std::vector<std::string> page_lines(std::size_t page, std::size_t lines = 40) {
    std::vector<std::string> out;
    for (std::size_t l = 0; l < lines; ++l) out.push_back(testpdf::fixture_words(page * 1000 + l * 10, page * 1000 + l * 10 + 10));
    return out;
}

// Pages whose lines are not taken for headings, so a PDF made of them alone falls back to windows.
std::vector<std::vector<std::string>> plain_pages(std::size_t count) {
    std::vector<std::vector<std::string>> pages;
    for (std::size_t p = 0; p < count; ++p) pages.push_back(page_lines(p));
    return pages;
}

TEST(PageIndexRules, HeadingsAsTheRuleSays) {
    // The rows come in near pairs. "Chapter 3: Fractions" counts, but a closing full stop turns
    // the line into a sentence; a comma inside does no harm, a semicolon at the end does. "2.1
    // Methods" needs its capital letter. Capitals alone are enough for THE WATER CYCLE but not for
    // the single word INTRODUCTION.
    const std::vector<std::pair<std::string, bool>> cases{
        {"Chapter 3: Fractions", true},
        {"APPENDIX B", true},
        {"2.1 Methods", true},
        {"THE WATER CYCLE", true},
        {"Lesson 4", true},
        {"Chapter 3 ends here.", false},
        {"INTRODUCTION", false},
        {"123456789 Tiny", false},
        {"one two three four five six seven eight nine ten eleven twelve thirteen fourteen fifteen", false},
        {"2.1 methods", false},
        {"Section 2, then", true},
        {"Unit 1;", false},
    };
    for (const auto& [line, heading] : cases) EXPECT_EQ(is_heading(line), heading) << line;
}

TEST(PageIndexRules, RangesEndBeforeTheNextEntryOfTheSameOrAHigherLevel) {
    // Entries are title, level and first page, in a document of 12 pages. A runs to 3, since A.1
    // and A.2 are deeper and do not end it, but B on page 4 does. A.2 and B both start on page 4;
    // ending before B would give page 3, so the range is held at 4 to 4 and never runs backwards.
    // C has no successor and runs to the last page.
    const auto nodes = build_index_nodes({{"A", 1, 1}, {"A.1", 2, 2}, {"A.2", 2, 4}, {"B", 1, 4}, {"C", 1, 9}}, 12);
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
    for (const auto& n : nodes) ranges.emplace_back(n.page_start, n.page_end);
    EXPECT_EQ(ranges, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{1, 3}, {2, 3}, {4, 4}, {4, 8}, {9, 12}}));
}

TEST(PageIndexRules, SummaryPromptsTakeTheFirst900WordsOfNodesWithoutSummary) {
    // The first page is empty and the second has 2000 words. The section covers both, and the
    // empty page must add nothing to its text.
    std::vector<std::string> pages{std::string(), testpdf::fixture_words(0, 2000)};
    std::vector<PageIndexNode> nodes{{"n1", "Done", 1, 1, 1, "kept"}, {"n2", "Long", 1, 1, 2, std::nullopt}};
    const auto prompts = section_summary_prompts(nodes, pages);
    ASSERT_EQ(prompts.size(), 1u);
    // The number is the node's position in the list, not the position of the prompt: "Done" at 0
    // is skipped because it has a summary. It tells where the finished summary belongs.
    EXPECT_EQ(prompts[0].first, 1u);
    EXPECT_EQ(prompts[0].second, "Section title: Long\n\n" + testpdf::fixture_words(0, 900));
}

// Runs the commands against a chat fake. By default the fake answers each request with the current
// text of `reply`, so a test can change `reply` between two calls.
class PageIndexCommands : public ::testing::Test {
protected:
    PageIndexCommands() {
        // The handler calls answer() only when a request arrives. By then the derived object is
        // complete, so an override takes effect; a call made in this constructor would not reach
        // it.
        chat.on("POST", "/v1/chat/completions", [this](const testkit::RecordedRequest& request) { return answer(request); });
    }
    // Wraps the text in the part of a chat completion where the model's answer stands: choices,
    // message, content.
    virtual testkit::Reply answer(const testkit::RecordedRequest&) {
        return testkit::json_reply(200, {{"choices", {{{"message", {{"content", reply}}}}}}});
    }
    // The slash at the end is deliberate. The fake answers only on /v1/chat/completions, so
    // joining the address without trimming would miss it.
    core::Json access() const { return {{"api_key", "sk-page"}, {"model", "m1"}, {"base_url", chat.base_url() + "/v1/"}}; }
    fs::path write(const std::string& name, const std::vector<std::vector<std::string>>& pages,
                   const std::vector<testpdf::Bookmark>& outline = {}) {
        const fs::path file = app.temp().path() / name;
        testpdf::write_pdf(file, pages, outline);
        return file;
    }
    // Adds the path to the given arguments and builds. A failure is recorded here and gives a null
    // JSON, so a test's later lookups cannot pass by accident.
    core::Json build(const fs::path& file, core::Json extra = core::Json::object()) {
        extra["pdfPath"] = file.string();
        auto tree = app.invoke("pageindex_build", extra);
        EXPECT_TRUE(tree) << tree.error();
        return tree ? *tree : core::Json{};
    }
    static std::vector<std::string> titles(const core::Json& tree) {
        std::vector<std::string> out;
        for (const auto& n : tree.at("nodes")) out.push_back(n.at("title"));
        return out;
    }

    testkit::TestApp app;
    testkit::FakeHttpServer chat;
    std::string reply = "{}";
};

TEST_F(PageIndexCommands, ThirteenPagesWithoutStructureGiveThreeWindows) {
    const fs::path file = write("plain.pdf", plain_pages(13));
    // Before the first build, tree and status answer without an error: null for the tree, zeros
    // and false for the status.
    EXPECT_TRUE(app.invoke("pageindex_tree", {{"pdfPath", file.string()}})->is_null());
    EXPECT_EQ(*app.invoke("pageindex_status", {{"pdfPath", file.string()}}),
              (core::Json{{"exists", false}, {"page_count", 0}, {"node_count", 0}, {"has_summaries", false},
                          {"structure_source", nullptr}}));
    const core::Json tree = build(file);
    EXPECT_EQ(tree.at("structure_source"), "windows");
    EXPECT_EQ(tree.at("page_count"), 13);
    // Windows are six pages long, so 13 pages give 1 to 6, 7 to 12 and a last one with the
    // remaining page, still titled as a range.
    EXPECT_EQ(titles(tree), (std::vector<std::string>{"Pages 1\u20136", "Pages 7\u201312", "Pages 13\u201313"}));
    EXPECT_EQ(tree.at("nodes")[2].at("id"), "n3");
    EXPECT_TRUE(tree.at("summary_model").is_null());
    // This reads the stored tree, which must equal what the build answered.
    EXPECT_EQ(*app.invoke("pageindex_tree", {{"pdfPath", file.string()}}), tree);
    const auto status = *app.invoke("pageindex_status", {{"pdfPath", file.string()}});
    EXPECT_EQ(status.at("node_count"), 3);
    EXPECT_EQ(status.at("structure_source"), "windows");
    EXPECT_TRUE(chat.requests().empty()) << "no summaries without access";

    // A null access counts as absent; the access record also comes as an array of its three values.
    EXPECT_TRUE(build(file, {{"access", nullptr}, {"summarize", true}}).at("summary_model").is_null());
    EXPECT_TRUE(chat.requests().empty());
    // The array is read in the order key, model, address. One request is sent for each of the
    // three windows.
    const core::Json listed = build(file, {{"access", {"sk-page", "m2", chat.base_url() + "/v1"}}, {"summarize", true}});
    EXPECT_EQ(listed.at("summary_model"), "m2");
    EXPECT_EQ(chat.requests().size(), 3u);
    // A record that is present but incomplete is refused, unlike a null one, and the error names
    // the missing field.
    auto refused = app.invoke("pageindex_build", {{"pdfPath", file.string()}, {"access", {{"model", "m"}}}});
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("api_key"), std::string::npos) << refused.error();
}

TEST_F(PageIndexCommands, TheOutlineIsSortedDeduplicatedAndNamedDestinationsAreFollowed) {
    // Six bookmarks, out of page order, leave three nodes. The repeated "Second part" is dropped,
    // as are "Beyond", whose page 40 is not in a document of eight pages, and the blank title. "
    // Inner  " is trimmed.
    std::vector<testpdf::Bookmark> outline{
        {"Second part", 5},        {"First part", 1, 0, true}, {"  Inner  ", 3, 2},
        {"Second part", 5},        {"Beyond", 40},             {"   ", 2},
    };
    const core::Json tree = build(write("outlined.pdf", plain_pages(8), outline));
    EXPECT_EQ(tree.at("structure_source"), "outline");
    std::vector<std::tuple<std::string, int, int, int>> nodes;
    for (const auto& n : tree.at("nodes")) nodes.emplace_back(n.at("title"), n.at("level"), n.at("page_start"), n.at("page_end"));
    // "First part" ends at page 4, before "Second part" on 5. "Inner" is one level deeper, so it
    // does not cut "First part" short, and it ends at page 4 for the same reason.
    EXPECT_EQ(nodes, (std::vector<std::tuple<std::string, int, int, int>>{
                         {"First part", 1, 1, 4}, {"Inner", 2, 3, 4}, {"Second part", 1, 5, 8}}));
}

TEST_F(PageIndexCommands, HeadingsNeedTwoPagesWithAHeading) {
    auto pages = plain_pages(5);
    pages[0].insert(pages[0].begin(), "Chapter 1: Numbers");
    // Inserted as the third line, so a heading need not be the first line of its page.
    pages[3].insert(pages[3].begin() + 2, "THE WATER CYCLE");
    pages[4].insert(pages[4].begin() + 12, "Chapter 9: Unseen");  // the 13th line is not looked at
    const core::Json tree = build(write("headed.pdf", pages));
    EXPECT_EQ(tree.at("structure_source"), "headings");
    EXPECT_EQ(titles(tree), (std::vector<std::string>{"Chapter 1: Numbers", "THE WATER CYCLE"}));
    // The last heading stands on page 4 and has no successor, so its section runs to the end of
    // the document.
    EXPECT_EQ(tree.at("nodes")[1].at("page_end"), 5);

    // A single page with a heading is too little structure, and the build falls back to windows.
    auto one = plain_pages(2);
    one[1].insert(one[1].begin(), "Chapter 2: Alone");
    EXPECT_EQ(build(write("one-heading.pdf", one)).at("structure_source"), "windows");
}

TEST_F(PageIndexCommands, ARelativeAndAnAbsolutePathHaveTwoCacheFiles) {
    const fs::path folder = app.temp().path() / "work";
    fs::create_directories(folder / "relative");
    testpdf::write_pdf(folder / "relative" / "book.pdf", plain_pages(2));
    // The relative path in the next call is resolved against the working folder, so this must come
    // first.
    fs::current_path(folder);
    ASSERT_TRUE(app.invoke("pageindex_build", {{"pdfPath", "relative/book.pdf"}}));
    // The same book again. The cache name is derived from the path text as given, not from the
    // file it leads to, so the second build adds a second file.
    ASSERT_TRUE(app.invoke("pageindex_build", {{"pdfPath", (folder / "relative/book.pdf").string()}}));
    // Python 3.11 under PYTHONHASHSEED=0: hash(b"relative/book.pdf\xff").
    EXPECT_TRUE(fs::exists(app.data_dir() / "pageindex" / "588efbc687cf007e.json"));
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(app.data_dir() / "pageindex")) ++files;
    EXPECT_EQ(files, 2u);
    auto missing = app.invoke("pageindex_build", {{"pdfPath", "relative/none.pdf"}});
    ASSERT_FALSE(missing);
    // The error repeats the path as it was given, without making it absolute.
    EXPECT_EQ(missing.error(), "PDF not found: relative/none.pdf");
}

// Replaces the instant answer with one that holds requests back, to measure how many the build
// keeps open at the same time. The counters are shared by the server's handler calls and guarded
// by the mutex.
class PageIndexSummaries : public PageIndexCommands {
protected:
    testkit::Reply answer(const testkit::RecordedRequest& request) override {
        // The wait below gives the lock up while it sleeps. Otherwise the second request could not
        // enter and no overlap would ever be counted.
        std::unique_lock lock(mutex);
        ++in_flight;
        ++started;
        most = std::max(most, in_flight);
        changed.notify_all();
        // Hold each request until four are in flight (or no more will come), so overlap shows.
        changed.wait_for(lock, std::chrono::seconds(3), [&] { return in_flight >= 4 || started >= expected; });
        // Counted down before the reply goes out. The client can only follow up after the reply,
        // so a finished request is never counted together with its successor.
        --in_flight;
        changed.notify_all();
        // The second message is the user's and holds the section title, which picks out the fourth
        // window as the one that fails.
        const std::string user = core::parse_json(request.body)->at("messages")[1].at("content");
        if (user.find("Pages 19\u201324") != std::string::npos)
            return testkit::json_reply(500, {{"error", "overloaded"}});
        // The blanks around the text must be gone in the stored summary, while the line break
        // inside it stays.
        return testkit::json_reply(200, {{"choices", {{{"message", {{"content", "  Summary.\nTopics: a, b  "}}}}}}});
    }
    std::mutex mutex;
    std::condition_variable changed;
    // `expected` is the number of requests the coming build will send. A test that causes a
    // different number has to set it first.
    int in_flight = 0, most = 0, started = 0, expected = 10;
};

TEST_F(PageIndexSummaries, TenJobsWithOneFailingGiveNineAtMostFourAtOnce) {
    // Sixty pages in windows of six give the ten jobs that `expected` starts with.
    const fs::path file = write("sixty.pdf", plain_pages(60));
    const core::Json tree = build(file, {{"access", access()}, {"summarize", true}});
    ASSERT_EQ(tree.at("nodes").size(), 10u);
    EXPECT_EQ(tree.at("summary_model"), "m1");
    std::size_t summaries = 0;
    for (const auto& n : tree.at("nodes"))
        if (n.at("summary").is_string()) {
            ++summaries;
            EXPECT_EQ(n.at("summary"), "Summary.\nTopics: a, b");
        }
    EXPECT_EQ(summaries, 9u);
    // The failed request costs only its own summary. The build succeeds, and the other nine are
    // kept.
    EXPECT_TRUE(tree.at("nodes")[3].at("summary").is_null());
    // Equality checks both sides: never more than four at once, and four really were reached.
    EXPECT_EQ(most, 4);
    const auto sent = chat.requests();
    ASSERT_EQ(sent.size(), 10u);
    EXPECT_EQ(testkit::header_value(sent[0], "authorization"), "Bearer sk-page");
    EXPECT_EQ(testkit::header_value(sent[0], "x-title"), "Duzive PageIndex");
    const auto body = *core::parse_json(sent[0].body);
    EXPECT_EQ(body.at("max_tokens"), 220);
    EXPECT_EQ(body.at("temperature"), 0);
    EXPECT_EQ(body.at("model"), "m1");

    // A rebuild keeps the nine and asks only for the missing one.
    chat.clear();
    // `started` goes on counting from the first build and is already past this value, so the
    // single request is not held until the time limit.
    expected = 1;
    const core::Json again = build(file, {{"access", access()}, {"summarize", true}});
    EXPECT_EQ(chat.requests().size(), 1u);
    // The field tells of this build's own summaries. It is null here, although nine older ones are
    // still in the tree.
    EXPECT_TRUE(again.at("summary_model").is_null()) << "the one request failed again";
    EXPECT_EQ(again.at("nodes")[0].at("summary"), "Summary.\nTopics: a, b");
}

TEST_F(PageIndexCommands, LlmCompleteTextsForRefusalsTimeOutsAndEmptyReplies) {
    const std::string page(500, 'e');
    // The body of a refusal is quoted in the error but cut after 200 characters, so a whole error
    // page does not end up in a message.
    chat.on("POST", "/v1/chat/completions", testkit::Reply{404, page, "text/html"});
    // Two slashes at the end must both go, or the request would miss the fake's path.
    LlmAccess a{"sk-page", "m1", chat.base_url() + "/v1//"};
    auto refused = llm_complete(a, "s", "u", 10);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "LLM refused (404 Not Found): " + std::string(200, 'e'));

    // A well-formed reply whose content is null is an error of its own, different from a body that
    // is not JSON.
    chat.on("POST", "/v1/chat/completions", testkit::json_reply(200, {{"choices", {{{"message", {{"content", nullptr}}}}}}}));
    EXPECT_EQ(llm_complete(a, "s", "u", 10).error(), "LLM reply had no content");
    chat.on("POST", "/v1/chat/completions", testkit::Reply{200, "not json"});
    EXPECT_TRUE(llm_complete(a, "s", "u", 10).error().starts_with("LLM reply unparseable: "));

    testkit::ScopedEnv timeout("DOZEZAVIV_PAGEINDEX_LLM_TIMEOUT_MS", "300");
    testkit::Reply slow{200, ""};
    slow.chunks = {"{\"choices\": ", "[]}"};
    // Each pause between the chunks is five times the limit of 300 ms, so the call must give up
    // before the body is complete.
    slow.chunk_delay = std::chrono::milliseconds(1500);
    chat.on("POST", "/v1/chat/completions", slow);
    auto late = llm_complete(a, "s", "u", 10);
    ASSERT_FALSE(late);
    // The wording of a timeout is left open, but the key must not appear in it.
    EXPECT_EQ(late.error().find("sk-page"), std::string::npos);
}

class PageIndexRetrieval : public PageIndexCommands {
protected:
    // The blanks around the question are deliberate: the prompt must carry it trimmed.
    core::Result<core::Json> retrieve(const fs::path& file, core::Json extra = core::Json::object()) {
        extra["pdfPath"] = file.string();
        extra["query"] = "  where is it?  ";
        extra["access"] = access();
        return app.invoke("pageindex_retrieve", extra);
    }
};

TEST_F(PageIndexRetrieval, RepliesAreReadFromTheirFirstToLastBrace) {
    const fs::path file = write("doc.pdf", plain_pages(13));
    // The JSON stands between two sentences, as chat models like to write. The number 7 in the
    // list is not a text and is skipped, which leaves one selection.
    reply = "Sure. {\"node_ids\": [\"n2\", 7], \"reasoning\": \"pages seven on\"} Hope this helps.";
    auto found = retrieve(file);  // no tree yet: one is built first
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(found->at("reasoning"), "pages seven on");
    ASSERT_EQ(found->at("selections").size(), 1u);
    EXPECT_EQ(found->at("selections")[0],
              (core::Json{{"id", "n2"}, {"title", "Pages 7\u201312"}, {"page_start", 7}, {"page_end", 12}}));
    const std::string context = found->at("context");
    EXPECT_TRUE(context.starts_with("### Pages 7\u201312 (pages 7-12)\n")) << context;
    EXPECT_TRUE(context.ends_with("\n\n"));
    // These words are the first line of page 7, so the right pages went into the context.
    EXPECT_NE(context.find(testpdf::fixture_words(6000, 6010)), std::string::npos);
    const auto user = core::parse_json(chat.requests().back().body)->at("messages")[1].at("content").get<std::string>();
    // N is the number of sections the model may pick, 4 when maxNodes is not given. Each section
    // is listed with id, pages and title.
    EXPECT_EQ(user, "N = 4\n\nDOCUMENT TREE:\n[n1] (p.1-6) Pages 1\u20136\n[n2] (p.7-12) Pages 7\u201312\n[n3] "
                    "(p.13-13) Pages 13\u201313\n\nQUESTION:\nwhere is it?");
    EXPECT_EQ(core::parse_json(chat.requests().back().body)->at("max_tokens"), 300);

    reply = "I could not decide, sorry";
    auto prose = retrieve(file);
    ASSERT_FALSE(prose);
    // Without braces there is nothing to parse, so the error quotes the reply itself.
    EXPECT_EQ(prose.error(), "retrieval reply was not JSON: I could not decide, sorry");

    // With maxNodes at 3 the limit takes n9, n1 and n1, and only then is the unknown n9 dropped.
    // That is why n3 is missing and n1 appears twice; repeated ids are not merged. A reasoning
    // that is not a text becomes an empty one.
    reply = "{\"node_ids\": [\"n9\", \"n1\", \"n1\", \"n3\"], \"reasoning\": 5}";
    auto twice = retrieve(file, {{"maxNodes", 3}});
    ASSERT_TRUE(twice) << twice.error();
    EXPECT_EQ(twice->at("selections").size(), 2u);
    EXPECT_EQ(twice->at("selections")[0], twice->at("selections")[1]);
    EXPECT_EQ(twice->at("reasoning"), "");

    // When no id matches, the result is empty but successful, and the model's reasoning still
    // reaches the caller.
    reply = "{\"node_ids\": [\"x\"], \"reasoning\": \"none fit\"}";
    EXPECT_EQ(*retrieve(file), (core::Json{{"context", ""}, {"selections", core::Json::array()}, {"reasoning", "none fit"},
                                            {"chars", 0}}));
}

TEST_F(PageIndexRetrieval, SectionsPastTheLastPageAndTheBudgetFloor) {
    const fs::path file = write("doc.pdf", plain_pages(3));
    // A tree written by hand, because no build gives such ranges for a document of three pages:
    // "Late" lies wholly past the end, and "Two" begins inside and runs beyond it.
    PageIndexTree tree{file.string(), 3, "outline", 1, std::nullopt,
                       {{"n1", "Late", 1, 5, 9, std::nullopt}, {"n2", "All", 2, 1, 2, "short"}, {"n3", "Two", 1, 2, 7, std::nullopt}}};
    fs::create_directories(app.data_dir() / "pageindex");
    // Stored under the name the command will look for, so retrieval uses this tree instead of
    // building one.
    ASSERT_TRUE(core::write_file_atomic(page_index_cache_file(app.data_dir(), file.string()), to_json(tree).dump()));
    reply = "{\"node_ids\": [\"n1\", \"n3\"]}";
    auto found = retrieve(file, {{"maxChars", 1000}});
    ASSERT_TRUE(found) << found.error();
    const std::string context = found->at("context");
    // A section without any page in the document still gets its heading, followed by an empty
    // body.
    EXPECT_TRUE(context.starts_with("### Late (pages 5-9)\n\n\n### Two (pages 2-7)\n")) << context;
    // Skips to the text after the second heading; the first one ends in 9) and so does not match.
    const std::string body = context.substr(context.find("7)\n") + 3);
    EXPECT_TRUE(body.ends_with("\n\u2026[section continues]\n\n")) << body;
    // The parts are: 23 for the first heading with its two empty lines, 20 for the second heading,
    // 800 of text, 21 for the line that marks the cut, and 2 line ends, 866 in all. Sharing 1000
    // evenly would give each section just 500. Characters are counted, not bytes: the ellipsis is
    // one here but three bytes in UTF-8.
    EXPECT_EQ(found->at("chars"), 23 + 20 + 800 + 21 + 2);
    const auto user = core::parse_json(chat.requests().back().body)->at("messages")[1].at("content").get<std::string>();
    // A node of level 2 is indented by two blanks, and its summary follows the title after a dash.
    // Nodes without a summary end with the title.
    EXPECT_NE(user.find("\n  [n2] (p.1-2) All \u2014 short\n"), std::string::npos) << user;
}

}  // namespace
