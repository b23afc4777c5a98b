// OpenRouter embeddings (see remote_embedding.h).
#include "handlers/embedding/remote_embedding.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "core/json.h"
#include "core/logging.h"
#include "core/settings.h"
#include "core/text.h"
#include "net/body_text.h"
#include "net/http_client.h"
#include "net/reason_phrase.h"

namespace handlers::embedding {

namespace {

constexpr std::string_view kLogTarget = "embedding";

// The result is a view into the caller's memory, so it must not outlive that text. Text with
// nothing but white space gives an empty view. For "  ab " the first kept position is 2 and the
// last is 3, so the length is 3 - 2 + 1 = 2.
std::string_view trim_white(std::string_view text) {
    constexpr std::string_view white = " \t\n\r\f\v";
    const std::size_t first = text.find_first_not_of(white);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(white) - first + 1);
}

// All or nothing: the first malformed row ends the parse with its zero-based position in the
// error, and the rows read before it are dropped.
core::Result<std::vector<Vector>> parse_rows(const std::string& body) {
    auto fail = [](const std::string& cause) { return core::fail("Failed to parse OpenRouter embedding response: " + cause); };
    auto parsed = core::parse_json(body);
    if (!parsed) return fail(parsed.error());
    if (!parsed->is_object() || !parsed->contains("data")) return fail("missing field `data`");
    const core::Json& data = parsed->at("data");
    if (!data.is_array()) return fail("`data` is not a list");
    std::vector<std::pair<std::uint64_t, Vector>> rows;
    for (std::size_t i = 0; i < data.size(); ++i) {
        const core::Json& row = data[i];
        const std::string where = " in row " + std::to_string(i);
        if (!row.is_object()) return fail("row " + std::to_string(i) + " is not an object");
        if (!row.contains("embedding")) return fail("missing field `embedding`" + where);
        if (!row.contains("index")) return fail("missing field `index`" + where);
        // The parser stores a whole number without a sign as unsigned, so -1 and 1.0 are refused
        // here and the later read as uint64 cannot change the value.
        if (!row.at("index").is_number_unsigned()) return fail("`index` is not an unsigned integer" + where);
        const core::Json& numbers = row.at("embedding");
        if (!numbers.is_array()) return fail("`embedding` is not a list" + where);
        Vector vector;
        vector.reserve(numbers.size());
        for (const core::Json& number : numbers) {
            if (!number.is_number()) return fail("`embedding` holds a value that is not a number" + where);
            vector.push_back(number.get<float>());
        }
        rows.emplace_back(row.at("index").get<std::uint64_t>(), std::move(vector));
    }
    // An empty `data` list is well-formed JSON, so it gets its own text without the "Failed to
    // parse" prefix instead of passing as a success with no vectors.
    if (rows.empty()) return core::fail("OpenRouter embedding response returned no vectors");
    // Callers match vectors to texts by position, so the reply's own order is not relied on: rows
    // arriving with index 2, 0, 1 leave as 0, 1, 2.
    std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<Vector> vectors;
    for (auto& row : rows) vectors.push_back(fit_embedding_dimension(std::move(row.second)));
    return vectors;
}

// 429 becomes "429 Too Many Requests"; a code without a standard reason stays a bare number.
std::string status_label(int status) {
    std::string label = std::to_string(status);
    if (const auto reason = net::standard_reason(status)) {
        label += ' ';
        label += *reason;
    }
    return label;
}

// Does one exchange and turns each way it can end into a single error text. The settings are built
// anew for every request, and texts that come from outside, the transport cause and the error
// body, pass through cut_secret before they are returned.
core::Result<std::vector<Vector>> request_embeddings(const std::string& key, const std::vector<std::string>& texts,
                                                     const std::string& model) {
    const RemoteEmbeddingSettings settings = RemoteEmbeddingSettings::from_environment();
    net::Request request;
    request.method = net::Method::post;
    request.url = settings.base_url + "/api/v1/embeddings";
    request.headers = {{"Authorization", "Bearer " + key}, {"Content-Type", "application/json"}};
    request.body = core::Json{{"model", model}, {"input", texts}}.dump();
    request.timeouts.connect = settings.connect_timeout;
    auto response = net::send(request);
    if (!response) {
        const net::Failure& failure = response.error();
        // The status line arrived but reading the body failed. With a status such as 502 the
        // status says more than the broken read, so it is reported; with 200 the read itself is
        // the problem and the transport cause below is used.
        if (failure.kind == net::FailureKind::body && failure.status != 0 && (failure.status < 200 || failure.status > 299)) {
            return core::fail("OpenRouter embedding request failed (" + status_label(failure.status) + "): no response body");
        }
        return core::fail("OpenRouter embedding request failed: " + core::cut_secret(failure.cause, key));
    }
    if (!response->success()) {
        return core::fail("OpenRouter embedding request failed (" + status_label(response->status()) +
                          "): " + core::cut_secret(net::body_text(*response), key));
    }
    return parse_rows(response->body);
}

}  // namespace

