// The spreadsheet sidecar: the line protocol as pure functions, then real exchanges with the fake
// sidecar (tests/fakes/gridpilot_main.cpp, linked in as "gridpilot") in each way it can fail —
// slow, garbage, CRLF, wrong id, no id, early exit, closed output, hang, a sidecar that stops
// reading — and stopping while a request hangs.
#include "handlers/gridpilot/gridpilot_protocol.h"
#include "handlers/gridpilot/gridpilot_sidecar.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "core/uuid.h"
#include "kit/child.h"
#include "kit/fake_program.h"
#include "kit/temp_dir.h"
#include "kit/test_app.h"

namespace {

namespace fs = std::filesystem;
namespace gp = handlers::gridpilot;
using core::Json;
using namespace std::chrono_literals;

// ---- The protocol ---------------------------------------------------------------------------------

TEST(GridpilotProtocol, StampsAnObjectWithVersionAndAFreshIdUnlessItHasAStringId) {
    struct Case {
        const char* name;
        Json request;
        // True only when the caller's id is a string; an id of another type is replaced just like
        // a missing one.
        bool keeps_id;
    };
    const std::vector<Case> cases = {
        {"plain object", Json{{"op", "open"}, {"path", "/tmp/a.xlsx"}}, false},
        {"numeric id is replaced", Json{{"op", "x"}, {"requestId", 42}}, false},
        {"null id is replaced", Json{{"requestId", nullptr}}, false},
        {"version is overwritten", Json{{"version", 7}, {"op", "y"}}, false},
        {"string id is kept", Json{{"requestId", "mine-1"}, {"op", "z"}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const core::Result<gp::RequestLine> line = gp::make_request_line(c.request);
        ASSERT_TRUE(line) << line.error();
        ASSERT_TRUE(line->line.ends_with("\n"));
        // The sidecar reads one request per line, so a second newline would split this one into
        // two.
        EXPECT_EQ(std::count(line->line.begin(), line->line.end(), '\n'), 1);
        const Json sent = Json::parse(line->line);
        EXPECT_EQ(sent["version"], 1);
        // Needed besides the comparison above, because the JSON library treats 1 and 1.0 as equal.
        EXPECT_TRUE(sent["version"].is_number_integer());
        // The reply is later matched against request_id, so it has to be the very id that was
        // written into the line.
        EXPECT_EQ(sent["requestId"], line->request_id);
        if (c.keeps_id) {
            EXPECT_EQ(line->request_id, "mine-1");
        } else {
            EXPECT_TRUE(core::is_uuid(line->request_id)) << line->request_id;
        }
        for (const auto& [key, value] : c.request.items()) {
            if (key == "version" || key == "requestId") continue;
            EXPECT_EQ(sent[key], value) << key;
        }
    }
}

TEST(GridpilotProtocol, WritesARequestThatIsNotAnObjectUnchanged) {
    // Such values have no place for a version or an id, so neither is sent. An id is still made,
    // and a reply that carries a different one is refused against it.
    for (const Json& request : {Json::array({1, "two"}), Json("text"), Json(5), Json(nullptr)}) {
        const core::Result<gp::RequestLine> line = gp::make_request_line(request);
        ASSERT_TRUE(line) << line.error();
        EXPECT_EQ(line->line, request.dump() + "\n");
        EXPECT_TRUE(core::is_uuid(line->request_id));
    }
}

TEST(GridpilotProtocol, RefusesARequestHoldingTextThatIsNotUtf8) {
    // These two bytes never occur in UTF-8. The JSON library throws when it has to write them, and
    // that must come back as an error result instead of leaving the function.
    const core::Result<gp::RequestLine> line = gp::make_request_line(Json{{"bad", std::string("\xff\xfe")}});
    ASSERT_FALSE(line);
    EXPECT_FALSE(line.error().empty());
}

TEST(GridpilotProtocol, ReadsRepliesAndRefusesOnesForAnotherRequest) {
    struct Case {
        const char* line;
        const char* error;  // nullptr: accepted
    };
    // A reply is refused for its id only when it has a string id that differs. One with no id, a
    // numeric id or no object at all is accepted, since nothing in it contradicts the request.
    // Surrounding blanks and a carriage return do no harm, but an empty line or a second value on
    // the line makes it invalid.
    const std::vector<Case> cases = {
        {R"({"requestId":"r1","ok":true})", nullptr},
        {"  {\"requestId\":\"r1\"}  \r", nullptr},
        {R"({"ok":true})", nullptr},
        {R"({"requestId":5})", nullptr},
        {R"([1,2])", nullptr},
        {R"("just text")", nullptr},
        {R"({"requestId":"r2"})", "gridpilot reply out of order (wanted r1, got r2)"},
        {"this is not json", "gridpilot sent invalid JSON: "},
        {"", "gridpilot sent invalid JSON: "},
        {R"({"a":1} {"b":2})", "gridpilot sent invalid JSON: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const core::Result<Json> reply = gp::read_reply_line(c.line, "r1");
        if (c.error == nullptr) {
            EXPECT_TRUE(reply) << reply.error();
        } else {
            ASSERT_FALSE(reply);
            // Only the start is compared, because the JSON parser's own description follows the
            // prefix.
            EXPECT_TRUE(reply.error().starts_with(c.error)) << reply.error();
        }
    }
}

// ---- Finding the program --------------------------------------------------------------------------

TEST(GridpilotLookup, TakesOnlyAnExecutableFileWithTheExactName) {
    testkit::TempDir temp;
    const fs::path empty = temp / "empty", near_misses = temp / "near", good = temp / "good";
    for (const fs::path& folder : {empty, near_misses, good}) fs::create_directories(folder);
    // Names a prefix match would take, a folder and a file that may not be run.
    for (const char* name : {"gridpilot-x86_64-unknown-linux-gnu", "gridpilot.sh", "gridpilot2"}) {
        std::ofstream(near_misses / name) << "#!/bin/sh\n";
        // Made executable so that the name alone is what rules these files out.
        fs::permissions(near_misses / name, fs::perms::owner_all);
    }
    // A folder with exactly the right name, which must not be taken for the program.
    fs::create_directories(empty / "gridpilot");
    std::ofstream(good / "gridpilot") << "#!/bin/sh\n";
    // Right name and a regular file, but without permission to run it.
    fs::permissions(good / "gridpilot", fs::perms::owner_read | fs::perms::owner_write);

    // None of the four folders offers a usable program, and the first does not even exist; it has
    // to be skipped without an exception.
    const core::Result<fs::path> none = gp::find_gridpilot({temp / "missing", empty, near_misses, good});
    ASSERT_FALSE(none);
    EXPECT_TRUE(none.error().starts_with("gridpilot binary not found (")) << none.error();
    EXPECT_TRUE(none.error().ends_with(")"));

    // Only the permission changes between the two searches, so the second result shows both that
    // it was the obstacle and that the folders are looked at afresh each time.
    fs::permissions(good / "gridpilot", fs::perms::owner_all);
    const core::Result<fs::path> found = gp::find_gridpilot({temp / "missing", empty, near_misses, good});
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(*found, good / "gridpilot");
}

TEST(GridpilotLookup, LooksInTheExecutablesOwnFolderFirst) {
    const std::vector<fs::path> folders = gp::default_gridpilot_folders();
    ASSERT_FALSE(folders.empty());
    // On Linux /proc/self/exe links to the running program, here the test binary itself.
    EXPECT_EQ(folders.front(), fs::read_symlink("/proc/self/exe").parent_path());
    // A relative folder would make the search depend on the current working folder.
    for (const fs::path& folder : folders) EXPECT_TRUE(folder.is_absolute()) << folder;
}

// ---- Exchanges with the fake sidecar ----------------------------------------------------------------

class GridpilotSidecarTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(folder_);
        // The fake is reached through a link with the exact name the lookup wants, so the lookup
        // has to follow symbolic links.
        fs::create_symlink(testkit::bin_dir() / "fakes" / "dz_fake_gridpilot", folder_ / "gridpilot");
        // Set before any sidecar is started, because a child process takes its environment at the
        // start. The fake writes each line it reads to this log.
        log_env_.emplace("FAKE_GRIDPILOT_LOG", log_.string());
    }

    // The default of 30 s is meant never to run out; tests about time-outs pass a short one.
    // Ownership goes to the test, so that it can destroy the sidecar when it needs to.
    std::unique_ptr<gp::GridpilotSidecar> make(std::chrono::milliseconds reply_timeout = 30s) {
        return std::make_unique<gp::GridpilotSidecar>(
            gp::GridpilotOptions{.folders = {folder_}, .reply_timeout = reply_timeout});
    }

    // The lines the fake has read so far.
    std::vector<std::string> received() const {
        std::vector<std::string> lines;
        // Before the fake has written anything the file may not exist; the stream then fails to
        // open and the list is empty, which lets callers poll this method.
        std::ifstream in(log_);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    // Declared first because the two paths below are built from it, and destroyed last, after the
    // environment variable is gone.
    testkit::TempDir temp_;
    fs::path folder_ = temp_ / "install";
    fs::path log_ = temp_ / "received.log";
    std::optional<testkit::ScopedEnv> log_env_;
};

TEST_F(GridpilotSidecarTest, PassesTheRequestThroughStampedAndAnswersTheReplyAsItCame) {
    auto sidecar = make();
    const core::Result<Json> reply = sidecar->request(Json{{"op", "open"}, {"sheet", Json::array({1, 2})}});
    ASSERT_TRUE(reply) << reply.error();
    // The fake puts the line it read into "received" as text, so the request has to be parsed a
    // second time out of the reply.
    const Json sent = Json::parse((*reply)["received"].get<std::string>());
    EXPECT_EQ(sent["op"], "open");
    EXPECT_EQ(sent["sheet"], Json::array({1, 2}));
    EXPECT_EQ(sent["version"], 1);
    EXPECT_TRUE(core::is_uuid(sent["requestId"].get<std::string>()));
    EXPECT_EQ((*reply)["requestId"], sent["requestId"]);

    const core::Result<Json> own = sidecar->request(Json{{"requestId", "caller-7"}});
    ASSERT_TRUE(own) << own.error();
    EXPECT_EQ((*own)["requestId"], "caller-7");
    // The log belongs to the fixture and holds one line per request, so nothing was sent twice.
    EXPECT_EQ(received().size(), 2u);
}

TEST_F(GridpilotSidecarTest, AnswersOrRefusesEachKindOfReplyAndKeepsTheSidecar) {
    struct Case {
        Json request;
        const char* error;  // nullptr: answered
    };
    // The array requests carry no id of their own. The one answered without an id passes; the one
    // answered with an id is compared with the id made for it and refused, and since that id is
    // random only the start of the message can be checked.
    const std::vector<Case> cases = {
        {Json{{"mode", "slow"}, {"delayMs", 300}}, nullptr},
        {Json{{"mode", "crlf"}}, nullptr},
        {Json{{"mode", "no_id"}}, nullptr},
        {Json{{"mode", "garbage"}}, "gridpilot sent invalid JSON: "},
        {Json{{"mode", "wrong_id"}, {"requestId", "abc"}}, "gridpilot reply out of order (wanted abc, got not-abc)"},
        {Json::array({"no_id"}), nullptr},
        {Json::array({"with_id"}), "gridpilot reply out of order (wanted "},
        {Json{{"mode", "echo"}}, nullptr},
    };
    auto sidecar = make();
    ASSERT_TRUE(sidecar->ensure_running());
    // Noted before the first case, so that a restart during any of them shows as a different
    // process id.
    const std::optional<pid_t> pid = sidecar->slot_pid();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request.dump());
        const core::Result<Json> reply = sidecar->request(c.request);
        if (c.error == nullptr) {
            EXPECT_TRUE(reply) << reply.error();
        } else {
            ASSERT_FALSE(reply);
            EXPECT_TRUE(reply.error().starts_with(c.error)) << reply.error();
        }
        // A refused reply has still been read as a whole line, so the next request finds its own
        // reply and the process need not be replaced.
        EXPECT_EQ(sidecar->slot_pid(), pid) << "one sidecar serves every request";
    }
}

TEST_F(GridpilotSidecarTest, ASidecarThatExitsAfterAnsweringIsStartedAgainByTheNextRequest) {
    auto sidecar = make();
    const core::Result<Json> first = sidecar->request(Json{{"mode", "pid"}});
    ASSERT_TRUE(first) << first.error();
    // This request succeeds, because the fake answers before it exits.
    ASSERT_TRUE(sidecar->request(Json{{"mode", "exit_after"}}));
    const pid_t first_pid = (*first)["pid"].get<pid_t>();
    // The exit happens some time after the reply, so ensure_running may at first still find the
    // old process alive. Polling repeats the call until a new process has taken the slot.
    ASSERT_TRUE(testkit::poll_until([&] {
        (void)sidecar->ensure_running();
        return sidecar->slot_pid().has_value() && *sidecar->slot_pid() != first_pid;
    }));
    EXPECT_FALSE(testkit::process_exists(first_pid)) << "the one that exited was reaped";
    const core::Result<Json> second = sidecar->request(Json{{"mode", "pid"}});
    ASSERT_TRUE(second) << second.error();
    EXPECT_NE((*second)["pid"], (*first)["pid"]);
}

TEST_F(GridpilotSidecarTest, ASidecarThatEndsItsOutputWithoutAnsweringIsReapedAndReplaced) {
    // Both modes give the reader an end of file where a reply was due, and both must end with no
    // process left, whether or not the fake exited by itself.
    for (const char* mode : {"exit", "close_output"}) {
        SCOPED_TRACE(mode);
        auto sidecar = make();
        ASSERT_TRUE(sidecar->ensure_running());
        const pid_t pid = *sidecar->slot_pid();
        const core::Result<Json> reply = sidecar->request(Json{{"mode", mode}});
        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.error(), "gridpilot closed unexpectedly");
        // The slot must be empty by the time the error is returned, as that is what makes the next
        // request start a new process.
        EXPECT_FALSE(sidecar->slot_pid().has_value());
        EXPECT_FALSE(testkit::process_exists(pid)) << "killed and reaped, no zombie left";

        const core::Result<Json> next = sidecar->request(Json{{"mode", "pid"}});
        ASSERT_TRUE(next) << next.error();
        EXPECT_NE((*next)["pid"], pid);
    }
}

