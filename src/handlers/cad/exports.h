// 3D exports and files: exports through a session's engine (tool "export" into the scratch
// folder), the mesh for display, the file commands of the 3D workspace and model downloads.
// Everything written carries "Duzive 3D" where the engine wrote its producer name "Plintor".
//
// Writes go to a temp file beside the target (a link resolved first, the target's mode kept)
// that is renamed over it, so a failed write leaves the earlier file whole. Reads take regular
// files only.
//
// Commands:
//   cad_export (sessionId, format, dest); dest. Errors: "Unsupported export format: <format>",
//     the session errors (engine_sessions.h), the tool's text or "Export failed", "Nothing to
//     export yet", "Create folder failed: …", "Read export failed: …", "Write export failed: …".
//   cad_mesh (sessionId); OBJ text, "" when the document has nothing to mesh. Errors: the session
//     errors, the tool's text or "Mesh export failed", "Read mesh failed: …".
//   cad_read_text (path); text. Error: "Open failed: …".
//   cad_write_text (path, text); null. Errors: "Create folder failed: …", "Save failed: …".
//   cad_read_bytes (path); base64. Error: "Open failed: …".
//   cad_write_bytes (path, base64); null. Errors: "Bad data: …" and those of cad_write_text.
//   cad_write_export (path, ext, base64); null, the data rewritten for its kind first. Errors as
//     cad_write_bytes.
//   cad_fetch_model (url, fileName); the saved path <app data>/3d/generated/<hex id>-<name>.
//     Errors: "Only https downloads are allowed", "No app data folder", "Create folder failed: …",
//     "Download failed: …", "Save failed: …".
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"
#include "platform/shell.h"

namespace handlers::cad {

// The producer-name rewrite for a file kind (a lower-case extension): "step" and "obj" as text;
// "stl" as text when it begins with "solid", else its 80-byte header replaced; "3mf" rebuilt with
// its text entries rewritten (the input kept on any failure); other kinds unchanged.
std::string rewrite_export_producer(std::string_view kind, std::string data);

// Writes `bytes` to `path` through a temp file beside it (see above). Errors are the system's reason.
core::Result<void> replace_file(const std::filesystem::path& path, std::string_view bytes);

core::Result<std::string> cad_export(std::string sessionId, std::string format, std::string dest);
core::Result<std::string> cad_mesh(std::string sessionId);
core::Result<std::string> cad_read_text(std::string path);
core::Result<void> cad_write_text(std::string path, std::string text);
core::Result<std::string> cad_read_bytes(std::string path);
core::Result<void> cad_write_bytes(std::string path, std::string base64);
core::Result<void> cad_write_export(std::string path, std::string ext, std::string base64);
core::Result<std::string> cad_fetch_model(std::string url, std::string fileName, platform::AppHandle app);

}  // namespace handlers::cad
