// The fake exam backend answers every endpoint in the envelope, with CORS for our pages.
#include "fakes/exam_backend_fake.h"

#include <httplib.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

// Creates an exam and a submission first, since most paths and several bodies in the table need
// their ids. The table is then sent from top to bottom, followed by an upload, a preflight and a
// count of what the backend recorded.
TEST(FakeExamBackend, AnswersEveryEndpointInTheEnvelopeWithCorsForOurPages) {
    testkit::FakeExamBackend backend;
    httplib::Client client("127.0.0.1", backend.port());
    const std::string json = "application/json";
    const auto created = client.Post("/api/exams", R"({"title":"T","license_key":"k"})", json);
    ASSERT_TRUE(created);
    // If the reply had no id, this would convert a JSON null to a string, which throws and fails
    // the test here rather than at a later path built from it.
    const std::string id = nlohmann::json::parse(created->body)["data"]["id"];
    const auto submitted = client.Post("/api/submit-exam", R"({"exam_id":")" + id + R"("})", json);
    ASSERT_TRUE(submitted);
    const std::string submission = nlohmann::json::parse(submitted->body)["data"]["id"];

    struct Call {
        const char* method;
        std::string path;
        std::string body;
    };
    const std::string e = "/api/exams/" + id;
    // The order matters in one place: the DELETE of the exam comes last, because the entries
    // before it still use its id. The POST to /student/exams/.../submit adds a second submission,
    // which the count at the end relies on.
    const Call calls[] = {
        {"GET", "/api/exams?page=1&limit=50&app=duzive", ""}, {"GET", "/api/student/exams/license", ""},
        {"PUT", e, R"({"title":"U"})"}, {"POST", e + "/publish", "{}"}, {"POST", e + "/assign-groups", R"({"group_ids":["g"]})"},
        {"POST", e + "/unassign-groups", R"({"group_ids":["g"]})"}, {"POST", e + "/start", "{}"}, {"GET", e + "/attempt", ""},
        {"POST", e + "/attempt/events", R"({"events":[]})"}, {"GET", e + "/submissions/history", ""},
        {"GET", e + "/submissions/license", ""}, {"GET", "/api/exams/published/new?since=x", ""},
        {"GET", "/api/submissions/pending", ""}, {"GET", "/api/submissions/recent", ""},
        {"GET", "/api/submissions/my-updates", ""}, {"GET", "/api/student/exams/" + id + "/submissions/history", ""},
        {"GET", "/api/student/submissions", ""}, {"GET", "/api/faculty/exams/" + id + "/groups/submissions", ""},
        {"POST", "/api/grade-submission", R"({"submission_id":")" + submission + R"(","score":9})"},
        {"POST", "/api/void-submission", R"({"submission_id":")" + submission + R"("})"},
        {"POST", "/api/submissions/" + submission + "/proctoring", R"({"proctoring":{}})"},
        {"GET", "/api/groups", ""}, {"GET", "/api/groups/student/u1", ""}, {"POST", "/api/groups", R"({"name":"G"})"},
        {"PUT", "/api/groups/g1", "{}"}, {"DELETE", "/api/groups/g1", ""}, {"POST", "/api/groups/g1/students", "{}"},
        {"DELETE", "/api/groups/g1/students/s1", ""}, {"GET", "/api/contacts/public/students", ""}, {"GET", "/health", ""},
        {"PUT", "/license/update-profile/k", "{}"}, {"GET", "/api/notifications?limit=50", ""},
        {"POST", "/api/notifications/read", R"({"ids":[]})"}, {"POST", "/api/notifications/read-all", ""},
        {"POST", "/api/notifications/read-ref", "{}"}, {"GET", "/api/notifications/n1/target", ""},
        {"GET", "/api/notifications/prefs", ""}, {"PUT", "/api/notifications/prefs", R"({"muted":[]})"},
        {"POST", "/student/exams/" + id + "/submit", R"({"submission_text":"x"})"}, {"GET", "/exams/" + id + "/submissions", ""},
        {"DELETE", e, ""},
    };
    for (const Call& call : calls) {
        SCOPED_TRACE(std::string(call.method) + " " + call.path);
        // DELETE is what remains after the three comparisons, so an entry with another method
        // would be sent as DELETE. The bodies of GET and DELETE entries are not sent.
        httplib::Result reply = std::string(call.method) == "GET"    ? client.Get(call.path)
                                : std::string(call.method) == "POST" ? client.Post(call.path, call.body, json)
                                : std::string(call.method) == "PUT"  ? client.Put(call.path, call.body, json)
                                                                     : client.Delete(call.path);
        // The result is empty when no reply came at all, so this must hold before the status is
        // read.
        ASSERT_TRUE(reply);
        EXPECT_GE(reply->status, 200);
        EXPECT_LT(reply->status, 300);
        // A reply without the field gives null here, which is not equal to true, so a missing
        // envelope fails too.
        EXPECT_EQ(nlohmann::json::parse(reply->body)["success"], true);
        // The header must name this one origin; a wildcard would fail.
        EXPECT_EQ(reply->get_header_value("Access-Control-Allow-Origin"), "dozezaviv://localhost");
    }
    // Each part is name, content, file name and content type. The second has no file name and so
    // travels as an ordinary form field.
    const httplib::MultipartFormDataItems parts{{"file", "bytes", "segment.webm", "video/webm"},
                                                {"license_key", "k", "", ""}};
    const auto uploaded = client.Post("/api/upload", parts);
    ASSERT_TRUE(uploaded);
    const nlohmann::json file = nlohmann::json::parse(uploaded->body)["data"];
    EXPECT_EQ(file["original_filename"], "segment.webm");
    // The size is that of the content "bytes", five characters, and not of the file name.
    EXPECT_EQ(file["file_size"], 5);
    const std::string file_id = file["id"];
    EXPECT_EQ(nlohmann::json::parse(client.Get("/api/files/info/" + file_id)->body)["data"]["id"], file_id);
    EXPECT_EQ(client.Get("/api/files/download/" + file_id)->status, 200);
    // An id that was never uploaded must answer 404, so the 200 above is not simply what every
    // download gets.
    EXPECT_EQ(client.Get("/api/files/download/nope")->status, 404);

    // Browsers send such an OPTIONS request ahead of many cross-origin calls and hold the real
    // call back unless the answer allows their origin. It is answered with 204 and no content.
    const auto preflight = client.Options("/api/exams");
    ASSERT_TRUE(preflight);
    EXPECT_EQ(preflight->status, 204);
    EXPECT_EQ(preflight->get_header_value("Access-Control-Allow-Origin"), "dozezaviv://localhost");
    // Only the first POST counts: the GET and OPTIONS to this path differ in method, and calls
    // such as publish differ in path.
    EXPECT_EQ(backend.requests_to("POST", "/api/exams").size(), 1u);
    // One submission came through /api/submit-exam before the table and one through
    // /student/exams/.../submit inside it.
    EXPECT_EQ(backend.submissions().size(), 2u);
}

}  // namespace