TEST_F(GridpilotSidecarTest, AHungSidecarTimesOutAndIsKilledAndReaped) {
    // Short enough for a quick test and far below the default, so it is clearly this limit that
    // ends the request.
    auto sidecar = make(400ms);
    ASSERT_TRUE(sidecar->ensure_running());
    const pid_t pid = *sidecar->slot_pid();
    const core::Result<Json> reply = sidecar->request(Json{{"mode", "hang"}});
    ASSERT_FALSE(reply);
    // The limit appears in the message in its largest whole unit: 400 ms here, 1 s in the next
    // test. The process is ended and not kept, since a late reply would otherwise be read as the
    // answer to the next request.
    EXPECT_EQ(reply.error(), "gridpilot did not answer within 400 ms; it was stopped");
    EXPECT_FALSE(sidecar->slot_pid().has_value());
    EXPECT_FALSE(testkit::process_exists(pid));
    EXPECT_TRUE(sidecar->request(Json{{"mode", "echo"}})) << "the next request starts a fresh sidecar";
}

TEST_F(GridpilotSidecarTest, ASidecarThatStopsReadingCannotBlockAWriteForever) {
    auto sidecar = make(1s);
    // The fake still answers this request and stops reading afterwards, so only the next one gets
    // stuck.
    ASSERT_TRUE(sidecar->request(Json{{"mode", "deaf"}}));
    const pid_t pid = *sidecar->slot_pid();
    // Far more than a pipe holds, so the write blocks until the watchdog ends the sidecar.
    const core::Result<Json> reply = sidecar->request(Json{{"mode", "echo"}, {"big", std::string(4 << 20, 'x')}});
    ASSERT_FALSE(reply);
    // Writing has its own message, different from a missing reply. The request holds 4 << 20 =
    // 4194304 characters, while a Linux pipe takes 64 KiB by default.
    EXPECT_EQ(reply.error(), "gridpilot did not take the request within 1 s; it was stopped");
    EXPECT_FALSE(testkit::process_exists(pid));
    EXPECT_TRUE(sidecar->request(Json{{"mode", "echo"}}));
}

