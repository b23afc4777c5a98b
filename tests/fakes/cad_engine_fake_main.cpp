// A stand-in for the 3D engine: JSON-RPC lines on standard input and output, as the app drives it.
//
// FAKE_CAD_RECORD names a file to which it appends its arguments ({"argv": [...]}) and every line
// it reads ({"line": ...}). "initialize" is answered at once; "tools/call" by tool name:
//   echo            {content: [text {"id": <request id>, "args": <arguments>}]}
//   reply           writes arguments.lines as they are, "$ID" replaced by the request id and
//                   "$BAD" by two bytes that are not UTF-8; nothing else
//   hang            never answers; exit: ends with status 3 without answering
//   export          writes arguments.path in arguments.format (step, stl, stla, obj, 3mf,
//                   3mf-tagged) with "Plintor" in it, unless the document opened with --in says
//                   otherwise: "fail-empty" (isError, no text), "fail:<text>" (isError with the
//                   text), "no-file" (success, writes nothing)
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>
#include <zip.h>

#include <nlohmann/json.hpp>

namespace {

using Json = nlohmann::ordered_json;

std::string record_path() {
    const char* path = std::getenv("FAKE_CAD_RECORD");
    return path == nullptr ? std::string() : std::string(path);
}

void record(const Json& entry) {
    const std::string path = record_path();
    if (path.empty()) return;
    std::ofstream(path, std::ios::app) << entry.dump() << "\n";
}

void send(const Json& message) { std::cout << message.dump() << "\n" << std::flush; }

void answer(const Json& id, const Json& result) { send({{"jsonrpc", "2.0"}, {"id", id}, {"result", result}}); }

Json text_result(const std::string& text, bool error = false) {
    return {{"content", Json::array({{{"type", "text"}, {"text", text}}})}, {"isError", error}};
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

bool write_3mf(const std::string& path) {
    int code = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (archive == nullptr) return false;
    static const std::vector<std::pair<std::string, std::string>> entries = {
        {"[Content_Types].xml", "<Types><!-- Plintor --></Types>"},
        {"_rels/.rels", "<Relationships><!-- made by Plintor --></Relationships>"},
        {"3D/3dmodel.model", "<model><metadata name=\"Application\">Plintor 1.0</metadata></model>"},
        {"Metadata/thumbnail.png", std::string("\x89PNG\r\n\x1a\n", 8) + "Plintor pixels"},
        {"Metadata/notes.txt", "Plintor and Plintor"},
    };
    for (const auto& [name, content] : entries) {
        zip_source_t* source = zip_source_buffer(archive, content.data(), content.size(), 0);
        if (source == nullptr || zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8) < 0) return false;
    }
    return zip_close(archive) == 0;
}

Json do_export(const Json& args, const std::string& document) {
    if (document == "fail-empty") return text_result("", true);
    if (document.starts_with("fail:")) return text_result(document.substr(5), true);
    if (document == "no-file") return text_result("exported");
    const std::string path = args.value("path", "");
    const std::string format = args.value("format", "");
    if (format == "3mf" || format == "3mf-tagged") {
        if (!write_3mf(path)) return text_result("zip failed", true);
        return text_result("exported");
    }
    std::string content;
    if (format == "stl") {
        content = std::string("Plintor binary STL");
        content.resize(80, '\0');
        content += std::string(4, '\0');
    } else if (format == "stla") {
        content = "solid Plintor\nendsolid Plintor\n";
    } else if (format == "step") {
        content = "ISO-10303-21;\nFILE_NAME('part','',(''),(''),'Plintor','Plintor','');\n";
    } else if (format == "obj") {
        content = "# Plintor mesh\nv 0 0 0\n";
    } else {
        return text_result("unknown format " + format, true);
    }
    std::ofstream(path, std::ios::binary) << content;
    return text_result("exported");
}

}  // namespace

int main(int argc, char** argv) {
    Json arguments = Json::array();
    std::string document;
    for (int index = 1; index < argc; ++index) {
        arguments.push_back(argv[index]);
        if (std::string(argv[index]) == "--in" && index + 1 < argc) {
            std::ifstream in(argv[index + 1]);
            std::getline(in, document);
        }
    }
    record({{"argv", arguments}});
    std::string line;
    while (std::getline(std::cin, line)) {
        record({{"line", line}});
        const Json message = Json::parse(line, nullptr, false);
        if (message.is_discarded() || !message.contains("id")) continue;
        const Json& id = message["id"];
        const std::string method = message.value("method", "");
        if (method == "initialize") {
            answer(id, {{"protocolVersion", "2025-06-18"}, {"capabilities", Json::object()},
                        {"serverInfo", {{"name", "fake-engine"}, {"version", "0"}}}});
            continue;
        }
        const Json params = message.value("params", Json::object());
        const std::string tool = params.value("name", "");
        const Json args = params.contains("arguments") ? params["arguments"] : Json();
        if (tool == "echo") {
            answer(id, text_result(Json{{"id", id}, {"args", args}}.dump()));
        } else if (tool == "reply") {
            for (const Json& raw : args["lines"]) {
                std::string out = replace_all(raw.get<std::string>(), "$ID", id.dump());
                out = replace_all(out, "$BAD", "\xff\xfe");
                std::cout << out << "\n";
            }
            std::cout << std::flush;
        } else if (tool == "hang") {
            for (;;) ::pause();
        } else if (tool == "exit") {
            return 3;
        } else if (tool == "export") {
            answer(id, do_export(args, document));
        } else {
            send({{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", -32601}, {"message", "Unknown tool " + tool}}}});
        }
    }
    return 0;
}
