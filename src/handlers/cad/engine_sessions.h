// 3D documents driven by the outside 3D engine `duzive-3d-engine`: one engine process per open
// document, spoken to as JSON-RPC 2.0 lines (an MCP server) over its standard input and output,
// with a scratch folder <app data>/cad/sessions/<session id> it may use.
//
// Two process-wide tables: the sessions (the engine process, its pipes, the last request id),
// behind one lock that a call holds for its whole exchange, so requests to all engines are served
// one at a time; and the engine handles (a pidfd taken when the engine started, and the scratch
// folder), behind a lock of its own held only to insert or take an entry, so cad_kill and
// cad_close reach an engine while a call waits on it. Lock order: sessions before handles.
// Signals go through the pidfd, so a process id the system has reused is never signalled.
//
// Commands:
//   cad_available (); true when the engine is found.
//   cad_open (designPath?); {session_id, scratch_dir}. Errors: "The 3D engine is not installed in
//     this build (run: node scripts/build-cad-engine.mjs)", "app data directory unavailable",
//     "Create 3D scratch dir failed: …", "Could not start the 3D engine: …", "3D engine write
//     failed: …", "3D engine read failed: …", "The 3D engine stopped unexpectedly", the engine's
//     error message or "3D engine error".
//   cad_call (sessionId, tool, args); {ok, text, images: [{mime, data}], structured}. Errors:
//     "This 3D document is no longer open", "The 3D engine stopped; reopen the document", and the
//     request errors above.
//   cad_close (sessionId); null at once: the engine is killed, and a task on the blocking pool
//     removes its scratch folder once the engine has ended and then the session, when the session
//     lock comes free.
//   cad_kill (sessionId); null. Error: "No engine process for this document".
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "platform/shell.h"

namespace handlers::cad {

struct CadSettings {
    // DOZEZAVIV_CAD_ENGINE_DIR: a folder searched first for an executable named exactly
    // "duzive-3d-engine" (tests and by-hand runs); empty for none.
    std::string engine_dir;
    // DOZEZAVIV_CAD_MODEL_CA_FILE: a PEM file of the authorities cad_fetch_model trusts instead of
    // the system's; empty for the system's.
    std::string model_ca_file;

    static CadSettings from_environment();
};

struct CadImage {
    std::string mime;
    std::string data;
};

struct CadCallResult {
    bool ok = true;
    std::string text;
    std::vector<CadImage> images;
    core::Json structured;  // null when absent
};

core::Json to_json_value(const CadCallResult& result);

// The engine's path: DOZEZAVIV_CAD_ENGINE_DIR, then the executable's folder ("duzive-3d-engine",
// then with ".exe"), then, in developer builds only, the first entry beginning with
// "duzive-3d-engine" and not ending in ".d" in "binaries" under the working folder and in the
// development tree's sidecar folder.
core::Result<std::filesystem::path> find_cad_engine();

// Reads a tool result: ok false only for "isError": true; text items joined with "\n"; image
// items in order; structuredContent or null.
CadCallResult parse_tool_result(const core::Json& result);

// A session as the export commands see it while they hold the session lock.
class EngineSession {
public:
    virtual ~EngineSession() = default;
    virtual const std::filesystem::path& scratch_dir() const = 0;
    // "tools/call" with {name, arguments}; the reply's result read as a tool result.
    virtual core::Result<CadCallResult> call_tool(const std::string& tool, const core::Json& arguments) = 0;
};

// Locks the session table, finds the session, checks that its engine still runs (as cad_call
// does, with its messages) and runs `work` on it before releasing the lock.
core::Result<core::Json> with_open_session(const std::string& session_id,
                                           const std::function<core::Result<core::Json>(EngineSession&)>& work);

bool cad_available();
core::Result<core::Json> cad_open(std::optional<std::string> designPath, platform::AppHandle app);
core::Result<core::Json> cad_call(std::string sessionId, std::string tool, std::optional<core::Json> args);
void cad_close(std::string sessionId, platform::AppHandle app);
core::Result<void> cad_kill(std::string sessionId);

}  // namespace handlers::cad