TEST_F(GridpilotSidecarTest, StoppingWhileARequestHangsEndsBothWithoutWaitingForTheTimeOut) {
    // A reply time-out far beyond the deadline below: only the stop can end the request in time.
    auto sidecar = make(std::chrono::minutes(10));
    ASSERT_TRUE(sidecar->ensure_running());
    const pid_t pid = *sidecar->slot_pid();
    // Runs on its own thread because the call blocks until the stop. The future is declared after
    // the sidecar and so destroyed before it, and the destructor of a std::async future waits, so
    // the thread cannot outlive the object it uses.
    auto hung = std::async(std::launch::async, [&] { return sidecar->request(Json{{"mode", "hang"}}); });
    // Waits until the fake has logged the line. Stopping earlier could hit the request before it
    // was sent and would test something else.
    ASSERT_TRUE(testkit::poll_until([&] { return received().size() == 1; }));

    // Asked while the request holds the exchange: answered from the slot, not after the request.
    EXPECT_TRUE(gp::office_gridpilot_available(std::shared_ptr<gp::GridpilotSidecar>(sidecar.get(), [](auto*) {})));
    // Also on a thread, so a stop that waits for the request shows up as a missed deadline below.
    auto stopping = std::async(std::launch::async, [&] { sidecar->stop(); });
    ASSERT_EQ(stopping.wait_for(30s), std::future_status::ready);
    ASSERT_EQ(hung.wait_for(30s), std::future_status::ready);
    const core::Result<Json> reply = hung.get();
    ASSERT_FALSE(reply);
    // The stop ends the output just as a crash would, so the request has to tell the two apart and
    // not report an unexpected close.
    EXPECT_EQ(reply.error(), "gridpilot was stopped while it worked on the request");
    EXPECT_FALSE(testkit::process_exists(pid));
    EXPECT_FALSE(sidecar->slot_pid().has_value());
}

