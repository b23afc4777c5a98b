// The Ollama server's models and the server itself (see ollama_models.h).
#include "handlers/ollama/ollama_models.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <map>
#include <shared_mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/runtime.h"
#include "core/text.h"
#include "handlers/ollama/line_stream.h"
#include "handlers/ollama/ollama_config.h"
#include "net/http_client.h"
#include "platform/detached_process.h"
#include "platform/listening_processes.h"

namespace handlers::ollama {

namespace {

// How long a cancel waits for its pull's task to stop.
constexpr auto kCancelWait = std::chrono::seconds(10);

// The running pulls by model name. Each entry holds the pull's cancel token and a token its task
// raises once it has stopped; the lock is held only to look up, enter or remove an entry.
class PullRegistry {
public:
    // Entries are handed out as copies, so the registry relies on copies of a token sharing one
    // state: a cancel raised on the copy from take() must reach the copy the pull's task holds.
    struct Entry {
        unsigned id = 0;
        core::CancelToken cancel;
        core::CancelToken stopped;
    };

    // Looking up and inserting under one lock means that of two simultaneous pulls of a model only
    // one gets an entry; the other gets nothing.
    std::optional<Entry> enter(const std::string& model) {
        std::unique_lock lock(mutex_);
        if (entries_.contains(model)) return std::nullopt;
        Entry entry{++last_id_, core::CancelToken(), core::CancelToken()};
        entries_.emplace(model, entry);
        return entry;
    }
    // Finds and removes in one step, so only one of two simultaneous cancels gets the entry. The
    // name is free again at once, even while the old task is still stopping.
    std::optional<Entry> take(const std::string& model) {
        std::unique_lock lock(mutex_);
        const auto found = entries_.find(model);
        if (found == entries_.end()) return std::nullopt;
        Entry entry = found->second;
        entries_.erase(found);
        return entry;
    }
    // Removes the entry of `model` only when it is still the pull `id`.
    void leave(const std::string& model, unsigned id) {
        std::unique_lock lock(mutex_);
        const auto found = entries_.find(model);
        // Pull 1 is cancelled and its entry taken, then pull 2 of the same model enters. When the
        // task of pull 1 stops at last and calls leave with id 1, the entry has id 2 and stays.
        // Without the id the new pull would lose its entry and could not be cancelled.
        if (found != entries_.end() && found->second.id == id) entries_.erase(found);
    }

private:
    std::shared_mutex mutex_;
    unsigned last_id_ = 0;
    std::map<std::string, Entry> entries_;
};

PullRegistry& pull_registry() {
    static PullRegistry registry;
    return registry;
}

// A member of another type counts as missing, so callers have a single fallback for both cases.
std::optional<std::string> text_member(const core::Json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

std::optional<std::uint64_t> unsigned_member(const core::Json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end()) return std::nullopt;
    return core::json_as_u64(*found);
}

core::Json library_entry(const char* name, const char* description, const char* size,
                         std::initializer_list<const char*> tags) {
    core::Json entry = core::Json::object();
    entry["name"] = name;
    entry["description"] = description;
    entry["size"] = size;
    entry["tags"] = core::Json::array();
    for (const char* tag : tags) entry["tags"].push_back(tag);
    return entry;
}

// Changes only the bytes a to z, so the result does not depend on the locale and multi-byte UTF-8
// characters stay whole.
std::string ascii_upper(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

// A 32-bit percentage as the JSON number of its shortest text (25, 30.000002), not of its double.
core::Json percent_json(float value) {
    char text[32];
    // Without a precision, to_chars writes the shortest text that reads back as the same float.
    // For 1 of 3 that is 33.333336, where widening the float to a double would show
    // 33.33333587646484. It adds no terminating zero, hence the string is built up to `end`.
    const auto [end, ec] = std::to_chars(text, text + sizeof text, value);
    return core::Json(std::stod(std::string(text, end)));
}

// Halves round away from zero, so 7.5 becomes "8".
std::string rounded(double value) { return std::to_string(static_cast<std::uint64_t>(std::llround(value))); }

}  // namespace

// Uses steps of 1024 and one decimal: 1536 gives "1.5 KB". The labels of library_size_label use
// steps of 1000 instead.
std::string size_text(std::uint64_t bytes) {
    static constexpr const char* kUnits[] = {"B", "KB", "MB", "GB", "TB"};
    double size = static_cast<double>(bytes);
    std::size_t unit = 0;
    // Stops at the last unit, so larger sizes stay in TB: 5120 times 1024 to the fourth power
    // gives "5120.0 TB".
    while (size >= 1024.0 && unit < 4) {
        size *= 1.0 / 1024.0;
        ++unit;
    }
    // Plain bytes are printed from the integer, without a decimal: 1023 gives "1023 B".
    if (unit == 0) return std::to_string(bytes) + " B";
    char text[64];
    std::snprintf(text, sizeof text, "%.1f %s", size, kUnits[unit]);
    return text;
}

// Rounds to whole decimal units, testing the largest first: 4,700,000,000 gives "5B" and
// 274,000,000 gives "274M".
std::string library_size_label(const std::string& name, std::uint64_t bytes) {
    const auto count = static_cast<double>(bytes);
    if (bytes >= 1'000'000'000'000ULL) return rounded(count / 1e12) + "T";
    if (bytes > 999'999'999ULL) return rounded(count / 1e9) + "B";
    if (bytes > 999'999ULL) return rounded(count / 1e6) + "M";
    if (bytes > 0) return std::to_string(bytes) + "B";
    // A size of 0, which the caller also passes when the size is missing, takes the label from the
    // name: "gemma3:4b" gives "4B". A name without a colon is used whole, in capitals.
    const std::size_t colon = name.rfind(':');
    return ascii_upper(colon == std::string::npos ? name : name.substr(colon + 1));
}

// Guesses tags from parts of the name. The tests are independent, so a name can collect several
// groups, in the order of the tests. They are case-sensitive: "qwen2.5-coder:7b" gives "code".
std::vector<std::string> library_tags(const std::string& name) {
    const auto has = [&](const char* part) { return name.find(part) != std::string::npos; };
    std::vector<std::string> tags;
    if (has("embed")) tags.push_back("embedding");
    if (has("vision") || has("-vl") || has(":vl")) tags.insert(tags.end(), {"vision", "multimodal"});
    if (has("code") || has("coder") || has("devstral")) tags.push_back("code");
    if (has("thinking") || has("reason")) tags.push_back("thinking");
    if (has("ocr")) tags.insert(tags.end(), {"vision", "ocr"});
    // Only a name that matched nothing gets the general tags, so "mistral:7b" becomes "general"
    // and "chat".
    if (tags.empty()) tags = {"general", "chat"};
    return tags;
}

// Stands in for the public library when it cannot be reached. These entries have no `modified_at`
// or `digest`, unlike those built from a library reply, so readers of the list must cope without
// them.
core::Json builtin_library_models() {
    core::Json list = core::Json::array();
    list.push_back(library_entry("gemma3:4b", "Google Gemma 3 4B \u2014 fast & efficient", "4B", {"general", "chat"}));
    list.push_back(library_entry("gemma3:12b", "Google Gemma 3 12B", "12B", {"general", "chat"}));
    list.push_back(library_entry("llama3.1:8b", "Meta Llama 3.1 8B", "8B", {"general", "chat"}));
    list.push_back(library_entry("llama3.2:3b", "Meta Llama 3.2 3B \u2014 compact", "3B", {"general", "chat", "fast"}));
    list.push_back(library_entry("llama3.2-vision:11b", "Llama 3.2 with vision", "11B", {"vision", "multimodal"}));
    list.push_back(library_entry("mistral:7b", "Mistral 7B", "7B", {"general", "chat"}));
    list.push_back(library_entry("qwen2.5:7b", "Alibaba Qwen 2.5 7B \u2014 strong multilingual", "7B",
                                 {"general", "multilingual"}));
    list.push_back(library_entry("qwen2.5-coder:7b", "Qwen 2.5 Coder 7B", "7B", {"code", "programming"}));
    list.push_back(library_entry("phi4:14b", "Microsoft Phi-4 14B", "14B", {"general", "reasoning"}));
    list.push_back(library_entry("deepseek-r1:8b", "DeepSeek R1 8B \u2014 strong reasoning", "8B",
                                 {"thinking", "reasoning"}));
    list.push_back(library_entry("nomic-embed-text", "Nomic text embeddings", "274M", {"embedding"}));
    return list;
}

// Takes the base address as an argument, so get_ollama_status can ask the same server it has just
// probed.
core::Result<std::vector<core::Json>> list_local_ollama_models(const std::string& base) {
    auto reply = net::send(net::Request{.url = base + "/api/tags"});
    if (!reply) return std::unexpected("Failed to connect to Ollama: " + reply.error().cause);
    if (!reply->success()) return std::unexpected("Ollama server not running or accessible");
    auto body = core::parse_json(reply->body);
    if (!body) return std::unexpected("Failed to parse response: " + body.error());
    std::cout << "Ollama API response: " << body->dump() << "\n";
    if (!body->is_object() || !body->contains("models") || !(*body)["models"].is_array()) {
        return std::unexpected("Invalid response format - no models array found");
    }
    std::vector<core::Json> models;
    for (const core::Json& element : (*body)["models"]) {
        std::cout << "Processing model: " << element.dump() << "\n";
        // One element without a usable name fails the whole list, whereas
        // get_available_ollama_models skips elements that are not objects.
        if (!element.is_object()) return std::unexpected("Missing model name");
        auto name = text_member(element, "name");
        if (!name) return std::unexpected("Missing model name");
        core::Json model = core::Json::object();
        model["name"] = *name;
        // Null stays when there is no usable size. A number is turned into text, 5,368,709,120
        // becoming "5.0 GB", and a size that is already text is passed on as it is.
        model["size"] = nullptr;
        if (auto bytes = unsigned_member(element, "size")) {
            model["size"] = size_text(*bytes);
        } else if (auto text = text_member(element, "size")) {
            model["size"] = *text;
        }
        auto digest = text_member(element, "digest");
        // `id` is read only when `digest` is missing or is not a string.
        if (!digest) digest = text_member(element, "id");
        model["digest"] = digest ? core::Json(*digest) : core::Json(nullptr);
        auto modified = text_member(element, "modified_at");
        model["modified_at"] = modified ? core::Json(*modified) : core::Json(nullptr);
        // The key is always present and always null; details in the server's reply are not passed
        // on.
        model["details"] = nullptr;
        std::cout << "Created model: " << model.dump() << "\n";
        models.push_back(std::move(model));
    }
    std::cout << "Total models found: " << models.size() << "\n";
    return models;
}

PullProgressReader::PullProgressReader(std::string model, EmitEvent emit)
    : model_(std::move(model)), emit_(std::move(emit)) {}

// Raising `ended_` keeps on_end from sending a second error for the same pull.
void PullProgressReader::fail(const std::string& error) {
    ended_ = true;
    emit_("ollama_pull_error", core::Json{{"model", model_}, {"error", error}});
}

bool PullProgressReader::on_lines(const std::vector<std::string>& lines) {
    if (ended_) return false;
    for (const std::string& line : lines) {
        std::optional<std::string> error;
        auto json = read_stream_line(line, error);
        if (error) {
            fail(*error);
            return false;
        }
        if (!json) continue;
        // A line that is valid JSON but not an object still produces a progress event, with an
        // empty status and the counts held so far.
        const std::string status = json->is_object() ? text_member(*json, "status").value_or("") : "";
        const auto digest = json->is_object() ? text_member(*json, "digest") : std::nullopt;
        if (json->is_object()) {
            const auto completed = unsigned_member(*json, "completed");
            const auto total = unsigned_member(*json, "total");
            // The counts change only when a line has both, so they always belong together. After
            // completed 50 and total 200, a line with just a status repeats those numbers and 25
            // percent instead of falling back to zero.
            if (completed && total) {
                completed_ = *completed;
                total_ = *total;
            }
        }
        core::Json progress = core::Json::object();
        progress["status"] = status;
        progress["digest"] = digest ? core::Json(*digest) : core::Json(nullptr);
        progress["total"] = total_;
        progress["completed"] = completed_;
        progress["percentage"] =
            total_ != 0 ? percent_json(static_cast<float>(completed_) / static_cast<float>(total_) * 100.0F)
                        : core::Json(nullptr);
        emit_("ollama_pull_progress", core::Json{{"model", model_}, {"progress", progress}});
        // Looks for the word anywhere in the status. The progress event for this line has already
        // gone out, so the complete event comes after it.
        if (status.find("success") != std::string::npos) {
            succeeded_ = true;
            emit_("ollama_pull_complete", core::Json{{"model", model_}, {"success", true}});
            break;
        }
    }
    return true;
}

// A body can end normally without a success line, and that is reported as an error too. After an
// error line nothing more is sent.
void PullProgressReader::on_end(const std::optional<std::string>& failure) {
    if (ended_) return;
    if (failure) {
        fail(*failure);
    } else if (!succeeded_) {
        fail("The pull ended before it succeeded");
    }
    ended_ = true;
}

core::Result<core::Json> list_ollama_models(platform::AppHandle app) {
    auto models = list_local_ollama_models(ollama_base_url(app));
    if (!models) return std::unexpected(models.error());
    return core::Json(*models);
}

// Only an unreachable library or a status outside 2xx leads to the built-in list. A body that is
// not JSON is an error, and JSON without a `models` array gives an empty list.
core::Result<core::Json> get_available_ollama_models() {
    const OllamaSettings settings = OllamaSettings::from_environment();
    net::Request request{.url = settings.library_url + "/api/tags"};
    request.timeouts.total = settings.library_timeout;
    auto reply = net::send(request);
    if (!reply || !reply->success()) return builtin_library_models();
    auto body = core::parse_json(reply->body);
    if (!body) return std::unexpected(body.error());
    std::vector<core::Json> entries;
    if (body->is_object() && body->contains("models") && (*body)["models"].is_array()) {
        for (const core::Json& element : (*body)["models"]) {
            if (!element.is_object()) continue;
            const std::string name = text_member(element, "name").value_or("");
            core::Json entry = core::Json::object();
            entry["name"] = name;
            entry["description"] = name + " \u2014 available on Ollama registry";
            // A missing size is passed as 0, which makes library_size_label read the label from
            // the name.
            entry["size"] = library_size_label(name, unsigned_member(element, "size").value_or(0));
            entry["tags"] = library_tags(name);
            // Must be a string even when missing, because the sort below reads it with
            // get<std::string>(), which throws on null.
            entry["modified_at"] = text_member(element, "modified_at").value_or("");
            entry["digest"] = text_member(element, "digest").value_or("");
            entries.push_back(std::move(entry));
        }
    }
    if (entries.size() >= 2) {
        // Compares the dates as text, newest first, which matches time order as long as they share
        // one ISO 8601 form: "2025-02-01" comes before "2024-12-31". Entries without a date go
        // last, and equal ones keep the library's order.
        std::ranges::stable_sort(entries, [](const core::Json& a, const core::Json& b) {
            return a["modified_at"].get<std::string>() > b["modified_at"].get<std::string>();
        });
    }
    return core::Json(entries);
}

// The registry entry is taken before anything is sent, and from then on each way out must release
// it through `finish`: either here, when the head fails, or in on_end, once the body has ended.
core::Result<std::string> pull_ollama_model(std::string modelName, platform::AppHandle app) {
    auto entry = pull_registry().enter(modelName);
    if (!entry) return std::unexpected("Model is already being downloaded");
    const OllamaSettings settings = OllamaSettings::from_environment();
    net::Request request;
    request.method = net::Method::post;
    request.url = ollama_base_url(app) + "/api/pull";
    request.headers = {{"Content-Type", "application/json"}};
    request.body = core::Json{{"name", modelName}, {"stream", true}}.dump();
    request.timeouts.connect = settings.pull_connect_timeout;
    // A large model can take very long, so this request sets no total time; the limit is on how
    // long the server may stay silent.
    request.timeouts.low_speed_time = settings.pull_stall_limit;
    // Lets a cancel end the transfer itself, even when no line arrives that would make on_lines
    // look at the token.
    request.cancel = entry->cancel;

    const core::CancelToken cancel = entry->cancel;
    auto reader = std::make_shared<PullProgressReader>(
        modelName, [app, cancel](std::string_view event, const core::Json& payload) {
            // Silences events once the pull is cancelled, including those for lines that were
            // already being handled.
            if (!cancel.cancelled()) app.shell().emit(event, payload);
        });
    // Holds its own copy of the entry, as it may run in the task after this function has returned.
    // After a cancel, take() has already removed the entry and leave() finds nothing of this pull;
    // raising `stopped` is then what releases the waiting cancel.
    const auto finish = [modelName, pull = *entry]() {
        pull_registry().leave(modelName, pull.id);
        pull.stopped.cancel();
    };
    LineHandlers handlers{
        [reader, cancel](const std::vector<std::string>& lines) { return !cancel.cancelled() && reader->on_lines(lines); },
        [reader, cancel, finish](const std::optional<std::string>& failure, bool stopped) {
            // The token is tested besides `stopped`, because a cancel can come just after the body
            // has ended normally.
            if (!stopped && !cancel.cancelled()) reader->on_end(failure);
            // Runs however the body ended. Without it the model would keep answering "Model is
            // already being downloaded", and a cancel would wait out its full 10 s.
            finish();
        },
    };
    auto head = start_line_stream(app.runtime(), std::move(request), std::move(handlers));
    // In this case and for a status outside 2xx no handler is called, so the entry has to be
    // released here; otherwise the model could not be pulled again.
    if (!head) {
        finish();
        return std::unexpected("Failed to start model pull: " + head.error().cause);
    }
    if (!head->success()) {
        finish();
        return std::unexpected("Failed to start model download");
    }
    return std::string("Download started");
}

// Takes the entry before raising its token, so a second cancel finds no download. It then waits
// for the task's `finish`, which means that on success the old pull has stopped handling lines.
core::Result<std::string> cancel_ollama_download(std::string modelName) {
    auto entry = pull_registry().take(modelName);
    if (!entry) return std::unexpected("No active download found for this model");
    entry->cancel.cancel();
    // After a timeout the entry is already gone and the token stays raised, so the old pull sends
    // no more events even if it stops later.
    if (!entry->stopped.wait_for(kCancelWait)) {
        return std::unexpected("Failed to cancel download: the pull did not stop within 10 s");
    }
    return std::string("Download cancelled");
}

core::Result<std::string> delete_ollama_model(std::string modelName, platform::AppHandle app) {
    net::Request request;
    request.method = net::Method::delete_;
    request.url = ollama_base_url(app) + "/api/delete";
    request.headers = {{"Content-Type", "application/json"}};
    request.body = core::Json{{"name", modelName}}.dump();
    auto reply = net::send(request);
    if (!reply) return std::unexpected("Failed to delete model: " + reply.error().cause);
    if (!reply->success()) return std::unexpected("Failed to delete model");
    return std::string("Model deleted successfully");
}

core::Result<std::string> start_ollama_server() {
    auto started = platform::start_detached(core::ProcessSpec{.argv = {"ollama", "serve"}});
    // Success means only that the process was started. The pause that follows gives the server
    // time to open its port, but nothing checks that it answers; get_ollama_status does that.
    if (!started) return std::unexpected("Failed to start Ollama server: " + started.error());
    std::this_thread::sleep_for(OllamaSettings::from_environment().serve_wait);
    return std::string("Ollama server started");
}

core::Result<std::string> stop_ollama_server() {
    // Finds processes by name, so a server that was not started by start_ollama_server is
    // signalled too. SIGTERM asks for an orderly exit, and the answer is given without waiting for
    // it and is the same when no such process runs.
    platform::signal_processes_named("ollama", SIGTERM);
    return std::string("Ollama server stopped");
}

}  // namespace handlers::ollama
