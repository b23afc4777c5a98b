// The MCP JSON-RPC methods (see mcp_methods.h).
#include "handlers/mcp/mcp_methods.h"

#include <nlohmann/json.hpp>

#include <array>
#include <utility>

#include "core/text.h"
#include "core/uuid.h"
#include "handlers/mcp/mcp_icon.h"
#include "platform/shell.h"

namespace handlers::mcp {
namespace {

// Protocol versions that initialize confirms as asked. Any other request gets kLatestVersion,
// which must therefore also be in this list.
constexpr std::array<std::string_view, 4> kKnownVersions = {"2025-11-25", "2025-06-18", "2025-03-26", "2024-11-05"};
constexpr std::string_view kLatestVersion = "2025-11-25";

// Sent as "instructions" in the initialize result. The tool names in it are plain text that
// nothing here checks against the window's tools.
constexpr std::string_view kInstructions =
    "DozezaViv is a learning and teaching app on this computer. These tools act inside the running app, signed in "
    "as the person who uses it. Start with duzive_overview to see who is signed in and what is open. Projects "
    "(canvas, document, slides, spreadsheet, 3D model, circuit board) are opened with list_projects / "
    "open_project / create_project; editor tools act on the open tab of that kind. Before building in an editor, "
    "read its guide tool (e.g. model3d_guide, board_guide, document_guide) once. Actions that reach other people "
    "(assigning an exam, grading, enrolling students) ask the person to confirm in DozezaViv.";

// Each row fills the McpPrompt fields in their declared order. The argument name "focus" has a
// meaning in code: prompts_list reports it as optional. Templates with such an argument put {arg}
// last, so they still read well when it is empty. A new row also needs the array size raised.
constexpr std::array<McpPrompt, 9> kPrompts = {{
    {"3d-model", "3D model", "Build a 3D model in DozezaViv", "what", "What to model, with sizes if you know them",
     "Using DozezaViv, create a new 3D model of: {arg}. Read model3d_guide first, build it in a few steps, measure "
     "it to check the sizes, and show me a picture of the result."},
    {"circuit-board", "Circuit board", "Design a circuit board in DozezaViv", "what", "What the board should do",
     "Using DozezaViv, create a new circuit board that: {arg}. Read board_guide first, pick real parts, build the "
     "board until it has no errors, and show me the PCB and the schematic."},
    {"presentation", "Presentation", "Make a slide deck in DozezaViv", "topic", "Topic, audience and length",
     "Using DozezaViv, create a new presentation about: {arg}. Read slides_guide first, then build the deck slide "
     "by slide."},
    {"document", "Document", "Write a document in DozezaViv", "topic", "What the document is about",
     "Using DozezaViv, create a new document: {arg}. Read document_guide first, then write it with clear headings."},
    {"spreadsheet", "Spreadsheet", "Build a spreadsheet in DozezaViv", "what",
     "What the workbook should hold or calculate",
     "Using DozezaViv, create a new spreadsheet: {arg}. Read spreadsheet_guide first, then build it with headers "
     "and formulas."},
    {"canvas", "Canvas", "Draw on a Duzive canvas", "what", "What to draw or diagram",
     "Using DozezaViv, create a new canvas and draw: {arg}. Read canvas_guide first and check the result by reading "
     "it again."},
    {"exams-to-grade", "Exams to grade", "What is waiting in Dida Zovidad", "focus", "Optional: one exam or group",
     "Using DozezaViv's Dida Zovidad, show my exams and the submissions waiting to be graded. {arg}"},
    {"class-progress", "Class progress", "How students are doing in Orvane Learning", "focus",
     "Optional: one group or student",
     "Using DozezaViv's Orvane Learning, give me an overview of my students' progress and who needs help. {arg}"},
    {"from-my-notes", "From my AI Memory", "Use your textbooks and notes in AI Memory", "task",
     "What to do with them",
     "Using DozezaViv's AI Memory, find the relevant textbook chapters or notes and use them to: {arg}"},
}};

// Echoes the client's id unchanged, whatever its JSON type, so that the client can match the
// response to its request.
core::Json result_response(const core::Json& id, core::Json result) {
    core::Json response = core::Json::object();
    response["jsonrpc"] = "2.0";
    response["id"] = id;
    response["result"] = std::move(result);
    return response;
}

// A text member of `params`, or "" when `params` is no object or the member is no text.
std::string text_member(const core::Json& params, std::string_view key) {
    if (!params.is_object()) return {};
    const auto found = params.find(key);
    if (found == params.end() || !found->is_string()) return {};
    return found->get<std::string>();
}

// Settles the protocol version and describes the server. Asking for "2025-03-26" gets it back; an
// unknown version, or none, gets "2025-11-25", and it is then up to the client whether to go on.
core::Json initialize_result(const core::Json& params, const EndpointState& state) {
    std::string version(kLatestVersion);
    const std::string asked = text_member(params, "protocolVersion");
    for (const std::string_view known : kKnownVersions) {
        if (asked == known) version = asked;
    }
    core::Json result = core::Json::object();
    result["protocolVersion"] = version;
    // The double braces matter: a list of pairs that start with a text becomes an object, whereas
    // single braces around "listChanged" and false would make an array. False tells clients to
    // expect no notice of changed lists.
    result["capabilities"] = {{"tools", {{"listChanged", false}}}, {"prompts", {{"listChanged", false}}}};
    core::Json icon = core::Json::object();
    icon["src"] = "data:image/png;base64," + std::string(mcp_icon_png_base64());
    icon["mimeType"] = "image/png";
    icon["sizes"] = core::Json::array({"128x128"});
    core::Json info = core::Json::object();
    info["name"] = "dozezaviv";
    info["title"] = "DozezaViv";
    info["version"] = DOZEZAVIV_VERSION;
    info["websiteUrl"] = state.settings.website_url;
    // array() is spelled out because a braced list with a single element could otherwise be taken
    // as a copy of that element instead of an array.
    info["icons"] = core::Json::array({std::move(icon)});
    result["serverInfo"] = std::move(info);
    result["instructions"] = kInstructions;
    return result;
}

core::Json prompts_list() {
    core::Json prompts = core::Json::array();
    for (const McpPrompt& prompt : kPrompts) {
        core::Json argument = core::Json::object();
        argument["name"] = prompt.argument;
        argument["description"] = prompt.argument_description;
        // "what", "topic" and "task" are required, "focus" is not. This is only told to the
        // client; prompt_get accepts a missing argument either way.
        argument["required"] = prompt.argument != "focus";
        core::Json row = core::Json::object();
        row["name"] = prompt.name;
        row["title"] = prompt.title;
        row["description"] = prompt.description;
        row["arguments"] = core::Json::array({std::move(argument)});
        prompts.push_back(std::move(row));
    }
    core::Json result = core::Json::object();
    result["prompts"] = std::move(prompts);
    return result;
}

// Builds its whole response itself, unlike prompts_list, because an unknown name must end in an
// error instead of a result.
core::Json prompt_get(const core::Json& id, const core::Json& params) {
    const std::string name = text_member(params, "name");
    const McpPrompt* row = nullptr;
    for (const McpPrompt& prompt : kPrompts) {
        if (prompt.name == name) row = &prompt;
    }
    if (row == nullptr) return jsonrpc_error_response(id, -32602, "Unknown prompt: " + name);
    const core::Json empty = core::Json::object();
    // Binds without copying, which needs `empty` as a named object that outlives the reference.
    // The contains test has to come first, since operator[] on a const object must not be given a
    // missing key.
    const core::Json& arguments = params.is_object() && params.contains("arguments") ? params["arguments"] : empty;
    const std::string value(core::trim_white_space(text_member(arguments, row->argument)));
    std::string text(row->templ);
    // Replaces the five characters of "{arg}" and goes on searching behind the inserted value.
    // Searching from the same place would never end if the value itself contained "{arg}".
    for (std::size_t at = text.find("{arg}"); at != std::string::npos; at = text.find("{arg}", at + value.size())) {
        text.replace(at, 5, value);
    }
    core::Json content = core::Json::object();
    content["type"] = "text";
    // Trimmed again after the replacement: with an empty focus, "waiting to be graded. {arg}"
    // would otherwise end in a blank.
    content["text"] = std::string(core::trim_white_space(text));
    core::Json message = core::Json::object();
    message["role"] = "user";
    message["content"] = std::move(content);
    core::Json result = core::Json::object();
    result["description"] = row->description;
    result["messages"] = core::Json::array({std::move(message)});
    return result_response(id, std::move(result));
}

// Turns the window's asynchronous answer into a blocking call: it registers a slot, emits the
// event and sleeps until PendingReplies delivers or the time is up. The handler thread is held all
// the while.
core::Json forward_to_window(const core::Json& id, const std::string& method, const core::Json& params,
                             const EndpointState& state) {
    if (state.shell == nullptr || !state.shell->has_window("main")) {
        return jsonrpc_error_response(id, -32000, kWindowNotOpen);
    }
    // A fresh id is used instead of the client's, because two clients may send the same id and a
    // JSON-RPC id need not be text, which the map's key is.
    const std::string request_id = core::uuid_v4();
    // Shared between the map and this function: answer() takes the entry out of the map while this
    // thread is still waiting on the slot.
    auto slot = std::make_shared<ReplySlot>();
    {
        // Registered before the event is emitted, so that even an immediate answer finds its slot.
        // The lock ends with this block, as holding it through the wait would block the answer
        // itself.
        std::lock_guard lock(state.pending->mutex);
        state.pending->slots.emplace(request_id, slot);
    }
    // A stop that emptied the map before this request was added must still end it.
    if (state.stopped->load()) state.pending->answer(request_id, stopped_reply());
    core::Json payload = core::Json::object();
    payload["id"] = request_id;
    payload["method"] = method;
    payload["params"] = params;
    state.shell->emit_to("main", "mcp-request", payload);
    // Read anew for each request instead of from state.settings, so a changed timeout applies
    // without restarting the endpoint.
    const McpSettings now = McpSettings::from_environment();
    const auto wait = method == "tools/call" ? now.call_timeout : now.list_timeout;
    std::optional<core::Json> reply = slot->wait_for(wait);
    if (!reply) {
        // Takes the abandoned slot out of the map, which would otherwise keep it. An answer that
        // comes later finds no such id and is dropped.
        state.pending->forget(request_id);
        return jsonrpc_error_response(id, -32000, kNoAnswerInTime);
    }
    // An "error" member decides, even if "result" is there too. The error is rebuilt under the
    // client's id, since the window only knew request_id.
    if (reply->is_object() && reply->contains("error")) {
        const core::Json& error = (*reply)["error"];
        int code = -32000;
        std::string message = "Failed";
        if (error.is_object()) {
            const auto c = error.find("code");
            // The range is tested before narrowing to int: -32602 is passed on, while 3000000000
            // or 2.5 leaves the code at -32000.
            if (c != error.end() && c->is_number_integer() && c->get<std::int64_t>() >= INT32_MIN &&
                c->get<std::int64_t>() <= INT32_MAX) {
                code = static_cast<int>(c->get<std::int64_t>());
            }
            const auto m = error.find("message");
            if (m != error.end() && m->is_string()) message = m->get<std::string>();
        }
        return jsonrpc_error_response(id, code, message);
    }
    // A reply with neither "error" nor "result", or one that is no object, becomes a successful
    // response whose result is null.
    const core::Json result = reply->is_object() && reply->contains("result") ? (*reply)["result"] : core::Json();
    return result_response(id, result);
}

}  // namespace

std::span<const McpPrompt> mcp_prompts() { return kPrompts; }

core::Json jsonrpc_error_response(const core::Json& id, int code, std::string_view message) {
    core::Json error = core::Json::object();
    error["code"] = code;
    error["message"] = message;
    core::Json response = core::Json::object();
    response["jsonrpc"] = "2.0";
    response["id"] = id;
    response["error"] = std::move(error);
    return response;
}

// Has no id or "jsonrpc" because it stands in for the window's reply; forward_to_window unpacks
// the error and wraps it for each client.
core::Json stopped_reply() {
    core::Json error = core::Json::object();
    error["code"] = -32000;
    error["message"] = kStoppedConnection;
    core::Json reply = core::Json::object();
    reply["error"] = std::move(error);
    return reply;
}

std::optional<core::Json> dispatch_mcp_method(const core::Json& request, const EndpointState& state) {
    // Only a missing "id" makes a notification; an explicit null id is still answered. Anything
    // that is no object, such as a number in a batch, is dropped without a response.
    if (!request.is_object() || !request.contains("id")) return std::nullopt;
    if (!request.contains("method") || !request["method"].is_string()) return std::nullopt;
    const core::Json& id = request["id"];
    const std::string method = request["method"].get_ref<const std::string&>();
    // Null when the request has no params. The methods answered here read that as no arguments,
    // and forwarded ones pass the null on to the window.
    const core::Json params = request.contains("params") ? request["params"] : core::Json();
    if (method == "initialize") return result_response(id, initialize_result(params, state));
    if (method == "ping") return result_response(id, core::Json::object());
    if (method == "resources/list") return result_response(id, {{"resources", core::Json::array()}});
    if (method == "prompts/list") return result_response(id, prompts_list());
    if (method == "prompts/get") return prompt_get(id, params);
    if (method == "tools/list" || method == "tools/call") return forward_to_window(id, method, params, state);
    return jsonrpc_error_response(id, -32601, "Method not found: " + method);
}

}  // namespace handlers::mcp