TEST_F(GridpilotSidecarTest, StopWithNothingRunningIsHarmlessAndAvailabilityStartsANewOne) {
    auto sidecar = make();
    sidecar->stop();
    ASSERT_TRUE(sidecar->ensure_running());
    const pid_t first = *sidecar->slot_pid();
    sidecar->stop();
    EXPECT_FALSE(sidecar->slot_pid().has_value());
    EXPECT_FALSE(testkit::process_exists(first));
    // A stop is not final: the same object can start another process afterwards.
    ASSERT_TRUE(sidecar->ensure_running());
    EXPECT_NE(*sidecar->slot_pid(), first);
}

TEST_F(GridpilotSidecarTest, ConcurrentRequestsAreServedOneAtATimeEachWithItsOwnReply) {
    auto sidecar = make();
    std::vector<std::future<core::Result<Json>>> replies;
    for (int i = 0; i < 8; ++i) {
        // i is captured by value because the loop moves on while the thread runs; the sidecar
        // itself is shared by all eight.
        replies.push_back(std::async(std::launch::async, [&sidecar, i] {
            return sidecar->request(Json{{"mode", "slow"}, {"delayMs", 20}, {"requestId", "r" + std::to_string(i)}});
        }));
    }
    // Results are collected in the order the requests were started, which need not be the order
    // they were served. If two exchanges mixed, a thread would read another's line and fail with
    // an out of order error.
    for (int i = 0; i < 8; ++i) {
        const core::Result<Json> reply = replies[static_cast<size_t>(i)].get();
        ASSERT_TRUE(reply) << reply.error();
        EXPECT_EQ((*reply)["requestId"], "r" + std::to_string(i));
    }
    EXPECT_EQ(received().size(), 8u);
}

