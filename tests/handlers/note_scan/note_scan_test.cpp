// Note scanning end to end: the commands through the dispatcher, the phone's requests over real
// HTTP on loopback against the real notes server, and the events the web interface hears.
#include <gtest/gtest.h>

#include <regex>

#include "core/base64.h"
#include "note_scan_fixture.h"
#include "platform/bridge_admission.h"

namespace {

using note_scan_test::NoteScanTest;
using note_scan_test::PhoneReply;

const std::string kEnded = R"({"error":"This link has ended. Scan the new code on your computer."})";
// The length is given because the last byte is zero, which a plain C string would lose. Four bytes
// is the least the photo route takes for a JPEG: the same start with three bytes is refused in the
// page test below.
const std::string kJpeg("\xFF\xD8\xFF\x00", 4);

// The text is compared as the server sends it, so this has to be the compact form without spaces.
std::string error_body(const std::string& text) { return core::Json{{"error", text}}.dump(); }

// The count is of pieces, not bytes: repeat("é", 100) is 100 characters but 200 bytes in UTF-8.
// The tests of the length limits rest on that difference.
std::string repeat(const std::string& piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

TEST_F(NoteScanTest, TaskArgumentsAreRefusedBeforeTheBodyRuns) {
    struct Case {
        const char* name;
        core::Json task;
        const char* error_part;
    };
    const Case cases[] = {
        {"no title", core::Json{{"prompt", "p"}}, "missing field `title`"},
        {"no prompt", core::Json{{"title", "t"}}, "missing field `prompt`"},
        {"title not text", core::Json{{"title", 5}, {"prompt", "p"}}, "invalid type: integer `5`"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto answer = app_->invoke("note_scan_open", core::Json{{"task", c.task}});
        ASSERT_FALSE(answer.has_value());
        // Only part of the error is compared, so wording around the field's name may change
        // without breaking the rows.
        EXPECT_NE(answer.error().find(c.error_part), std::string::npos) << answer.error();
    }
    // A key given twice never reaches the command: the page's message is refused as it is read.
    const auto message = platform::parse_bridge_message(
        R"({"kind":"invoke","cmd":"note_scan_open","args":{"task":{"title":"a","title":"b","prompt":"p"}}})");
    // This is tested on the raw message because a parsed JSON object cannot hold the same key
    // twice; by the time a command sees its arguments, the duplicate would be gone.
    ASSERT_FALSE(message.has_value());
    EXPECT_EQ(message.error(), "duplicate field `title`");
    // None of the refused calls may have started the server, which the first successful open does.
    EXPECT_FALSE(state_->running_port().has_value());
}

TEST_F(NoteScanTest, TwoOpensShareOneServerAndBothLinksWork) {
    const core::Json first = open(task());
    const core::Json second = open(task());
    ASSERT_TRUE(first.contains("port"));
    EXPECT_EQ(first["port"], second["port"]);
    EXPECT_EQ(first["port"].get<int>(), port());
    // This is not alphabetical order: the answer keeps its fields in the order they were inserted,
    // and the loop compares that order as well as the names.
    const std::vector<std::string> keys = {"token", "url", "ip", "port"};
    std::vector<std::string> got;
    for (const auto& [key, value] : first.items()) got.push_back(key);
    EXPECT_EQ(got, keys);
    const std::string token = first["token"];
    // The token is 40 lowercase hexadecimal digits. Other tests use 40 equal letters from "a" to
    // "c" as tokens of the right form that were never issued.
    EXPECT_TRUE(std::regex_match(token, std::regex("[0-9a-f]{40}")));
    EXPECT_EQ(first["ip"], "127.0.0.1");
    EXPECT_EQ(first["url"], "http://127.0.0.1:" + std::to_string(port()) + "/n/" + token);
    for (const core::Json& answer : {first, second}) {
        EXPECT_EQ(phone(net::Method::get, "/n/" + answer["token"].get<std::string>() + "/state").status, 200);
    }
}

TEST_F(NoteScanTest, TheTaskIsStoredWithItsCutsAndKindRule) {
    // Multi-byte characters: 200 of them in the title, 100 in the learner's name.
    const std::string title = repeat("é", 100) + repeat("a", 50) + repeat("😀", 50);
    struct Case {
        const char* name;
        core::Json task;
        const char* kind;
    };
    // Only the exact words "draw" and "solve" are kept. A capital letter, a longer word or no kind
    // at all gives "write", and none of these is an error.
    const Case cases[] = {
        {"Solve", core::Json{{"title", "t"}, {"prompt", "p"}, {"kind", "Solve"}}, "write"},
        {"drawing", core::Json{{"title", "t"}, {"prompt", "p"}, {"kind", "drawing"}}, "write"},
        {"absent", core::Json{{"title", "t"}, {"prompt", "p"}}, "write"},
        {"draw", core::Json{{"title", "t"}, {"prompt", "p"}, {"kind", "draw"}}, "draw"},
        {"solve", core::Json{{"title", "t"}, {"prompt", "p"}, {"kind", "solve"}}, "solve"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const core::Json state = state_of(open(c.task)["token"]);
        EXPECT_EQ(state["task"]["kind"], c.kind);
        // A topic left out is stored as empty text, so the phone's page finds the key in each
        // case.
        EXPECT_EQ(state["task"]["topic"], "");
    }
    const core::Json state = state_of(open(core::Json{{"title", title},
                                                      {"prompt", "p"},
                                                      {"learner", repeat("ü", 100)},
                                                      {"topic", "Sums"}})["token"]);
    // The limit is 120 characters: all 100 "é" and then 20 of the 50 "a", with the emoji cut off.
    // A limit of 120 bytes would have stopped after 60 "é". The learner's name is cut to 60
    // characters in the same way, and neither text is refused for being too long.
    EXPECT_EQ(state["task"]["title"], repeat("é", 100) + repeat("a", 20));
    EXPECT_EQ(state["task"]["learner"], repeat("ü", 60));
    EXPECT_EQ(state["task"]["topic"], "Sums");
    const std::vector<std::string> keys = {"task", "status", "round", "verdict", "pages", "max_pages"};
    std::vector<std::string> got;
    for (const auto& [key, value] : state.items()) got.push_back(key);
    EXPECT_EQ(got, keys);
    EXPECT_EQ(state["status"], "capturing");
    EXPECT_EQ(state["round"], 1);
    // Until the teacher answers, the verdict is present but null. The key is part of the list
    // above in any case.
    EXPECT_TRUE(state["verdict"].is_null());
    EXPECT_EQ(state["max_pages"], 8);
}

TEST_F(NoteScanTest, WithNoUsableInterfaceTheOpenFailsAndStartsNothing) {
    state_->set_local_ip([] {
        return platform::pick_local_ip({{"lo", "127.0.0.1", true},
                                        {"docker0", "172.17.0.1", true},
                                        {"vboxnet0", "192.168.56.1", true},
                                        {"eth0", "fe80::1", false}});
    });
    auto answer = app_->invoke("note_scan_open", core::Json{{"task", task()}});
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), handlers::note_scan::kNoLanText);
    // The address is needed for the link, so without one the open must fail with no server left
    // running.
    EXPECT_FALSE(state_->running_port().has_value());
}

TEST_F(NoteScanTest, AnUnbindableAddressFailsTheOpenAndRecordsNoServer) {
    testkit::ScopedEnv host("DOZEZAVIV_NOTE_SCAN_HOST", "192.0.2.1");  // no interface of this machine holds it
    auto answer = app_->invoke("note_scan_open", core::Json{{"task", task()}});
    ASSERT_FALSE(answer.has_value());
    // Only the start is compared, because the system's own reason for the failed bind follows it.
    EXPECT_TRUE(answer.error().starts_with("Could not start the notes server: ")) << answer.error();
    EXPECT_FALSE(state_->running_port().has_value());
}

TEST_F(NoteScanTest, SessionsOf2700SecondsArePurgedByTheNextOpenAndByTheirOwnPoll) {
    const std::string old_token = open(task())["token"];
    // One second before the limit the poll still succeeds. It does not renew the session either:
    // age counts from the opening, so the next second ends it.
    advance(std::chrono::seconds(2699));
    EXPECT_EQ(phone(net::Method::get, "/n/" + old_token + "/state").status, 200);
    // The age is now exactly 2,700 seconds, and that already counts as ended.
    advance(std::chrono::seconds(1));
    open(task());  // purges the old session
    EXPECT_EQ(phone(net::Method::get, "/n/" + old_token).status, 404);  // the page route has no age check: gone
    const PhoneReply ended = phone(net::Method::get, "/n/" + old_token + "/state");
    EXPECT_EQ(ended.status, 404);
    EXPECT_EQ(ended.body, kEnded);

    const std::string polled = open(task())["token"];
    // No open follows this step, so nothing but the session's own poll can remove it. The order of
    // the next three requests matters: the page still answers, the poll finds the session too old
    // and drops it, and then the page is gone too.
    advance(std::chrono::seconds(2700));
    EXPECT_EQ(phone(net::Method::get, "/n/" + polled).status, 200);  // still in the table
    EXPECT_EQ(phone(net::Method::get, "/n/" + polled + "/state").body, kEnded);
    EXPECT_EQ(phone(net::Method::get, "/n/" + polled).status, 404);  // dropped by the poll
}

TEST_F(NoteScanTest, BodyLimitsOfTheServerAndOfThePhotoRoute) {
    const std::string token = open(task())["token"];
    // Over the server's body limit: the core's own 413, before any route runs.
    EXPECT_EQ(head_only_status("POST /n/" + token +
                               "/pages HTTP/1.1\r\nHost: x\r\nContent-Length: 6292481\r\n\r\n"),
              413);
    // Over the photo limit but within the body limit: the route's own 413, even for an unknown token.
    const std::string big(6'291'457, '\xFF');
    // One byte over 6 MiB is enough. The body is no valid photo and the second token was never
    // issued, yet both answers are 413, so the size is checked before the token, which would give
    // 404, and before the content, which would give 415.
    for (const std::string& to : {token, std::string(40, 'a')}) {
        const PhoneReply reply = phone(net::Method::post, "/n/" + to + "/pages", big);
        EXPECT_EQ(reply.status, 413);
        EXPECT_EQ(reply.body, error_body("That photo is too large."));
    }
    // Exactly 6 MiB is still accepted. The three JPEG bytes replace three others, so the length
    // does not change.
    std::string exact(6'291'456, 'x');
    exact.replace(0, 3, "\xFF\xD8\xFF");
    EXPECT_EQ(phone(net::Method::post, "/n/" + token + "/pages", exact).status, 200);
}

TEST_F(NoteScanTest, ANeverIssuedTokenGetsTheEndedRepliesAndTheManifestStillAnswers) {
    // The open is needed only to have a server running; its token is not used.
    open(task());
    const std::string token(40, 'b');
    const std::string base = "/n/" + token;
    struct Case {
        net::Method method;
        std::string path;
        std::optional<std::string> body;
    };
    // Each route that works on a session is tried once with a token of the right form, and all
    // must give the same JSON answer, so none can reveal more than another. Page id "abc" does not
    // matter, because the session is looked up first.
    const Case cases[] = {
        {net::Method::get, base + "/state", std::nullopt},
        {net::Method::post, base + "/pages", kJpeg},
        {net::Method::get, base + "/pages/abc", std::nullopt},
        {net::Method::delete_, base + "/pages/abc", std::nullopt},
        {net::Method::post, base + "/submit", std::nullopt},
        {net::Method::post, base + "/redo", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const PhoneReply reply = phone(c.method, c.path, c.body);
        EXPECT_EQ(reply.status, 404);
        EXPECT_EQ(reply.body, kEnded);
        EXPECT_EQ(reply.content_type, "application/json");
    }
    // The page route answers with HTML, not JSON, because a person opens it in the phone's
    // browser.
    const PhoneReply page = phone(net::Method::get, base);
    EXPECT_EQ(page.status, 404);
    EXPECT_NE(page.body.find("<h1>This link has ended</h1>"), std::string::npos);
    EXPECT_NE(page.body.find("Scan the new code shown on your computer."), std::string::npos);
    // The manifest is built from the path without looking up the session, so it answers 200 even
    // for this token and repeats it in start_url.
    const PhoneReply manifest = phone(net::Method::get, base + "/manifest.webmanifest");
    EXPECT_EQ(manifest.status, 200);
    EXPECT_EQ(manifest.content_type, "application/manifest+json");
    EXPECT_EQ(manifest.body,
              R"({"name":"Show me your notes","short_name":"My notes","display":"standalone","start_url":"/n/)" + token +
                  R"(","background_color":"#0b0b0e","theme_color":"#0b0b0e","icons":[{"src":"/icon.svg","sizes":"any",)"
                  R"("type":"image/svg+xml","purpose":"any maskable"}]})");
    const PhoneReply icon = phone(net::Method::get, "/icon.svg");
    EXPECT_EQ(icon.status, 200);
    EXPECT_EQ(icon.content_type, "image/svg+xml");
    // The icon is the same for each session and may be kept for 86,400 seconds, one day, while
    // pages and state are marked no-store.
    EXPECT_EQ(icon.cache_control, "max-age=86400");
    EXPECT_EQ(phone(net::Method::get, "/elsewhere").status, 404);
    // A path that exists but is asked with the wrong method gives 405, not 404, and this is
    // decided before the token is looked at.
    EXPECT_EQ(phone(net::Method::put, base + "/state").status, 405);
}

TEST_F(NoteScanTest, ThePhonePageCarriesItsHeaders) {
    const std::string token = open(task())["token"];
    const PhoneReply page = phone(net::Method::get, "/n/" + token);
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.cache_control, "no-store");
    // The policy is compared as a whole, so a page that needs a further source must change this
    // text too. Photos held in the page need blob: and data: for images, and requests may go only
    // to the server itself.
    EXPECT_EQ(page.security_policy,
              "default-src 'self'; img-src 'self' blob: data:; style-src 'unsafe-inline'; script-src 'unsafe-inline'; "
              "connect-src 'self'");
    EXPECT_NE(page.body.find("<title>Show me your notes</title>"), std::string::npos);
    EXPECT_EQ(phone(net::Method::get, "/n/" + token + "/state").cache_control, "no-store");
}

TEST_F(NoteScanTest, TheFirstPollAloneSendsConnected) {
    const std::string token = open(task())["token"];
    // The phone polls this route again and again. Only the first poll may announce the connection,
    // or the web interface would hear of a new phone each time.
    state_of(token);
    state_of(token);
    state_of(token);
    const std::vector<core::Json> sent = events();
    ASSERT_EQ(sent.size(), 1U);
    // Comparing the dumped text checks the order of the keys as well as their values.
    EXPECT_EQ(sent[0].dump(), core::Json({{"kind", "connected"}, {"token", token}}).dump());
}

TEST_F(NoteScanTest, PagesAreTypedByContentCappedAtEightAndSentAsEvents) {
    const std::string token = open(task())["token"];
    const std::string pages = "/n/" + token + "/pages";
    const std::string png("\x89PNG\r\n\x1A\n", 8);
    struct Case {
        const char* name;
        std::string body;
        int status;
    };
    // The fixture labels each body image/jpeg, even plain text, so these refusals depend on the
    // bytes and not on the header. A signature with nothing after it is not enough: eight PNG
    // bytes and three JPEG bytes are refused, and one byte more is accepted further down.
    const Case refused[] = {
        {"png signature alone", png, 415},
        {"three jpeg bytes", std::string("\xFF\xD8\xFF", 3), 415},
        {"text", "hello there", 415},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        const PhoneReply reply = phone(net::Method::post, pages, c.body);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.body, error_body("Only photos (JPEG or PNG) can be sent."));
    }
    const PhoneReply first = phone(net::Method::post, pages, kJpeg);
    ASSERT_EQ(first.status, 200) << first.body;
    const core::Json added = core::parse_json(first.body).value();
    // Pages are numbered from 1, in the answer to the phone and in the event alike.
    EXPECT_EQ(added["index"], 1);
    EXPECT_TRUE(std::regex_match(added["id"].get<std::string>(), std::regex("[0-9a-f]{12}")));
    // The event carries the whole photo as base64, so the web interface needs no second request to
    // get it. The id is taken from the phone's answer, since the server makes it up.
    const core::Json event = events().back();
    EXPECT_EQ(event.dump(), core::Json({{"kind", "page"},
                                        {"token", token},
                                        {"id", added["id"]},
                                        {"index", 1},
                                        {"mime", "image/jpeg"},
                                        {"data", core::base64_encode(std::string_view(kJpeg))}})
                                .dump());
    const PhoneReply bytes = phone(net::Method::get, pages + "/" + added["id"].get<std::string>());
    EXPECT_EQ(bytes.body, kJpeg);
    EXPECT_EQ(bytes.content_type, "image/jpeg");
    EXPECT_EQ(bytes.cache_control, "no-store");
    // With a live session, an unknown page has its own message and not the one about an ended
    // link.
    EXPECT_EQ(phone(net::Method::get, pages + "/000000000000").body, error_body("Page not found."));
    // The header still says image/jpeg here, and the event below reports image/png, so the type
    // given on comes from the signature.
    EXPECT_EQ(phone(net::Method::post, pages, png + "x").status, 200);
    EXPECT_EQ(events().back()["mime"], "image/png");

    // Two pages are already stored, the JPEG and the PNG, so these six bring the session to its
    // limit of eight.
    for (int i = 3; i <= 8; ++i) EXPECT_EQ(phone(net::Method::post, pages, kJpeg).status, 200);
    const PhoneReply ninth = phone(net::Method::post, pages, kJpeg);
    EXPECT_EQ(ninth.status, 409);
    EXPECT_EQ(ninth.body, error_body("That is the most pages you can send at once."));
    // Removing one page makes room for exactly one more: 8 - 1 + 1 = 8. The limit counts the pages
    // held now, not the uploads made.
    EXPECT_EQ(phone(net::Method::delete_, pages + "/" + added["id"].get<std::string>()).body, R"({"ok":true})");
    EXPECT_EQ(phone(net::Method::post, pages, kJpeg).status, 200);
    EXPECT_EQ(state_of(token)["pages"].size(), 8U);

    // Removing an id no page has still answers ok and tells the web interface.
    EXPECT_EQ(phone(net::Method::delete_, pages + "/ffffffffffff").body, R"({"ok":true})");
    EXPECT_EQ(events().back().dump(),
              core::Json({{"kind", "page-removed"}, {"token", token}, {"id", "ffffffffffff"}}).dump());
}

TEST_F(NoteScanTest, SubmitAndRedoFollowTheirStatusRules) {
    const std::string token = open(task())["token"];
    const std::string base = "/n/" + token;
    // A submit needs at least one page, and the refusal leaves the session open for photos.
    const PhoneReply empty = phone(net::Method::post, base + "/submit");
    EXPECT_EQ(empty.status, 409);
    EXPECT_EQ(empty.body, error_body("Take a photo of your page first."));

    // Redo from "capturing" raises the round and clears the pages.
    phone(net::Method::post, base + "/pages", kJpeg);
    // The round goes from 1 to 2 although nothing was submitted, so redo also serves to start over
    // while photos are being taken.
    EXPECT_EQ(phone(net::Method::post, base + "/redo").body, R"({"ok":true,"round":2})");
    EXPECT_EQ(events().back().dump(), core::Json({{"kind", "redo"}, {"token", token}, {"round", 2}}).dump());
    core::Json state = state_of(token);
    EXPECT_EQ(state["round"], 2);
    EXPECT_TRUE(state["pages"].empty());

    // The redo has emptied the list, so a new page is needed before the submit. Its id is kept to
    // check the event and to try the removal.
    const std::string id = core::parse_json(phone(net::Method::post, base + "/pages", kJpeg).body).value()["id"];
    EXPECT_EQ(phone(net::Method::post, base + "/submit").body, R"({"ok":true})");
    EXPECT_EQ(events().back().dump(),
              core::Json({{"kind", "submitted"}, {"token", token}, {"pages", core::Json::array({id})}}).dump());
    struct Case {
        const char* name;
        net::Method method;
        std::string path;
        std::optional<std::string> body;
        std::string error;
    };
    // After the submit each change is refused with 409, and a refusal changes nothing, so the rows
    // can run one after the other on the same session. The wording differs by action: the upload
    // points to Redo, while redo itself says to wait.
    const Case after_submit[] = {
        {"upload", net::Method::post, base + "/pages", kJpeg,
         "These pages were already sent. Choose Redo to send new ones."},
        {"removal", net::Method::delete_, base + "/pages/" + id, std::nullopt, "These pages were already sent."},
        {"submit", net::Method::post, base + "/submit", std::nullopt, "These pages were already sent."},
        {"redo", net::Method::post, base + "/redo", std::nullopt, "The teacher is still checking. One moment."},
    };
    for (const Case& c : after_submit) {
        SCOPED_TRACE(c.name);
        const PhoneReply reply = phone(c.method, c.path, c.body);
        EXPECT_EQ(reply.status, 409);
        EXPECT_EQ(reply.body, error_body(c.error));
    }
    // "checking" is set by the teacher's side, and redo stays closed under it just as it was right
    // after the submit.
    ASSERT_EQ(app_->invoke("note_scan_result", core::Json{{"token", token}, {"status", "checking"}}).value(), true);
    const PhoneReply checking = phone(net::Method::post, base + "/redo");
    EXPECT_EQ(checking.status, 409);
    EXPECT_EQ(checking.body, error_body("The teacher is still checking. One moment."));
    ASSERT_EQ(app_->invoke("note_scan_result", core::Json{{"token", token}, {"status", "done"}}).value(), true);
    // Only "done" opens redo again. The round is 3 and not higher, so the two refused attempts
    // were not counted.
    EXPECT_EQ(phone(net::Method::post, base + "/redo").body, R"({"ok":true,"round":3})");
}

TEST_F(NoteScanTest, TheTeachersAnswerIsStoredWithItsRules) {
    const std::string token = open(task())["token"];
    struct Case {
        const char* name;
        core::Json args;
        std::string verdict;  // the state's verdict as JSON text
        const char* status;
    };
    const std::string feedback_700 = repeat("ß", 700);
    // The rows share one session and run in order, so "checking after done" starts from a stored
    // verdict and must clear it to null. Scores are held between 0 and 1: 1.7 becomes 1.0, -2
    // becomes 0.0 and 0.85 stays. What is left out becomes false, empty text or 0. "Done" with a
    // capital is not "done", so it counts as checking and its "correct" is ignored.
    const Case cases[] = {
        {"score above one", core::Json{{"status", "done"}, {"correct", true}, {"feedback", "Good"}, {"score", 1.7}},
         R"({"correct":true,"feedback":"Good","score":1.0})", "done"},
        {"nothing but done", core::Json{{"status", "done"}}, R"({"correct":false,"feedback":"","score":0.0})", "done"},
        {"long feedback", core::Json{{"status", "done"}, {"feedback", feedback_700}, {"score", 0.85}},
         core::Json({{"correct", false}, {"feedback", repeat("ß", 600)}, {"score", 0.85}}).dump(), "done"},
        {"checking after done", core::Json{{"status", "checking"}}, "null", "checking"},
        {"done again", core::Json{{"status", "done"}, {"score", -2}}, R"({"correct":false,"feedback":"","score":0.0})",
         "done"},
        {"any other text", core::Json{{"status", "Done"}, {"correct", true}}, "null", "checking"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        core::Json args = c.args;
        // The token exists only at run time, so it is added to a copy of the row's arguments.
        args["token"] = token;
        EXPECT_EQ(app_->invoke("note_scan_result", args).value(), true);
        // The result is read back through the phone's route, so the test sees what the learner's
        // page would get.
        const core::Json state = state_of(token);
        EXPECT_EQ(state["status"], c.status);
        EXPECT_EQ(state["verdict"].dump(), c.verdict);
    }
    // A token that was never issued gives false and not an error, so the caller can tell that the
    // session is gone.
    EXPECT_EQ(app_->invoke("note_scan_result", core::Json{{"token", std::string(40, 'c')}, {"status", "done"}}).value(),
              false);
}

TEST_F(NoteScanTest, ClosingTheLastSessionStopsTheServerAndTheNextOpenStartsAnother) {
    // No session has been opened yet, so both commands must cope with there being no server: the
    // result answers false and the close succeeds without doing anything.
    EXPECT_EQ(app_->invoke("note_scan_result", core::Json{{"token", "x"}, {"status", "done"}}).value(), false);
    EXPECT_TRUE(app_->invoke("note_scan_close", core::Json{{"token", "x"}}).has_value());  // no server: nothing

    const std::string first = open(task())["token"];
    const std::string second = open(task())["token"];
    // The port is kept because port() gives 0 once the server has stopped, and a later request
    // must go to the old one.
    const int old_port = port();
    EXPECT_TRUE(app_->invoke("note_scan_close", core::Json{{"token", first}}).value().is_null());
    // One session is left, so the server stays on its port and serves it, while the closed link
    // gets the ended reply.
    EXPECT_EQ(port(), old_port);
    EXPECT_EQ(phone(net::Method::get, "/n/" + second + "/state").status, 200);
    EXPECT_EQ(phone(net::Method::get, "/n/" + first + "/state").body, kEnded);

    EXPECT_TRUE(app_->invoke("note_scan_close", core::Json{{"token", second}}).has_value());
    EXPECT_FALSE(state_->running_port().has_value());
    // Status 0 means that no connection was made, so the server has really stopped listening and
    // is not just turning the token away.
    EXPECT_EQ(phone(net::Method::get, "/n/" + second + "/state", std::nullopt, old_port).status, 0);
    EXPECT_EQ(app_->invoke("note_scan_result", core::Json{{"token", second}, {"status", "done"}}).value(), false);

    const std::string third = open(task())["token"];
    // The port is not compared with the old one, since the system may hand out the same number
    // again.
    ASSERT_TRUE(state_->running_port().has_value());
    EXPECT_EQ(phone(net::Method::get, "/n/" + third + "/state").status, 200);
    // The new server does not bring back earlier sessions: the second token gets the ended reply,
    // as one never issued would.
    EXPECT_EQ(phone(net::Method::get, "/n/" + second + "/state").body, kEnded);
}

}  // namespace