// Trims three times: the label, the rest behind the prefix, and the key. " openrouter: openai/x "
// gives the model "openai/x", while "openrouter:  " gives no choice. An absent label is handled
// like an empty one.
std::optional<RemoteEmbeddingChoice> choose_remote_embedding(std::string_view key, std::optional<std::string_view> label) {
    const std::string_view trimmed = trim_white(label.value_or(""));
    const std::string_view prefix = kRemoteModelPrefix;
    if (!trimmed.starts_with(prefix)) return std::nullopt;
    const std::string_view model = trim_white(trimmed.substr(prefix.size()));
    if (model.empty()) return std::nullopt;
    const std::string_view trimmed_key = trim_white(key);
    if (trimmed_key.empty()) return std::nullopt;
    // The trimmed values are still views into the arguments, so they are copied into strings the
    // choice owns.
    return RemoteEmbeddingChoice{std::string(trimmed_key), std::string(model)};
}

// Each default of the struct is handed in as the fallback value. The connect timeout has a range
// of 1 ms to 300000 ms, which is five minutes.
RemoteEmbeddingSettings RemoteEmbeddingSettings::from_environment() {
    RemoteEmbeddingSettings settings;
    settings.base_url = core::settings::address("DOZEZAVIV_OPENROUTER_EMBEDDINGS_URL", settings.base_url);
    settings.connect_timeout = core::settings::duration("DOZEZAVIV_OPENROUTER_EMBEDDINGS_CONNECT_TIMEOUT_MS",
                                                        settings.connect_timeout, std::chrono::milliseconds(1),
                                                        std::chrono::milliseconds(300000));
    return settings;
}

// Logs its own failure, so a caller only has to pass the error on; when the fallback runs and
// fails too, the log holds one warning for each model.
core::Result<std::vector<Vector>> embed_texts_remote(const std::string& key, const std::vector<std::string>& texts,
                                                     const std::string& model) {
    if (texts.empty()) return std::vector<Vector>{};
    auto vectors = request_embeddings(key, texts, model);
    // Every text has had the key cut out already; the log never sees it.
    if (!vectors) core::log::warn(kLogTarget, core::cut_secret(vectors.error(), key));
    return vectors;
}

// Vectors of different models cannot be compared with each other, so the answer names the model
// that really produced them, and callers should keep that name rather than the one they asked for.
// An empty text list succeeds at once under the requested model.
core::Result<RemoteEmbeddings> embed_texts_remote_with_fallback(const std::string& key,
                                                                const std::vector<std::string>& texts,
                                                                const std::string& model) {
    auto first = embed_texts_remote(key, texts, model);
    if (first) return RemoteEmbeddings{std::move(*first), model};
    // Compares the characters, not the pointers. Without this check a failing fallback model would
    // be asked a second time with the same request.
    if (model == kFallbackRemoteModel) return core::fail(first.error());
    auto second = embed_texts_remote(key, texts, kFallbackRemoteModel);
    if (second) return RemoteEmbeddings{std::move(*second), kFallbackRemoteModel};
    return core::fail(first.error() + "; fallback model " + kFallbackRemoteModel + " failed: " + second.error());
}

}  // namespace handlers::embedding