TEST_F(GridpilotSidecarTest, DestroyingTheStateKillsTheSidecar) {
    auto sidecar = make();
    ASSERT_TRUE(sidecar->ensure_running());
    const pid_t pid = *sidecar->slot_pid();
    sidecar.reset();
    // Checked straight after reset without polling, so the destructor must both kill the process
    // and wait for its end.
    EXPECT_FALSE(testkit::process_exists(pid));
}

// ---- The commands through the dispatcher ----------------------------------------------------------

TEST(GridpilotCommands, WithoutTheProgramAvailabilityIsFalseAndARequestSaysItIsNotFound) {
    // Relies on none of the folders the application searches holding a program named gridpilot.
    testkit::TestApp app;
    const core::Result<Json> available = app.invoke("office_gridpilot_available");
    ASSERT_TRUE(available) << available.error();
    // A program that cannot be found makes availability false and not an error, while an actual
    // request below does fail with the lookup's message.
    EXPECT_EQ(*available, false);
    const core::Result<Json> reply = app.invoke("office_gridpilot", Json{{"request", Json{{"op", "x"}}}});
    ASSERT_FALSE(reply);
    EXPECT_TRUE(reply.error().starts_with("gridpilot binary not found (")) << reply.error();
    const core::Result<Json> stopped = app.invoke("office_gridpilot_stop");
    ASSERT_TRUE(stopped) << stopped.error();
    // Stopping succeeds with null although no sidecar was ever started.
    EXPECT_TRUE(stopped->is_null());
}

}  // namespace
