// Segment uploads to the exam backend: the accepted reply marks the segment, rejected replies give
// their texts, and files or addresses that are not this session's segment or the backend's upload
// address are refused before anything is sent.
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/json.h"
#include "fakes/exam_backend_fake.h"
#include "fakes/ffmpeg_fake.h"
#include "handlers/proctoring/recording_engine.h"
#include "kit/fake_backend.h"
#include "kit/scoped_env.h"
#include "kit/temp_dir.h"
#include "kit/test_app.h"

namespace {

namespace fs = std::filesystem;
using core::Json;
namespace proctor = handlers::proctoring;

// Lists the folder first so that the fake ffmpeg written there is found ahead of an installed one;
// the inherited PATH, if there is one, follows.
std::string path_with(const fs::path& folder) {
    const char* path = std::getenv("PATH");
    return folder.string() + ":" + (path ? path : "");
}

// A session left on disk from an earlier run, with one segment.
fs::path old_session(const fs::path& data_dir, const std::string& session) {
    const fs::path dir = data_dir / "exam_recordings" / session;
    fs::create_directories(dir);
    // The content is filler, as the upload does not need a playable video. The temporary stream
    // closes at the end of the statement, so the 1500 bytes are in the file before the folder is
    // returned.
    std::ofstream(dir / "seg_000.mp4") << std::string(1500, 'v');
    return dir;
}

// These keys are what the command reads. The form sent on to the backend names the fields partly
// in another way: licenseKey, for example, arrives there as license_key.
Json upload_args(const std::string& session, const std::string& path, const std::string& url) {
    return {{"session", session}, {"path", path},     {"uploadUrl", url},
            {"licenseKey", "key-1"}, {"examId", "exam-9"}, {"submissionId", "sub-4"}};
}

TEST(ProctorUpload, AcceptedSegmentIsMarkedUploaded) {
    // The order of these locals matters: the fake backend needs its address before the variable
    // can carry it, and the variables have to be set before the app starts its recorder and checks
    // the upload address.
    testkit::FakeExamBackend backend;
    testkit::ScopedEnv url(testkit::kBackendUrlVariable, backend.base_url());
    testkit::TempDir bin;
    testkit::write_fake_ffmpeg(bin.path());
    testkit::ScopedEnv path("PATH", path_with(bin.path()));
    testkit::ScopedEnv capture(std::string(proctor::kCaptureBackendVariable), "lavfi");
    testkit::TestApp app;
    // A live session is used here because the uploaded mark is read back through proctor_status,
    // which answers for sessions it knows.
    auto started = app.invoke("proctor_start", {{"options", {{"exam_id", "exam-9"}}}});
    ASSERT_TRUE(started) << started.error();
    const std::string session = (*started)["session"];
    // The fake recorder has written this segment by the time the start returns, so the upload can
    // follow without waiting.
    const std::string segment = (fs::path((*started)["dir"].get<std::string>()) / "seg_000.mp4").string();

    auto uploaded = app.invoke("proctor_upload_segment", upload_args(session, segment, backend.base_url() + "/api/upload"));
    ASSERT_TRUE(uploaded) << uploaded.error();
    EXPECT_EQ((*uploaded)["path"], segment);
    // The backend's own JSON reply is handed back to the page under "response".
    EXPECT_EQ((*uploaded)["response"]["success"], true);
    const auto requests = backend.requests_to("POST", "/api/upload");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(testkit::header_of(requests[0], "origin"), "dozezaviv://localhost");
    // The count is asserted before the lookup by name, because operator[] on the map would quietly
    // add an empty part for a missing name. Going by name keeps the test independent of the order
    // of the form's parts.
    ASSERT_EQ(requests[0].parts.size(), 4u);
    std::map<std::string, testkit::RecordedPart> parts;
    for (const auto& part : requests[0].parts) parts[part.name] = part;
    EXPECT_EQ(parts["file"].filename, "seg_000.mp4");
    EXPECT_EQ(parts["file"].content_type, "video/mp4");
    // 2048 bytes is the size of the fake recorder's segment, so the file arrived whole.
    EXPECT_EQ(parts["file"].content.size(), 2048u);
    EXPECT_EQ(parts["license_key"].content, "key-1");
    EXPECT_EQ(parts["examId"].content, "exam-9");
    EXPECT_EQ(parts["submissionId"].content, "sub-4");

    auto status = app.invoke("proctor_status", {{"session", session}});
    ASSERT_TRUE(status);
    EXPECT_EQ((*status)["segments"][0]["uploaded"], true);
    // Stops the fake recorder so that it does not outlive the test.
    ASSERT_TRUE(app.invoke("proctor_stop", {{"session", session}}));
}

// Adds nothing to the fixture but a suite name; the app and the fake backend used below are
// inherited.
class ProctorUploadReplies : public testkit::BackendTest {};

TEST_F(ProctorUploadReplies, RejectedRepliesGiveTheirTexts) {
    const fs::path dir = old_session(app_.data_dir(), "rec-1-0000abcd");
    const struct {
        testkit::Reply reply;
        // Null marks a reply that must count as accepted. That is the 201 case, so a success
        // status other than 200 passes too. The HTML case expects "unknown" in place of a message,
        // since its body is not JSON that could carry one.
        const char* error;
    } cases[] = {
        {{200, R"({"success":false,"message":"Quota exceeded"})"}, "Upload rejected (200 OK): Quota exceeded"},
        {{500, "<html><body>Oops</body></html>", "text/html"}, "Upload rejected (500 Internal Server Error): unknown"},
        {{201, R"({"success":true,"data":{}})"}, nullptr},
    };
    for (const auto& c : cases) {
        // The reply is replaced before the call, so the same session and file can serve the whole
        // table.
        backend_.on("POST", "/api/upload", c.reply);
        auto answer = app_.invoke("proctor_upload_segment", upload_args("rec-1-0000abcd", (dir / "seg_000.mp4").string(),
                                                                        fake_.base_url() + "/api/upload"));
        if (c.error) {
            EXPECT_EQ(answer.error(), c.error);
        } else {
            EXPECT_TRUE(answer) << answer.error();
        }
    }
}

TEST_F(ProctorUploadReplies, RefusesWhatIsNotThisSessionsSegmentOrTheUploadAddress) {
    const fs::path dir = old_session(app_.data_dir(), "rec-1-0000abcd");
    const fs::path other = old_session(app_.data_dir(), "rec-2-0000beef");
    testkit::TempDir outside;
    std::ofstream(outside.path() / "secret.mp4") << "secret";
    // The link sits in the right folder under a proper segment name, but its target lies outside.
    // A check of the name and folder alone would accept it.
    fs::create_symlink(outside.path() / "secret.mp4", dir / "seg_009.mp4");
    std::ofstream(dir / "ffmpeg.log") << "log";
    const std::string good_url = fake_.base_url() + "/api/upload";
    const std::string port = good_url.substr(good_url.rfind(':') + 1, good_url.find("/api") - good_url.rfind(':') - 1);
    const std::string not_segment = "Read segment failed: not a segment of this session";
    const std::string not_backend = "Upload failed: not the exam backend's upload address";
    // A row spoils the session, the path or the address, and its error text tells which check
    // refused it. "localhost" counts as another host even though it usually names the same
    // machine, and /api/upload2 is refused although it begins with the right path.
    const struct {
        const char* name;
        std::string session, path, url, error;
    } cases[] = {
        {"dot-dot", "rec-1-0000abcd", (dir / ".." / "rec-2-0000beef" / "seg_000.mp4").string(), good_url, not_segment},
        {"absolute elsewhere", "rec-1-0000abcd", (outside.path() / "secret.mp4").string(), good_url, not_segment},
        {"link out", "rec-1-0000abcd", (dir / "seg_009.mp4").string(), good_url, not_segment},
        {"another session", "rec-1-0000abcd", (other / "seg_000.mp4").string(), good_url, not_segment},
        {"not a video", "rec-1-0000abcd", (dir / "ffmpeg.log").string(), good_url, not_segment},
        {"session climbs out", "..", (dir / "seg_000.mp4").string(), good_url, not_segment},
        {"unknown session", "rec-3-00000000", (dir / "seg_000.mp4").string(), good_url, not_segment},
        {"another port", "rec-1-0000abcd", (dir / "seg_000.mp4").string(),
         "http://127.0.0.1:" + std::to_string(std::stoi(port) + 1) + "/api/upload", not_backend},
        {"another host", "rec-1-0000abcd", (dir / "seg_000.mp4").string(), "http://localhost:" + port + "/api/upload",
         not_backend},
        {"another path", "rec-1-0000abcd", (dir / "seg_000.mp4").string(), fake_.base_url() + "/api/upload2",
         not_backend},
    };
    // The backend would accept an upload, so an error below cannot stem from its reply.
    backend_.on("POST", "/api/upload", testkit::Reply{200, R"({"success":true})"});
    for (const auto& c : cases) {
        EXPECT_EQ(app_.invoke("proctor_upload_segment", upload_args(c.session, c.path, c.url)).error(), c.error)
            << c.name;
    }
    // The error texts alone would not show when the refusal came; an empty request list shows that
    // nothing was sent.
    EXPECT_TRUE(backend_.requests().empty());
}

}  // namespace
