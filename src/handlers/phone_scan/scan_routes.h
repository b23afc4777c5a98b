// The phone scan server's routes, on the server core (net/server_core.h):
//
//   GET  /a/<token>                       200 the phone page (text/html; charset=utf-8); unknown or
//                                         expired token: 404 HTML "<h3>This scan link has ended. Open
//                                         a new one from the computer.</h3>"
//   GET  /a/<token>/state                 200 {"title"}; token: 404 {"error": "This scan link has
//                                         ended. Open a new one from the computer."}
//   POST /a/<token>/bundles               JSON {"student_name", "roll_no"} (text or null, missing is
//                                         null) with Content-Type application/json -> 200 {"id"};
//                                         another content type 415, a body that is not such JSON 400
//                                         (plain text); token 404; store failure 500 {"error"}
//   POST /a/<token>/bundles/<sheet>/pages the page image -> 200 {"page_no"} and the event "ase-scan"
//                                         {"kind": "page", "assessment_id", "sheet_id"}; token 404;
//                                         a sheet of another assessment 404 {"error": "That answer
//                                         sheet is not part of this scan."}; empty body 400 {"error":
//                                         "The page was empty."}; an image that does not decode (or
//                                         is over the pixel cap) or a store failure 422 {"error"}
//   POST /a/<token>/bundles/<sheet>/done  200 {"ok": true} and "ase-scan" {"kind": "bundle", ...}
//   GET  /assets/opencv.js, /assets/jscanify.js   the scripts, unchanged, as application/javascript
//                                         with Cache-Control max-age=86400 (404 when not installed)
//   anything else                         404, empty body
//
// A new sheet is labelled with the student name, else the roll number. A page re-queues a sheet
// that grading had finished or failed (its results are cleared), as the desktop's page commands
// do. Bodies above 12 MiB are refused with 413 before a byte of them is read, and requests under
// an unknown token are answered before their body is read.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "handlers/phone_scan/scan_links.h"
#include "net/server_core.h"
#include "platform/shell.h"

namespace handlers::phone_scan {

inline constexpr std::string_view kLinkEnded = "This scan link has ended. Open a new one from the computer.";

// The two scripts, read once when the server starts; a missing one is left empty (404).
struct ScanScripts {
    std::shared_ptr<const std::string> opencv;
    std::shared_ptr<const std::string> jscanify;

    static ScanScripts load(const std::filesystem::path& folder);
};

// What every route sees: the application (store, data folder, events), the link table shared with
// the state, and the scripts.
struct ScanContext {
    platform::AppHandle app;
    std::shared_ptr<ScanLinks> links;
    ScanScripts scripts;
};

// On the network thread, before any body byte: answers every GET and refusal (unknown token, a
// bundle body of another content type); nothing for the requests whose body is to be read.
std::optional<net::ServerReply> scan_check_head(ScanContext& context, const net::ServerRequest& request);
// On a handler thread with the whole request: the three POST routes.
net::ServerReply scan_handle(ScanContext& context, net::ServerRequest& request);

}  // namespace handlers::phone_scan
