// The phone scan links and their server through the commands and raw HTTP on loopback, on a real
// store, real files and the real codecs module: the routes' replies, link expiry on the links'
// clock, two assessments side by side, the server's stop and restart, the events, and hostile
// requests.
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/atomic_file.h"
#include "core/whole_file.h"
#include "kit/temp_dir.h"
#include "phone_scan_fixture.h"

#include "../answer_sheets/hostile_images.h"
#include "../memory_pages/page_fixtures.h"

namespace phone_scan_test {
namespace {

// The page itself answers in HTML because a person reads it, while the routes called by its script
// answer in JSON. Unknown, expired and closed links all get this same sentence, so a reply does
// not tell whether a token ever existed.
const std::string kEndedHtml = "<h3>This scan link has ended. Open a new one from the computer.</h3>";
const std::string kEndedJson = R"({"error":"This scan link has ended. Open a new one from the computer."})";
// A sheet of another assessment and a sheet that does not exist get the same reply, so a link's
// holder cannot find out which sheets exist elsewhere.
const std::string kNotThisScan = R"({"error":"That answer sheet is not part of this scan."})";

TEST_F(PhoneScanTest, RoutesAnswerAsTabledForLiveUnknownAndForeignRequests) {
    const std::string mine = assessment("Physics");
    const std::string theirs = assessment("Chemistry");
    const Link link = open(mine);
    const Link other = open(theirs);
    // Both links share one address and port, so the token in the path is all that separates the
    // two assessments.
    EXPECT_EQ(other.port, link.port) << "a second link reuses the server";
    EXPECT_NE(other.token, link.token);
    const std::string sheet = student(link);
    const std::string foreign = student(other);
    const std::string a = "/a/" + link.token;
    const std::string unknown = "/a/" + std::string(40, '0');

    // An empty content_type sends no such header at all.
    struct Case {
        std::string name;
        std::string method;
        std::string path;
        std::string body;
        std::string content_type;
        int status;
        std::string reply;  // the whole body, or empty to skip
    };
    // None of these requests may store a page: the checks at the end of the test expect no page
    // event and a sheet without pages. The page bodies cover two separate refusals, 400 for no
    // bytes and 422 for bytes that are not a picture.
    const std::vector<Case> cases = {
        {"page of an unknown token", "GET", unknown, "", "", 404, kEndedHtml},
        {"state of an unknown token", "GET", unknown + "/state", "", "", 404, kEndedJson},
        {"page of an unknown token", "POST", unknown + "/bundles/" + sheet + "/pages", "x", "image/jpeg", 404, kEndedJson},
        {"done of an unknown token", "POST", unknown + "/bundles/" + sheet + "/done", "", "", 404, kEndedJson},
        {"state", "GET", a + "/state", "", "", 200, R"({"title":"Physics"})"},
        {"another assessment's sheet", "POST", a + "/bundles/" + foreign + "/pages", "x", "image/jpeg", 404, kNotThisScan},
        {"another assessment's sheet done", "POST", a + "/bundles/" + foreign + "/done", "", "", 404, kNotThisScan},
        {"no such sheet", "POST", a + "/bundles/not-a-sheet/pages", "x", "image/jpeg", 404, kNotThisScan},
        {"empty page", "POST", a + "/bundles/" + sheet + "/pages", "", "image/jpeg", 400, R"({"error":"The page was empty."})"},
        {"unreadable page", "POST", a + "/bundles/" + sheet + "/pages", "not a picture", "image/jpeg", 422, ""},
        {"bundle body not JSON", "POST", a + "/bundles", "{nope", "application/json", 400, ""},
        {"bundle body of the wrong shape", "POST", a + "/bundles", R"({"student_name": 5})", "application/json", 400, ""},
        {"bundle body of another type", "POST", a + "/bundles", "{}", "text/plain", 415, ""},
        {"another path", "GET", "/nothing", "", "", 404, ""},
        {"a token route with the wrong method", "DELETE", a, "", "", 404, ""},
    };
    for (const Case& c : cases) {
        std::string request = c.method + " " + c.path + " HTTP/1.1\r\nHost: 127.0.0.2\r\nConnection: close\r\n";
        if (!c.content_type.empty()) request += "Content-Type: " + c.content_type + "\r\n";
        // The length is sent even when it is 0, so every request states where its body ends.
        request += "Content-Length: " + std::to_string(c.body.size()) + "\r\n\r\n" + c.body;
        const RawReply reply = upload_test::raw_exchange("127.0.0.2", link.port, request);
        EXPECT_EQ(reply.status, c.status) << c.name << ": " << reply.body;
        if (!c.reply.empty()) {
            EXPECT_EQ(reply.body, c.reply) << c.name;
        }
        // In the table an empty reply means "do not check", so a body that really must be empty
        // needs this check of its own.
        if (c.name == "another path") {
            EXPECT_EQ(reply.body, "") << c.name;
        }
    }
    const RawReply page = get(link.port, a);
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.head.find("Content-Type: text/html; charset=utf-8"), std::string::npos) << page.head;
    EXPECT_NE(page.body.find("<title>Scan answer sheets</title>"), std::string::npos);

