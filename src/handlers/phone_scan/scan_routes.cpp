/*
 * Turns a request's method and path into a route and answers it in two stages. scan_check_head
 * works from the head alone; an empty result lets the body be read, after which scan_handle parses
 * the path afresh and runs one of the three POST helpers. Both stages look the token up in the
 * shared link table. The link found there supplies the assessment and account passed to the
 * database, so neither is taken from the request. A stored page and a finished sheet are also
 * announced to the shell as events.
 */
#include "handlers/phone_scan/scan_routes.h"

#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/whole_file.h"
#include "db/rows_ase_sheets.h"
#include "db/store.h"
#include "db/tables_ase_sheets.h"
#include "handlers/answer_sheets/bundle_pages.h"
#include "handlers/phone_scan/scan_page.h"

namespace handlers::phone_scan {

namespace {

constexpr std::string_view kNotThisScan = "That answer sheet is not part of this scan.";

// Empty segments are dropped, so "/a//T/" gives {"a", "T"}, the same as "/a/T".
std::vector<std::string> segments(const std::string& path) {
    std::vector<std::string> out;
    std::string_view rest(path);
    while (!rest.empty()) {
        if (rest.front() == '/') {
            rest.remove_prefix(1);
            continue;
        }
        const std::size_t end = rest.find('/');
        out.emplace_back(rest.substr(0, end));
        // The last segment has no slash after it: find gives npos, substr has taken the rest, and
        // removing all of it ends the loop.
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
    }
    return out;
}

// The route a request names, read off its method and path.
struct Route {
    enum Kind { none, page, state, bundles, pages, done, opencv, jscanify } kind = none;
    std::string token;
    std::string sheet;
};

// A wrong segment count, word or method leaves the kind at none; HEAD counts as GET. Token and
// sheet are copied unchecked, and the later lookups decide whether they exist. For example, POST
// /a/T/bundles/S/pages has five parts and becomes pages with token T and sheet S.
Route route_of(const net::ServerRequest& request) {
    const std::vector<std::string> parts = segments(request.path);
    const bool get = request.method == "GET" || request.method == "HEAD";
    const bool post = request.method == "POST";
    Route route;
    if (parts.size() == 2 && parts[0] == "assets" && get) {
        if (parts[1] == "opencv.js") route.kind = Route::opencv;
        if (parts[1] == "jscanify.js") route.kind = Route::jscanify;
        return route;
    }
    // A POST under assets also leaves here with none, since its first part is not "a".
    if (parts.size() < 2 || parts[0] != "a") return route;
    route.token = parts[1];
    if (parts.size() == 2 && get) route.kind = Route::page;
    if (parts.size() == 3 && parts[2] == "state" && get) route.kind = Route::state;
    if (parts.size() == 3 && parts[2] == "bundles" && post) route.kind = Route::bundles;
    if (parts.size() == 5 && parts[2] == "bundles" && post) {
        route.sheet = parts[3];
        if (parts[4] == "pages") route.kind = Route::pages;
        if (parts[4] == "done") route.kind = Route::done;
    }
    return route;
}

// The replace handler writes U+FFFD for bytes that are not valid UTF-8. With the library's default
// handler, dump would throw on an error text holding such bytes.
net::ServerReply json_reply(int status, const core::Json& body) {
    return net::ServerReply::text(status, body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace),
                                  "application/json");
}

net::ServerReply error_reply(int status, std::string_view message) {
    core::Json body = core::Json::object();
    body["error"] = message;
    return json_reply(status, body);
}

// The page route is opened directly in the phone's browser, so its refusal is HTML a person can
// read; the other routes answer with a JSON error.
net::ServerReply link_ended(const Route& route) {
    if (route.kind == Route::page) {
        return net::ServerReply::text(404, "<h3>" + std::string(kLinkEnded) + "</h3>", "text/html; charset=utf-8");
    }
    return error_reply(404, kLinkEnded);
}

net::ServerReply script_reply(const std::shared_ptr<const std::string>& script) {
    if (!script) return net::ServerReply::text(404, "", "text/plain");
    net::ServerReply reply;
    reply.set_header("Content-Type", "application/javascript");
    reply.set_header("Cache-Control", "max-age=86400");
    // The source below gives at most room bytes from offset. For a script of 10,000 bytes, offset
    // 8,192 and room 4,096 give 1,808 bytes, and offset 10,000 gives 0. Its captured pointer keeps
    // the text alive for as long as the reply exists.
    reply.length = script->size();
    // Served from the copy read at start, without copying it per request.
    reply.source = [script](std::uint64_t offset, char* out, std::size_t room) -> ssize_t {
        if (offset >= script->size()) return 0;
        const std::size_t n = std::min<std::size_t>(room, script->size() - offset);
        script->copy(out, n, offset);
        return static_cast<ssize_t>(n);
    };
    return reply;
}

// Parameters and letter case are ignored: "Application/JSON ; charset=utf-8" is cut at the
// semicolon, loses its trailing space and is lowered before the comparison.
bool is_json_type(const std::string& content_type) {
    std::string_view type(content_type);
    type = type.substr(0, type.find(';'));
    while (!type.empty() && type.back() == ' ') type.remove_suffix(1);
    std::string lower(type);
    // tolower is undefined for negative values other than EOF, hence the step through unsigned
    // char.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower == "application/json";
}

// A text field of the new student's body: text, or null / missing as none.
core::Result<std::optional<std::string>> optional_text(const core::Json& body, const char* key) {
    const auto field = body.find(key);
    if (field == body.end() || field->is_null()) return std::optional<std::string>();
    // get_ptr gives null for a value of another type, so a roll number sent as the number 17 is
    // refused, not converted.
    const std::string* text = field->get_ptr<const std::string*>();
    if (text == nullptr) return core::fail(std::string(key) + " must be text or null");
    return std::optional<std::string>(*text);
}

bool has_text(const std::optional<std::string>& text) {
    return text && text->find_first_not_of(" \t\r\n") != std::string::npos;
}

void emit_scan_event(const ScanContext& context, std::string_view kind, const ScanLink& link,
                     const std::string& sheet_id) {
    core::Json payload = core::Json::object();
    payload["kind"] = kind;
    payload["assessment_id"] = link.assessment_id;
    payload["sheet_id"] = sheet_id;
    context.app.shell().emit("ase-scan", payload);
}

// Both fields are checked before the store is touched. When both are wrong, the name's error is
// the one reported.
net::ServerReply create_bundle(const ScanLink& link, const std::string& body_text) {
    auto body = core::parse_json(body_text);
    if (!body || !body->is_object()) {
        return net::ServerReply::text(400, "The body is not a new student: " + (body ? "not an object" : body.error()),
                                      "text/plain; charset=utf-8");
    }
    auto name = optional_text(*body, "student_name");
    auto roll = optional_text(*body, "roll_no");
    if (!name || !roll) {
        return net::ServerReply::text(400, "The body is not a new student: " + (name ? roll.error() : name.error()),
                                      "text/plain; charset=utf-8");
    }
    // A blank name does not become the label: name "  " with roll "17" is labelled "17", though
    // the name is still passed on as sent. With no text in either, the label is the roll as it
    // came, possibly none.
    db::NewBundle bundle{*name, *roll, has_text(*name) ? *name : *roll, "wifi"};
    auto sheet = db::with_connection([&](db::Connection& conn) {
        return db::create_bundle(conn, link.account_key, link.assessment_id, bundle);
    });
    if (!sheet) return error_reply(500, sheet.error());
    core::Json reply = core::Json::object();
    reply["id"] = sheet->id;
    return json_reply(200, reply);
}

// The sheet is checked against the link's assessment first, so a sheet from elsewhere gets 404
// even when the body is empty.
net::ServerReply add_page(ScanContext& context, const ScanLink& link, const std::string& sheet_id,
                          std::string& body) {
    auto data_dir = context.app.data_dir();
    // The lambda returns finished replies, refusals included. The outer result is therefore an
    // error only when with_connection itself reports one, which the last line turns into 422.
    auto reply = db::with_connection([&](db::Connection& conn) -> net::ServerReply {
        if (auto sheet = db::load_scan_sheet(conn, sheet_id, link.assessment_id); !sheet) {
            return error_reply(404, kNotThisScan);
        }
        if (body.empty()) return error_reply(400, "The page was empty.");
        if (!data_dir) return error_reply(422, data_dir.error());
        std::vector<std::string> images;
        // The image is moved, not copied, so the request's body must not be used after this. The
        // empty check has to come before it.
        images.push_back(std::move(body));
        auto added = answer_sheets::add_page_images(conn, *data_dir, link.account_key, sheet_id, images);
        if (!added) return error_reply(422, added.error());
        if (added->empty()) return error_reply(422, "Failed to save page: nothing stored");
        // Emitted only once a page number exists, so a failed save announces nothing.
        emit_scan_event(context, "page", link, sheet_id);
        return json_reply(200, core::Json{{"page_no", added->front().page_no}});
    });
    return reply ? std::move(*reply) : error_reply(422, reply.error());
}

// Apart from loading the sheet to tie it to the link, this makes no database call: its effect is
// the event. A repeated request emits the event again.
net::ServerReply finish_bundle(ScanContext& context, const ScanLink& link, const std::string& sheet_id) {
    auto sheet = db::with_connection(
        [&](db::Connection& conn) { return db::load_scan_sheet(conn, sheet_id, link.assessment_id); });
    if (!sheet) return error_reply(404, kNotThisScan);
    emit_scan_event(context, "bundle", link, sheet_id);
    return json_reply(200, core::Json{{"ok", true}});
}

}  // namespace

