// What a page may use beyond the page itself. Windows confined to our own pages (the calls of the
// main window) get the camera, the microphone and the list of capture devices; every other window,
// a sign-in portal or a loopback page among them, gets nothing, and no page gets any other
// permission (location, notifications, pointer lock, ...). A pure function of its inputs, so the
// rules are tested as a table without a display.
#pragma once

#include <string_view>

namespace platform {

enum class PermissionKind {
    UserMedia,   // camera and microphone (getUserMedia)
    DeviceInfo,  // the names of the capture devices (enumerateDevices)
    Other,       // anything else a page can ask for
};

// `confined`: the window was made for our pages and stays on our origin; `page_uri`: the document
// that asks. Grants only to a confined window whose page is on our origin.
bool grants_permission(PermissionKind kind, bool confined, std::string_view page_uri);

// True for the address of one of our pages as windows are given it ("index.html", "/loading"):
// a path without a scheme.
bool is_own_page_address(std::string_view url);

}  // namespace platform