    // A declared 13 MiB body is refused before any of it is sent.
    const RawReply large = upload_test::raw_exchange(
        "127.0.0.2", link.port,
        "POST " + a + "/bundles/" + sheet + "/pages HTTP/1.1\r\nHost: 127.0.0.2\r\nContent-Type: image/jpeg\r\n"
        "Content-Length: " + std::to_string(13 * 1024 * 1024) + "\r\n\r\n");
    // The head declares 13 * 1024 * 1024 = 13,631,488 bytes and none follow, so a server that
    // waited for the body would not answer. The request also leaves out "Connection: close", which
    // makes the closing the server's own decision.
    EXPECT_EQ(large.status, 413);
    EXPECT_TRUE(large.closed);
    EXPECT_EQ(events("page"), 0u);
    // The sheet exists from the start of the test, so an empty page list shows that it was left
    // untouched, not that it is absent.
    EXPECT_TRUE(ok("ase_list_bundles", {{"assessmentId", mine}})[0]["pages"].empty());
}

TEST_F(PhoneScanTest, EachTokenReachesOnlyItsOwnAssessmentsSheets) {
    const std::string first = assessment("First");
    const std::string second = assessment("Second");
    const Link a = open(first);
    const Link b = open(second);
    const std::string sheet_a = student(a);
    const std::string sheet_b = student(b);
    const std::string photo = memory_pages_test::picture(40, 30);
    EXPECT_EQ(post(a.port, "/a/" + a.token + "/bundles/" + sheet_a + "/pages", photo).status, 200);
    EXPECT_EQ(post(b.port, "/a/" + b.token + "/bundles/" + sheet_b + "/pages", photo).status, 200);
    // Token and sheet are both real and live here, and only the pairing is wrong. This is the case
    // that a check of the token alone would let through.
    EXPECT_EQ(post(a.port, "/a/" + a.token + "/bundles/" + sheet_b + "/pages", photo).body, kNotThisScan);
    EXPECT_EQ(post(b.port, "/a/" + b.token + "/bundles/" + sheet_a + "/done", "").body, kNotThisScan);
    // Each sheet got one page through its own link, so a count of 2 would mean that a refused
    // request had stored its photo.
    for (const auto& [id, sheet] : {std::pair{first, sheet_a}, std::pair{second, sheet_b}}) {
        const Json bundles = ok("ase_list_bundles", {{"assessmentId", id}});
        ASSERT_EQ(bundles.size(), 1u);
        EXPECT_EQ(bundles[0]["sheet"]["id"], sheet);
        EXPECT_EQ(bundles[0]["pages"].size(), 1u);
    }
}

TEST_F(PhoneScanTest, ALinkEndsFourHoursAfterOpeningOnEveryRouteWhileLaterLinksWork) {
    const std::string id = assessment();
    const Link old_link = open(id);
    const std::string sheet = student(old_link);
    // 14,399 seconds is one short of 4 * 3600 = 14,400. The links' clock also runs on with real
    // time, so the next request has to be answered within the second that is left.
    advance(std::chrono::seconds(14'399));
    EXPECT_EQ(get(old_link.port, "/a/" + old_link.token + "/state").status, 200) << "still within four hours";
    // Opened when the old link is almost four hours old, so after the next step this one has aged
    // by about a second. It shows that each link's time runs from its own opening.
    const Link fresh = open(id);
    // The total moved is now 14,400 seconds, and real time has only added to it, so the old link
    // is past its end.
    advance(std::chrono::seconds(1));
    const std::string a = "/a/" + old_link.token;
    EXPECT_EQ(get(old_link.port, a).body, kEndedHtml);
    EXPECT_EQ(get(old_link.port, a + "/state").body, kEndedJson);
    EXPECT_EQ(post(old_link.port, a + "/bundles", "{}", "application/json").body, kEndedJson);
    // "x" is no picture, yet the answer is about the ended link and not a 422: the link is checked
    // before the body is judged. The sheet is one this link created, so nothing but the expiry can
    // refuse it.
    EXPECT_EQ(post(old_link.port, a + "/bundles/" + sheet + "/pages", "x").body, kEndedJson);
    EXPECT_EQ(post(old_link.port, a + "/bundles/" + sheet + "/done", "").body, kEndedJson);
    EXPECT_EQ(get(fresh.port, "/a/" + fresh.token + "/state").status, 200);
}

TEST_F(PhoneScanTest, TheLastCloseStopsTheServerAndANewOpenAnswersAWorkingLink) {
    const std::string id = assessment();
    const Link first = open(id);
    const Link second = open(id);
    ok("ase_scan_close", {{"token", std::string(40, 'f')}});  // unknown: nothing changes
    ok("ase_scan_close", {{"token", first.token}});
    // The first token is asked for on the second link's port, which is the same server. It is
    // still running because one link remains, and only the closed token is refused.
    EXPECT_EQ(get(second.port, "/a/" + first.token + "/state").body, kEndedJson);
    EXPECT_EQ(get(second.port, "/a/" + second.token + "/state").status, 200);
    // Closing the last link replies with null, and the server must already be down when the
    // command returns, as the next two checks do not wait.
    EXPECT_EQ(ok("ase_scan_close", {{"token", second.token}}), Json());
    EXPECT_EQ(upload_test::connect_from("", "127.0.0.2", second.port), -1) << "the port refuses connections";
    EXPECT_EQ(state_->port(), 0);

    // The new server may listen on another port, so the requests below use again.port. A token
    // closed before the stop must stay ended after the restart.
    const Link again = open(id);
    EXPECT_EQ(get(again.port, "/a/" + again.token + "/state").status, 200);
    EXPECT_EQ(get(again.port, "/a/" + second.token + "/state").body, kEndedJson);
}

TEST_F(PhoneScanTest, StateKeepsTheNameTheAssessmentHadWhenTheLinkOpened) {
    const std::string id = assessment("Term test");
    const Link link = open(id);
    ok("ase_update_assessment", {{"id", id}, {"name", "Renamed"}});
    // A title looked up at each request would read "Renamed" here.
    EXPECT_EQ(get(link.port, "/a/" + link.token + "/state").body, R"({"title":"Term test"})");
}

TEST_F(PhoneScanTest, AStudentsPagesAreStoredAsBoundedJpegsWithOneEventEachAndOneForTheBundle) {
    const std::string id = assessment();
    const Link link = open(id);
    // The null name, the spaces around the roll number and the unknown key "extra" must all be
    // accepted. The spaces are trimmed before storing, so " 17 " becomes "17".
    const std::string sheet = student(link, {{"student_name", nullptr}, {"roll_no", " 17 "}, {"extra", 1}});
    EXPECT_EQ(events("page") + events("bundle"), 0u) << "creating the sheet sends no event";
    const std::string a = "/a/" + link.token + "/bundles/" + sheet;
    const std::vector<std::string> photos = {memory_pages_test::picture(3000, 2000, {10, 20, 30, 255}, ".jpg"),
                                             memory_pages_test::picture(600, 800)};
    for (std::size_t i = 0; i < photos.size(); ++i) {
        const RawReply reply = post(link.port, a + "/pages", photos[i]);
        // Pages are numbered from 1 in the order they arrive, so i = 0 expects page_no 1.
        EXPECT_EQ(reply.body, R"({"page_no":)" + std::to_string(i + 1) + "}");
    }
    EXPECT_EQ(post(link.port, a + "/done", "").body, R"({"ok":true})");
    EXPECT_EQ(events("page"), 2u);
    EXPECT_EQ(events("bundle"), 1u);
    const auto emitted = app_->shell().emitted();
    // Searches from the end and skips other kinds of event, so it finds the newest scan event.
    // That one being the bundle shows that no page event came after it.
    const auto last = std::find_if(emitted.rbegin(), emitted.rend(), [](const auto& e) { return e.event == "ase-scan"; });
    ASSERT_NE(last, emitted.rend());
    // Compares the whole payload, so an added, missing or renamed key fails as well as a wrong
    // value.
    EXPECT_EQ(last->payload, (Json{{"kind", "bundle"}, {"assessment_id", id}, {"sheet_id", sheet}}));

    const Json bundles = ok("ase_list_bundles", {{"assessmentId", id}});
    ASSERT_EQ(bundles.size(), 1u);
    const Json& stored = bundles[0]["sheet"];
    EXPECT_EQ(stored["upload_method"], "wifi");
    EXPECT_EQ(stored["roll_no"], "17");
    EXPECT_EQ(stored["original_filename"], "17") << "labelled with the roll number when there is no name";
    EXPECT_TRUE(stored["student_name"].is_null());
    EXPECT_EQ(stored["processing_status"], "queued");
    ASSERT_EQ(bundles[0]["pages"].size(), 2u);
    // The longer side is limited to 2200: 3000 x 2000 is scaled by 2200 / 3000, and 2000 * 2200 /
    // 3000 = 1466.7 rounds to 1467. 600 x 800 is already within the limit and must not be
    // enlarged.
    const std::vector<std::pair<int, int>> sizes = {{2200, 1467}, {600, 800}};
    for (std::size_t i = 0; i < 2; ++i) {
        const auto bytes = core::read_whole_file(app_->data_dir() / bundles[0]["pages"][i]["file_path"].get<std::string>());
        ASSERT_TRUE(bytes);
        const memory_pages_test::Decoded page = memory_pages_test::decode(*bytes);
        // This is the name of libvips' loader for JPEG data in memory, so it shows what the stored
        // bytes are, whatever the file is called.
        EXPECT_EQ(page.loader, "jpegload_buffer");
        EXPECT_EQ(std::pair(page.width, page.height), sizes[i]);
    }
    EXPECT_EQ(student(link, {{"student_name", " Amy "}, {"roll_no", "3"}}).size(), 36u);
    // With both a name and a roll number the name is the label, trimmed from " Amy ". The new
    // sheet comes second in the list, after the one created earlier.
    EXPECT_EQ(ok("ase_list_bundles", {{"assessmentId", id}})[1]["sheet"]["original_filename"], "Amy");
}

TEST_F(PhoneScanTest, HostileRequestsAreRefusedAndTheServerGoesOn) {
    const std::string id = assessment();
    const Link link = open(id);
    const std::string sheet = student(link);
    const std::string a = "/a/" + link.token + "/bundles/" + sheet;

    // 40,000 x 40,000 is 1.6 billion pixels, so the picture must be refused for its declared size.
    // The reply names that reason, which sets it apart from bytes that cannot be read.
    const RawReply bomb = post(link.port, a + "/pages", answer_sheets_test::png_header(40'000, 40'000), "image/png");
    EXPECT_EQ(bomb.status, 422);
    EXPECT_EQ(bomb.body, R"({"error":"Not a readable image: too large"})");
    // The number is 1, so the refused picture used up no page number, and the server still accepts
    // pages after it.
    EXPECT_EQ(post(link.port, a + "/pages", memory_pages_test::picture(20, 20)).body, R"({"page_no":1})");

    // A page sent to a sheet grading has finished puts it back in the queue without its marks.
    ok("ase_save_question_results", {{"sheetId", sheet},
                                     {"results", Json::array({{{"question_no", "1"}, {"status", "correct"},
                                                               {"score", 2}, {"max_score", 2}}})},
                                     {"totalScore", 2}, {"maxScore", 2}, {"overallComment", nullptr},
                                     {"originalTotal", nullptr}});
    // The sheet now has a question result, a total and the status "done", so the checks below can
    // only hold if the next page really resets all three.
    ok("ase_set_sheet_processing_status", {{"sheetId", sheet}, {"processingStatus", "done"}, {"errorMessage", nullptr}});
    EXPECT_EQ(post(link.port, a + "/pages", memory_pages_test::picture(20, 20)).body, R"({"page_no":2})");
    const Json results = ok("ase_get_sheet_results", {{"sheetId", sheet}});
    EXPECT_EQ(results["sheet"]["processing_status"], "queued");
    EXPECT_TRUE(results["questions"].empty());
    EXPECT_TRUE(results["sheet"]["total_score"].is_null());

    // Two hundred guessed tokens find nothing and store nothing.
    std::set<int> statuses;
    // Each round sends two requests, 400 in all, and the set keeps the distinct statuses. Being
    // exactly {404} therefore means that every one was refused alike. The guesses come from the
    // function that makes scan tokens, so they have the right form and fail because no link has
    // them.
    for (int i = 0; i < 200; ++i) {
        const std::string guess = handlers::phone_scan::new_scan_token();
        statuses.insert(post(link.port, "/a/" + guess + "/bundles", "{}", "application/json").status);
        // The sheet id is a real one, so knowing it is of no use without its link's token.
        statuses.insert(post(link.port, "/a/" + guess + "/bundles/" + sheet + "/pages", "x").status);
    }
    EXPECT_EQ(statuses, std::set<int>{404});
    // Still the one sheet from the start, with the two pages added above.
    EXPECT_EQ(ok("ase_list_bundles", {{"assessmentId", id}}).size(), 1u);
    EXPECT_EQ(ok("ase_list_bundles", {{"assessmentId", id}})[0]["pages"].size(), 2u);
}

TEST_F(PhoneScanTest, OpeningFailsWithoutAnAssessmentANetworkOrAPort) {
    const std::string id = assessment();
    const std::string no_network =
        "This computer is not on a Wi-Fi or local network. Connect it to the same Wi-Fi as your phone.";
    EXPECT_EQ(error("ase_scan_open", {{"assessmentId", "missing"}}), "Assessment not found for current user");
    for (const std::string lan : {"127.0.0.1", "not an address"}) {
        testkit::ScopedEnv address(std::string(platform::kLanAddressVariable), lan);
        EXPECT_EQ(error("ase_scan_open", {{"assessmentId", id}}), no_network) << lan;
    }
    {
        // 192.0.2.1 is no address of this machine, so the listener cannot be bound; nothing is sent.
        testkit::ScopedEnv host(std::string(handlers::phone_scan::kPhoneScanHostVariable), "192.0.2.1");
        // The part after the colon is the system's own text for the failed bind, passed on to the
        // user.
        EXPECT_EQ(error("ase_scan_open", {{"assessmentId", id}}),
                  "Could not start the scan server: Cannot assign requested address");
    }
    EXPECT_EQ(state_->port(), 0) << "no server runs after the failures";
    // Opening works again in the same app once the variables are back to the fixture's values, so
    // a failed attempt leaves nothing behind that blocks the next.
    const Link link = open(id);
    EXPECT_EQ(link.token.size(), 40u);
    EXPECT_EQ(link.token.find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST_F(PhoneScanTest, TheScriptsAreServedUnchangedWithTheirHeadersOr404WhenMissing) {
    const testkit::TempDir folder;
    // Only one of the two scripts is put in the folder, so the same server shows both the served
    // file and the 404.
    core::write_file_atomic(folder.path() / "jscanify.js", "window.jscanify = function () {};\n");
    testkit::ScopedEnv assets(std::string(handlers::phone_scan::kPhoneScanAssetsVariable), folder.path().string());
    const Link link = open(assessment());
    // The scripts' paths carry no token, unlike the page and its other routes.
    const RawReply script = get(link.port, "/assets/jscanify.js");
    EXPECT_EQ(script.status, 200);
    EXPECT_EQ(script.body, "window.jscanify = function () {};\n");
    EXPECT_NE(script.head.find("Content-Type: application/javascript"), std::string::npos) << script.head;
    EXPECT_NE(script.head.find("Cache-Control: max-age=86400"), std::string::npos) << script.head;
    EXPECT_EQ(get(link.port, "/assets/opencv.js").status, 404);
}

}  // namespace
}  // namespace phone_scan_test