ScanScripts ScanScripts::load(const std::filesystem::path& folder) {
    // An unreadable file gives a null pointer, not an error, so the server can start with one
    // script or none.
    const auto read = [&](const char* name) -> std::shared_ptr<const std::string> {
        auto bytes = core::read_whole_file(folder / name);
        if (!bytes) return nullptr;
        return std::make_shared<const std::string>(std::move(*bytes));
    };
    return ScanScripts{read("opencv.js"), read("jscanify.js")};
}

std::optional<net::ServerReply> scan_check_head(ScanContext& context, const net::ServerRequest& request) {
    const Route route = route_of(request);
    // These kinds carry no token, so they are answered before the link lookup; the scripts are
    // served whether or not a link is open.
    switch (route.kind) {
        case Route::none:
            return net::ServerReply::text(404, "", "text/plain");
        case Route::opencv:
            return script_reply(context.scripts.opencv);
        case Route::jscanify:
            return script_reply(context.scripts.jscanify);
        default:
            break;
    }
    const std::optional<ScanLink> link = context.links->lookup(route.token);
    if (!link) return link_ended(route);
    if (route.kind == Route::page) {
        return net::ServerReply::text(200, std::string(scan_page_html()), "text/html; charset=utf-8");
    }
    if (route.kind == Route::state) return json_reply(200, core::Json{{"title", link->title}});
    // Only the new student's body must be declared as JSON; a page's content type is not checked
    // here.
    if (route.kind == Route::bundles && !is_json_type(request.header("Content-Type"))) {
        return net::ServerReply::text(415, "The body must be JSON, sent as application/json.",
                                      "text/plain; charset=utf-8");
    }
    // Reached by pages, done and a correctly typed bundles request, all of which continue in
    // scan_handle.
    return std::nullopt;
}

net::ServerReply scan_handle(ScanContext& context, net::ServerRequest& request) {
    const Route route = route_of(request);
    // Looked up again: the link may have been closed while the body arrived.
    const std::optional<ScanLink> link = context.links->lookup(route.token);
    if (!link) return link_ended(route);
    switch (route.kind) {
        case Route::bundles:
            return create_bundle(*link, request.body);
        case Route::pages:
            return add_page(context, *link, route.sheet, request.body);
        case Route::done:
            return finish_bundle(context, *link, route.sheet);
        // The GET kinds were answered from the head, so just the three POST kinds have work to do
        // here.
        default:
            return net::ServerReply::text(404, "", "text/plain");
    }
}

}  // namespace handlers::phone_scan
