// The notes server's route handlers (see note_routes.h).
#include "handlers/note_scan/note_routes.h"

#include <algorithm>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/base64.h"
#include "handlers/note_scan/note_page.h"

namespace handlers::note_scan {

namespace {

// Answers the phone's requests by path and method against the shared session table, and tells the
// application about changes through router.emit. Handlers look up the session and change it under
// the table's mutex, copy out what they need, and emit and build most replies after releasing it.
// A session takes pages while its status is "capturing"; submit closes it to changes and redo
// opens a new round. Errors from the session handlers are JSON with an "error" text that the page
// shows, while unknown paths and wrong methods get plain text.
constexpr std::string_view kJson = "application/json";
// Matches what the phone page does: inline style and script, blob: images for previews of photos
// just taken, and fetch calls to its own server. Without blob: the new tiles would stay blank; a
// script or font from another host would be blocked.
constexpr std::string_view kPageSecurityPolicy =
    "default-src 'self'; img-src 'self' blob: data:; style-src 'unsafe-inline'; script-src 'unsafe-inline'; "
    "connect-src 'self'";

// The replace handler matters for text from outside: by default dump() throws on invalid UTF-8,
// whereas here the bad bytes become U+FFFD and the reply still goes out.
std::string json_text(const core::Json& value) {
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

net::ServerReply json_reply(int status, const core::Json& value) {
    return net::ServerReply::text(status, json_text(value), std::string(kJson));
}

net::ServerReply ok_reply() { return json_reply(200, core::Json{{"ok", true}}); }

// Reads the session without locking, so the caller must hold the table's mutex. The result is a
// copy that may be used after the lock is released.
core::Json state_reply(const NoteSession& session) {
    core::Json task = core::Json::object();
    task["title"] = session.task.title;
    task["prompt"] = session.task.prompt;
    task["kind"] = session.task.kind;
    task["topic"] = session.task.topic;
    task["learner"] = session.task.learner;
    core::Json out = core::Json::object();
    out["task"] = std::move(task);
    out["status"] = session.status;
    out["round"] = session.round;
    if (session.verdict) {
        core::Json verdict = core::Json::object();
        verdict["correct"] = session.verdict->correct;
        verdict["feedback"] = session.verdict->feedback;
        verdict["score"] = score_as_json_number(session.verdict->score);
        out["verdict"] = std::move(verdict);
    } else {
        // The key is present even without a verdict; the page shows a result only when the status
        // is "done" and this is not null.
        out["verdict"] = nullptr;
    }
    core::Json pages = core::Json::array();
    // Only ids are sent, which keeps a reply that is polled all the time small. A reloaded page
    // fetches each photo by its id.
    for (const NotePage& page : session.pages) pages.push_back(core::Json{{"id", page.id}});
    out["pages"] = std::move(pages);
    out["max_pages"] = kMaxNotePages;
    return out;
}

core::Json event(std::string_view kind, const std::string& token) {
    core::Json payload = core::Json::object();
    payload["kind"] = std::string(kind);
    payload["token"] = token;
    return payload;
}

// The path split at "/", without the leading one; an empty segment anywhere (a doubled or
// trailing "/") is kept, so such paths match no route.
std::vector<std::string_view> segments_of(std::string_view path) {
    std::vector<std::string_view> out;
    // A path without a leading slash, also an empty one, gives no segments and ends as not found.
    if (!path.starts_with('/')) return out;
    path.remove_prefix(1);
    while (true) {
        const std::size_t slash = path.find('/');
        // At the last segment slash is npos and substr takes the rest. "/n/abc/" gives "n", "abc"
        // and "". The views point into the caller's path and must not outlive it.
        out.push_back(path.substr(0, slash));
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    return out;
}

// Only looks the token up; it neither tests expiry nor marks the session connected. Both happen at
// the page's first state poll.
net::ServerReply serve_page(const NoteRouter& router, const std::string& token) {
    bool known = false;
    {
        const std::lock_guard lock(router.sessions->mutex);
        known = router.sessions->find(token) != nullptr;
    }
    if (!known) return net::ServerReply::text(404, std::string(ended_page_html()), "text/html; charset=utf-8");
    net::ServerReply reply = net::ServerReply::text(200, std::string(phone_page_html()), "text/html; charset=utf-8");
    reply.set_header("Cache-Control", "no-store");
    reply.set_header("Content-Security-Policy", std::string(kPageSecurityPolicy));
    return reply;
}

// The page treats a 404 from this route as the end of the session and stops polling, so that
// status must not be used here for a passing problem.
net::ServerReply session_state(const NoteRouter& router, const std::string& token) {
    NoteSessionTable& table = *router.sessions;
    core::Json body;
    bool first_poll = false;
    {
        const std::lock_guard lock(table.mutex);
        NoteSession* session = table.find(token);
        if (session == nullptr) return note_scan_link_ended();
        if (table.expired(*session)) {
            // The session pointer is dead after this erase, hence the immediate return.
            table.sessions.erase(token);
            return note_scan_link_ended();
        }
        // Test and set happen under one lock, so of two polls arriving together just one reports
        // "connected". The event itself waits until the lock is released, so delivery does not
        // hold up other requests.
        first_poll = !session->connected;
        session->connected = true;
        body = state_reply(*session);
    }
    if (first_poll) router.emit(event("connected", token));
    net::ServerReply reply = json_reply(200, body);
    reply.set_header("Cache-Control", "no-store");
    return reply;
}

net::ServerReply add_page(const NoteRouter& router, const std::string& token, const std::string& body) {
    // Size and type are checked before the lock is taken. The type comes from the bytes of the
    // photo, not from the request's Content-Type.
    if (body.size() > kMaxPhotoBytes) return note_scan_error_reply(413, "That photo is too large.");
    const std::optional<std::string> mime = photo_mime(body);
    if (!mime) return note_scan_error_reply(415, "Only photos (JPEG or PNG) can be sent.");
    const std::string id = new_page_id();
    std::size_t index = 0;
    {
        NoteSessionTable& table = *router.sessions;
        const std::lock_guard lock(table.mutex);
        NoteSession* found = table.find(token);
        if (found == nullptr) return note_scan_link_ended();
        NoteSession& session = *found;
        if (session.status != "capturing") {
            return note_scan_error_reply(409, "These pages were already sent. Choose Redo to send new ones.");
        }
        if (session.pages.size() >= kMaxNotePages) {
            return note_scan_error_reply(409, "That is the most pages you can send at once.");
        }
        session.pages.push_back(NotePage{id, body, *mime});
        // Taken after the push, so the first page has index 1. It is the position at that moment:
        // after removing the second of three pages, the next one added gets 3 again. Use the id to
        // tell pages apart.
        index = session.pages.size();
    }
    core::Json payload = event("page", token);
    payload["id"] = id;
    payload["index"] = index;
    payload["mime"] = *mime;
    // Encoding stays outside the lock because it walks the whole photo; base64 turns every 3 bytes
    // into 4 characters.
    payload["data"] = core::base64_encode(std::string_view(body));
    router.emit(payload);
    core::Json reply = core::Json::object();
    reply["id"] = id;
    reply["index"] = index;
    return json_reply(200, reply);
}

// The lock is held until the reply is built, since page refers to data inside the table. The
// status is not checked, so photos can be fetched after they were submitted too.
net::ServerReply get_page(const NoteRouter& router, const std::string& token, std::string_view id) {
    NoteSessionTable& table = *router.sessions;
    const std::lock_guard lock(table.mutex);
    const NoteSession* found = table.find(token);
    if (found == nullptr) return note_scan_link_ended();
    for (const NotePage& page : found->pages) {
        if (page.id != id) continue;
        net::ServerReply reply = net::ServerReply::text(200, page.data, page.mime);
        reply.set_header("Cache-Control", "no-store");
        return reply;
    }
    return note_scan_error_reply(404, "Page not found.");
}

net::ServerReply remove_page(const NoteRouter& router, const std::string& token, std::string_view id) {
    {
        NoteSessionTable& table = *router.sessions;
        const std::lock_guard lock(table.mutex);
        NoteSession* found = table.find(token);
        if (found == nullptr) return note_scan_link_ended();
        NoteSession& session = *found;
        if (session.status != "capturing") return note_scan_error_reply(409, "These pages were already sent.");
        // An id that is not there is no error: a repeated delete also answers ok and emits the
        // event again, so listeners must accept an id they no longer hold.
        std::erase_if(session.pages, [&](const NotePage& page) { return page.id == id; });
    }
    core::Json payload = event("page-removed", token);
    payload["id"] = std::string(id);
    router.emit(payload);
    return ok_reply();
}

net::ServerReply submit_pages(const NoteRouter& router, const std::string& token) {
    core::Json ids = core::Json::array();
    {
        NoteSessionTable& table = *router.sessions;
        const std::lock_guard lock(table.mutex);
        NoteSession* found = table.find(token);
        if (found == nullptr) return note_scan_link_ended();
        NoteSession& session = *found;
        // Tested before the status, so a session without pages gets this text in whatever state it
        // is.
        if (session.pages.empty()) return note_scan_error_reply(409, "Take a photo of your page first.");
        if (session.status != "capturing") return note_scan_error_reply(409, "These pages were already sent.");
        // From here adding, removing and a second submit are refused with 409. Clearing the
        // verdict keeps an earlier result from being shown for these pages.
        session.status = "submitted";
        session.verdict.reset();
        for (const NotePage& page : session.pages) ids.push_back(page.id);
    }
    core::Json payload = event("submitted", token);
    payload["pages"] = std::move(ids);
    router.emit(payload);
    return ok_reply();
}

net::ServerReply redo_pages(const NoteRouter& router, const std::string& token) {
    std::uint32_t round = 0;
    {
        NoteSessionTable& table = *router.sessions;
        const std::lock_guard lock(table.mutex);
        NoteSession* found = table.find(token);
        if (found == nullptr) return note_scan_link_ended();
        NoteSession& session = *found;
        // Pages being judged must not vanish, so redo waits for the check to end. It is allowed
        // while still capturing, where it drops the pages taken so far.
        if (session.status == "submitted" || session.status == "checking") {
            return note_scan_error_reply(409, "The teacher is still checking. One moment.");
        }
        session.pages.clear();
        session.status = "capturing";
        session.verdict.reset();
        // The new number tells a phone that its tiles are out of date. All four changes share one
        // lock, so a poll sees either the old round or the new one, not a mix.
        session.round += 1;
        round = session.round;
    }
    core::Json payload = event("redo", token);
    payload["round"] = round;
    router.emit(payload);
    core::Json reply = core::Json::object();
    reply["ok"] = true;
    reply["round"] = round;
    return json_reply(200, reply);
}

net::ServerReply manifest(const std::string& token) {
    return net::ServerReply::text(200, json_text(manifest_json(token)), "application/manifest+json");
}

net::ServerReply icon() {
    net::ServerReply reply = net::ServerReply::text(200, std::string(icon_svg()), "image/svg+xml");
    // The icon is the same for all sessions, so it may be cached for a day (86,400 seconds),
    // unlike the "no-store" replies.
    reply.set_header("Cache-Control", "max-age=86400");
    return reply;
}

net::ServerReply not_found() { return net::ServerReply::text(404, "Not Found", "text/plain"); }
net::ServerReply wrong_method() { return net::ServerReply::text(405, "Method Not Allowed", "text/plain"); }

}  // namespace

net::ServerReply note_scan_link_ended() { return note_scan_error_reply(404, kLinkEndedText); }

// The page reads the "error" key and shows its text to the learner, so messages should be plain
// sentences.
net::ServerReply note_scan_error_reply(int status, std::string_view message) {
    return json_reply(status, core::Json{{"error", std::string(message)}});
}

// The number of segments selects the group of routes, and the size tests come before any indexing.
// GET "/n/abc/pages/7" splits into four parts and reaches get_page with token "abc" and id "7". A
// known path with another method gives 405, an unknown path 404.
net::ServerReply serve_note_request(const NoteRouter& router, const net::ServerRequest& request) {
    const std::vector<std::string_view> parts = segments_of(request.path);
    const std::string& method = request.method;
    if (parts.size() == 1 && parts[0] == "icon.svg") return method == "GET" ? icon() : wrong_method();
    if (parts.size() < 2 || parts.size() > 4 || parts[0] != "n" || parts[1].empty()) return not_found();
    const std::string token(parts[1]);
    if (parts.size() == 2) return method == "GET" ? serve_page(router, token) : wrong_method();
    const std::string_view action = parts[2];
    if (parts.size() == 3) {
        if (action == "state") return method == "GET" ? session_state(router, token) : wrong_method();
        if (action == "pages") return method == "POST" ? add_page(router, token, request.body) : wrong_method();
        if (action == "submit") return method == "POST" ? submit_pages(router, token) : wrong_method();
        if (action == "redo") return method == "POST" ? redo_pages(router, token) : wrong_method();
        if (action == "manifest.webmanifest") return method == "GET" ? manifest(token) : wrong_method();
        return not_found();
    }
    // Four segments are valid only for a single page; "/n/abc/pages/" arrives here with an empty
    // id and is refused.
    if (action != "pages" || parts[3].empty()) return not_found();
    if (method == "GET") return get_page(router, token, parts[3]);
    if (method == "DELETE") return remove_page(router, token, parts[3]);
    return wrong_method();
}

}  // namespace handlers::note_scan
