// Together AI's image generation and the key it is called with.
#include "handlers/together/together_images.h"

#include <filesystem>
#include <random>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/logging.h"
#include "core/settings.h"
#include "core/unicode_case.h"
#include "core/whole_file.h"
#include "handlers/generated_images/store_generated_image.h"
#include "net/http_client.h"
#include "net/reason_phrase.h"
#include "secure_store/encrypted_json_store.h"

namespace handlers::together {

namespace fs = std::filesystem;

namespace {

// The one name serves both the entry in the encrypted store and the plain key file in the data
// directory, so changing it would lose sight of keys already kept under either.
constexpr std::string_view kKeyName = "together_api_key.txt";

// Drops the platform's cause and answers with a fixed text.
core::Result<fs::path> app_directory(platform::AppHandle app) {
    const core::Result<platform::DataFolder> folder = platform::data_folder(app);
    if (!folder) return core::fail("Failed to get app directory");
    return folder->path;
}

// A plain key file of an earlier installation: its text is the key. It is taken over into the
// encrypted store and removed, so the key lies in the clear no longer than one read.
core::Result<std::optional<std::string>> take_over_plain_key(const fs::path& dir) {
    const fs::path plain = dir / kKeyName;
    std::error_code ec;
    // The entry is examined without following links, so only a regular file under this name is
    // taken as a key. A missing file, a link or a directory gives an empty optional, which is not
    // an error.
    if (!fs::is_regular_file(fs::symlink_status(plain, ec))) return std::optional<std::string>();
    auto text = core::read_whole_file(plain);
    if (!text) return core::fail("Failed to read API key: " + text.error());
    // The encrypted copy is made before the plain file is removed. If saving fails, the plain file
    // is still there and the next call tries again.
    auto saved = secure_store::save_encrypted_json(dir, kKeyName, core::Json(*text), secure_store::PlainFile::Leave);
    if (!saved) return core::fail("Failed to read API key: " + saved.error());
    fs::remove(plain, ec);
    return std::optional<std::string>(std::move(*text));
}

// The first of the places a reply carries its first image's base64 text in.
std::optional<std::string> first_image_base64(const core::Json& reply) {
    // Gives the b64_json text of the first element of the named array, or nothing as soon as a
    // part is missing or has another type. The order of the tests matters: the list must be known
    // to be a non-empty array before its element 0 is touched. Later elements are ignored, so a
    // reply with several images yields one.
    const auto from_array = [](const core::Json* holder, const char* name) -> std::optional<std::string> {
        if (holder == nullptr || !holder->is_object()) return std::nullopt;
        const auto list = holder->find(name);
        if (list == holder->end() || !list->is_array() || list->empty() || !(*list)[0].is_object()) return std::nullopt;
        const auto b64 = (*list)[0].find("b64_json");
        if (b64 == (*list)[0].end() || !b64->is_string()) return std::nullopt;
        return b64->get<std::string>();
    };
    // The shapes are tried in this order: {"data": [...]}, {"output": [...]}, then {"output":
    // {"data": [...]}}. A "data" array whose first element has no b64_json text does not end the
    // search.
    if (auto found = from_array(&reply, "data")) return found;
    if (auto found = from_array(&reply, "output")) return found;
    if (reply.is_object()) {
        const auto output = reply.find("output");
        if (output != reply.end() && output->is_object()) return from_array(&*output, "data");
    }
    return std::nullopt;
}

// The reply's top-level member names as the failure lists them: Some(["a", "b"]), or None.
std::string member_names(const core::Json& reply) {
    if (!reply.is_object()) return "None";
    std::string out = "Some([";
    bool first = true;
    for (const auto& [name, value] : reply.items()) {
        if (!first) out += ", ";
        first = false;
        // dump() adds the quotes and escapes special characters, so a name that itself holds a
        // quote stays unambiguous in the list.
        out += core::Json(name).dump();
    }
    return out + "])";
}

// Describes the shape of a reply without its content. For status 200 and {"id": "x", "data":
// [{...}]} it gives has_data true, data_length 1, has_output false and the keys "id" and "data".
// For a reply that is not an object, data_length and keys are null.
core::Json reply_summary(int status, const core::Json& reply) {
    // end() stands for "not found" here, for a missing member as well as for a reply that is not
    // an object, so one comparison below covers both.
    const auto data = reply.is_object() ? reply.find("data") : reply.end();
    const auto output = reply.is_object() ? reply.find("output") : reply.end();
    const bool has_data = data != reply.end() && data->is_array();
    core::Json structure = core::Json::object();
    structure["has_data"] = has_data;
    structure["data_length"] = has_data ? core::Json(data->size()) : core::Json(nullptr);
    structure["has_output"] = output != reply.end() && output->is_object();
    if (reply.is_object()) {
        core::Json keys = core::Json::array();
        for (const auto& [name, value] : reply.items()) keys.push_back(name);
        structure["keys"] = std::move(keys);
    } else {
        structure["keys"] = nullptr;
    }
    core::Json summary = core::Json::object();
    summary["status"] = status;
    summary["structure"] = std::move(structure);
    return summary;
}

// Used on the API key, which becomes part of a header line, where a carriage return or line feed
// would end that line. A tab is refused too; a space, 0x20, passes.
bool has_control_character(std::string_view text) {
    for (const char c : text) {
        // Where char is signed, a UTF-8 byte such as 0xC3 would be -61 and count as below 0x20; as
        // unsigned it is 195 and passes.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) return true;
    }
    return false;
}

}  // namespace

// Each default in the struct is passed as the fallback for its own variable.
// generate_together_image calls this on every run, so the settings are not cached between
// requests.
TogetherSettings TogetherSettings::from_environment() {
    TogetherSettings settings;
    settings.api_base = core::settings::address("DOZEZAVIV_TOGETHER_API_URL", settings.api_base);
    settings.reply_timeout = core::settings::duration("DOZEZAVIV_TOGETHER_TIMEOUT_MS", settings.reply_timeout);
    settings.max_reply_bytes = static_cast<std::size_t>(
        core::settings::whole_number("DOZEZAVIV_TOGETHER_MAX_REPLY_BYTES", settings.max_reply_bytes, 1));
    return settings;
}

core::Result<void> save_together_api_key(platform::AppHandle app, const std::string& key) {
    auto dir = app_directory(app);
    if (!dir) return core::fail(dir.error());
    std::error_code ec;
    // An existing directory is no error here; on a first run this creates the one the store is
    // about to write into.
    fs::create_directories(*dir, ec);
    if (ec) return core::fail("Failed to create app directory: " + ec.message());
    // Saved before the plain file is removed, so a failed save leaves the earlier key where it
    // was.
    auto saved = secure_store::save_encrypted_json(*dir, kKeyName, core::Json(key), secure_store::PlainFile::Leave);
    if (!saved) return core::fail("Failed to save API key: " + saved.error());
    // A plain key left by an earlier installation would otherwise be taken over later, over this one.
    fs::remove(*dir / kKeyName, ec);
    return {};
}

core::Result<std::string> get_together_api_key(platform::AppHandle app) {
    auto dir = app_directory(app);
    if (!dir) return core::fail(dir.error());
    // The encrypted store comes first, and the plain file is looked for only when the store holds
    // nothing. A store that fails to load is reported and not treated as empty.
    auto stored = secure_store::load_encrypted_json(*dir, kKeyName, secure_store::PlainFile::Leave);
    if (!stored) return core::fail("Failed to read API key: " + stored.error());
    if (*stored) {
        // Checked because get<std::string>() throws on a JSON value of any other type.
        if (!(*stored)->is_string()) return core::fail("Failed to read API key: the stored key is not text");
        return (*stored)->get<std::string>();
    }
    auto plain = take_over_plain_key(*dir);
    if (!plain) return core::fail(plain.error());
    return plain->value_or("");
}

core::Json together_request_body(const std::string& prompt, const std::string& model, std::uint32_t width,
                                 std::uint32_t height, std::uint32_t steps, std::int32_t seed, std::uint32_t n,
                                 const std::optional<std::string>& response_format) {
    // Any negative seed asks for a random one. The distribution's default range is 0 to
    // 2147483647, so the seed sent is never negative: -1 is replaced, while 0 and 42 go out as
    // they are.
    if (seed < 0) {
        std::random_device device;
        std::uniform_int_distribution<std::int32_t> any;
        seed = any(device);
    }
    core::Json body = core::Json::object();
    body["model"] = model;
    body["prompt"] = prompt;
    body["width"] = width;
    body["height"] = height;
    body["steps"] = steps;
    body["n"] = n;
    // An absent format is sent as an explicit null; the member itself is always present.
    body["response_format"] = response_format ? core::Json(*response_format) : core::Json(nullptr);
    body["seed"] = seed;
    return body;
}

core::Result<std::string> generate_together_image(platform::AppHandle app, const std::string& prompt,
                                                  const std::string& api_key, const std::string& model,
                                                  std::uint32_t width, std::uint32_t height, std::uint32_t steps,
                                                  std::int32_t seed, std::uint32_t n,
                                                  const std::optional<std::string>& response_format) {
    // Checked first, so a refused key causes neither a log line nor a request.
    if (has_control_character(api_key)) return core::fail("The API key cannot be sent: it holds a control character");
    const TogetherSettings settings = TogetherSettings::from_environment();
    const core::Json body = together_request_body(prompt, model, width, height, steps, seed, n, response_format);
    // Text that is not valid UTF-8 would make dump throw with its default handler; with replace,
    // the bad bytes become U+FFFD. The result is compact JSON on one line, and the same string is
    // logged and sent. The key is not in it, since it travels only in the header.
    const std::string body_text = body.dump(-1, ' ', false, core::Json::error_handler_t::replace);
    core::print_line("Making request to TogetherAI with body: " + body_text);

    net::Request request;
    request.method = net::Method::post;
    request.url = settings.api_base + "/v1/images/generations";
    request.headers = {{"Authorization", "Bearer " + api_key}, {"Content-Type", "application/json"}};
    request.body = body_text;
    request.timeouts.total = settings.reply_timeout;
    request.max_body_bytes = settings.max_reply_bytes;
    auto response = net::send(request);
    if (!response) {
        const net::Failure& failure = response.error();
        // For a failure of kind body the text depends on the status. With 200 it reads as a JSON
        // failure, with 500 as a failure to get the error response. Any other kind is reported as
        // a failed send, without looking at the status.
        if (failure.kind != net::FailureKind::body) return core::fail("Failed to send request: " + failure.cause);
        const bool success = failure.status >= 200 && failure.status <= 299;
        return core::fail((success ? "Failed to parse response as JSON: " : "Failed to get error response: ") +
                          failure.cause);
    }
    const std::string status = net::status_text(response->status());
    core::print_line("TogetherAI Response Status: " + status);
    if (!response->success()) {
        // The body may be in any encoding, so it is converted to valid UTF-8 before it joins the
        // error text.
        return core::fail("API request failed with status " + status + ": " + core::lossy_utf8(response->body));
    }

    auto reply = core::parse_json(response->body);
    if (!reply) return core::fail("Failed to parse response as JSON: " + reply.error());
    // Logs the summary in place of the reply, which keeps the image's base64 text out of the log.
    core::print_line("Response structure: " + reply_summary(response->status(), *reply).dump());

    const std::optional<std::string> b64 = first_image_base64(*reply);
    // A reply can be valid JSON and still carry no image; listing its member names shows which
    // shape arrived.
    if (!b64) return core::fail("Failed to get base64 image data. Available paths: " + member_names(*reply));
    core::print_line("Base64 data length: " + std::to_string(b64->size()));

    // Decoding and storing happen in this call, and its result, path or error, is returned
    // unchanged. file_name is left empty and only the prefix is given.
    return generated_images::store_generated_image(app, {.base64 = *b64,
                                                         .prompt = prompt,
                                                         .file_name = {},
                                                         .name_prefix = "together_ai_",
                                                         .length_line = "Decoded image bytes length: ",
                                                         .success_line =
                                                             "✅ Successfully saved Together AI image to database: "});
}

}  // namespace handlers::together
