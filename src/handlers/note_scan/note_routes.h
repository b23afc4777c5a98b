// The notes server's routes: everything the learner's phone talks to. Each handler holds the
// session table's lock only while it reads or changes the table, and sends its "note-scan" event
// after releasing it. Every JSON reply's keys come in the order listed.
//
// GET    /n/<token>                       the phone page (Cache-Control "no-store" and the page's
//                                         Content-Security-Policy); unknown token: 404 with the
//                                         "This link has ended" HTML page. No age check.
// GET    /n/<token>/state                 {task: {title, prompt, kind, topic, learner}, status,
//                                         round, verdict: null | {correct, feedback, score},
//                                         pages: [{id}], max_pages: 8}, Cache-Control "no-store".
//                                         A session 2,700 s old or older is dropped and answered
//                                         as ended. Marks the session connected; the first time
//                                         sends {"kind": "connected", "token"}.
// POST   /n/<token>/pages                 body: the photo. Checks in order: over 6,291,456 bytes
//                                         413 "That photo is too large."; not JPEG or PNG 415
//                                         "Only photos (JPEG or PNG) can be sent."; unknown token:
//                                         ended; status not "capturing" 409 "These pages were
//                                         already sent. Choose Redo to send new ones."; 8 pages
//                                         409 "That is the most pages you can send at once.".
//                                         Answers {id, index}; sends {"kind": "page", "token",
//                                         "id", "index", "mime", "data" (standard base64)}.
// GET    /n/<token>/pages/<id>            the page's bytes (Content-Type its mime, Cache-Control
//                                         "no-store"); 404 "Page not found."
// DELETE /n/<token>/pages/<id>            status not "capturing": 409 "These pages were already
//                                         sent."; else removes the page (if any), sends
//                                         {"kind": "page-removed", "token", "id"}, answers {ok: true}.
// POST   /n/<token>/submit                no pages: 409 "Take a photo of your page first."; status
//                                         not "capturing": 409 "These pages were already sent.";
//                                         else "submitted", verdict cleared, sends {"kind":
//                                         "submitted", "token", "pages": [ids]}, answers {ok: true}.
// POST   /n/<token>/redo                  status "submitted" or "checking": 409 "The teacher is
//                                         still checking. One moment."; else pages dropped,
//                                         "capturing", verdict cleared, round + 1, sends {"kind":
//                                         "redo", "token", "round"}, answers {ok: true, round}.
// GET    /n/<token>/manifest.webmanifest  the web-app manifest, for any token.
// GET    /icon.svg                        the icon (Cache-Control "max-age=86400").
//
// The ended reply: 404 {"error": "This link has ended. Scan the new code on your computer."}; a
// refusal: its status with {"error": message}. Another method on a known path: 405; any other
// path: 404 (plain text).
#pragma once

#include <functional>
#include <memory>

#include "core/json.h"
#include "handlers/note_scan/note_sessions.h"
#include "net/server_core.h"

namespace handlers::note_scan {

inline constexpr std::string_view kLinkEndedText = "This link has ended. Scan the new code on your computer.";

// What every route is given: the running server's session table and its event sender (callable
// from any thread; it sends "note-scan" with the payload).
struct NoteRouter {
    std::shared_ptr<NoteSessionTable> sessions;
    std::function<void(const core::Json&)> emit;
};

net::ServerReply serve_note_request(const NoteRouter& router, const net::ServerRequest& request);

// The reply for a token that is not in the table (JSON routes).
net::ServerReply note_scan_link_ended();

// `status` with the JSON body {"error": message}.
net::ServerReply note_scan_error_reply(int status, std::string_view message);

}  // namespace handlers::note_scan
