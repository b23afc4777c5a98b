// Text embedding with OpenRouter's embeddings endpoint and the user's own key, with one fixed
// fallback model when the requested one fails; and the rule that picks the remote service or the
// local model from a model label. Vectors are fitted to 384 numbers. The key goes only into the
// Authorization header: an error body that quotes it has it cut out before it reaches an error text
// or the log.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "handlers/embedding/local_embedding.h"

namespace handlers::embedding {

inline constexpr const char* kRemoteModelPrefix = "openrouter:";
inline constexpr const char* kFallbackRemoteModel = "openai/text-embedding-3-small";

struct RemoteEmbeddingChoice {
    std::string api_key;  // white space removed at both ends
    std::string model;    // the remote model id, without "openrouter:"
};

// A choice when the label is "openrouter:" + a non-blank model id and the key is not blank; none
// (the local model) otherwise. The prefix is case-sensitive.
std::optional<RemoteEmbeddingChoice> choose_remote_embedding(std::string_view key, std::optional<std::string_view> label);

struct RemoteEmbeddingSettings {
    // DOZEZAVIV_OPENROUTER_EMBEDDINGS_URL: the scheme and host; "/api/v1/embeddings" goes behind it.
    std::string base_url = "https://openrouter.ai";
    // DOZEZAVIV_OPENROUTER_EMBEDDINGS_CONNECT_TIMEOUT_MS: connecting only; the exchange has no limit.
    std::chrono::milliseconds connect_timeout{15000};

    static RemoteEmbeddingSettings from_environment();
};

// One POST with {"model", "input"}; the rows sorted by "index" (stable), each fitted. An empty list
// sends nothing. Blocks; callers run it on the blocking pool. Failures:
// "OpenRouter embedding request failed: " + transport cause;
// "OpenRouter embedding request failed (<status> <reason>): " + body (key cut out) or "no response body";
// "Failed to parse OpenRouter embedding response: " + cause;
// "OpenRouter embedding response returned no vectors".
core::Result<std::vector<Vector>> embed_texts_remote(const std::string& key, const std::vector<std::string>& texts,
                                                     const std::string& model);

struct RemoteEmbeddings {
    std::vector<Vector> vectors;
    std::string model;  // the model that produced them
};

// The requested model, then once kFallbackRemoteModel unless that was the one requested. Both
// failing: first text + "; fallback model openai/text-embedding-3-small failed: " + second text.
core::Result<RemoteEmbeddings> embed_texts_remote_with_fallback(const std::string& key,
                                                                const std::vector<std::string>& texts,
                                                                const std::string& model);

}  // namespace handlers::embedding
