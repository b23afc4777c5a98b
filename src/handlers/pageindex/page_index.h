// The page index of a PDF: its sections (from the PDF's outline, else heading-like lines, else
// windows of six pages), each with a title, a nesting level, a page range and an optional summary a
// language model wrote, stored as one JSON file per path text under <data>/pageindex/. Commands:
// pageindex_build, pageindex_tree, pageindex_status and pageindex_retrieve.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace platform {
class AppHandle;
struct DataFolder;
}  // namespace platform

namespace handlers::pageindex {

struct PageIndexNode {
    std::string id;
    std::string title;
    std::uint64_t level = 1;
    std::uint64_t page_start = 1;
    std::uint64_t page_end = 1;
    std::optional<std::string> summary;
};

struct PageIndexTree {
    std::string pdf_path;
    std::uint64_t page_count = 0;
    std::string structure_source;
    std::int64_t built_at = 0;
    std::optional<std::string> summary_model;
    std::vector<PageIndexNode> nodes;
};

// How to reach the chat model: {"api_key", "model", "base_url"?} (or the array of the three).
struct LlmAccess {
    std::string api_key;
    std::string model;
    std::optional<std::string> base_url;

    static core::Result<LlmAccess> from_json(const core::Json& json);
};

struct OutlineItem {
    std::string title;
    std::uint64_t level = 1;
    std::uint64_t page = 1;
};

core::Json to_json(const PageIndexTree& tree);
core::Result<PageIndexTree> tree_from_json(const core::Json& json);

// <data>/pageindex/<16 hex digits of SipHash-1-3 (zero key) of the path text and 0xFF>.json.
std::filesystem::path page_index_cache_file(const std::filesystem::path& data_dir, std::string_view pdf_path);

// The stored tree of the path text, or none for any failure.
std::optional<PageIndexTree> load_cached_page_index(const std::filesystem::path& data_dir, std::string_view pdf_path);

// Whether a trimmed, non-empty line reads as a section heading.
bool is_heading(std::string_view line);

// Nodes (without ids) for entries in their order: a node ends before the next entry of the same or
// a higher level (never before its own page), else at the last page.
std::vector<PageIndexNode> build_index_nodes(const std::vector<OutlineItem>& entries, std::uint64_t page_count);

// The sections of a document from its page texts and outline: the source and nodes with ids.
std::pair<std::string, std::vector<PageIndexNode>> section_structure(const std::vector<std::string>& pages,
                                                                     const std::vector<OutlineItem>& outline);

// For every node without a summary, in order: its position and "Section title: <title>\n\n" + the
// first 900 words of its pages.
std::vector<std::pair<std::size_t, std::string>> section_summary_prompts(const std::vector<PageIndexNode>& nodes,
                                                                         const std::vector<std::string>& pages);

// The page texts of a PDF, in page order. "Failed to read PDF: <cause>".
core::Result<std::vector<std::string>> extract_page_texts(const std::string& pdf_path);

struct LlmSettings {
    // DOZEZAVIV_PAGEINDEX_LLM_URL: the default chat-completions base (path /api/v1 included).
    std::string default_base_url = "https://openrouter.ai/api/v1";
    // DOZEZAVIV_PAGEINDEX_LLM_TIMEOUT_MS: the whole request.
    std::chrono::milliseconds timeout{120000};
    // Summary requests of one build in flight at once.
    std::uint64_t concurrency = 4;
    // DOZEZAVIV_PAGEINDEX_REFERER: the maker's web address sent as "HTTP-Referer".
    std::string referer = "https://duzive.app";

    static LlmSettings from_environment();
};

// One chat-completions request: {"model", "temperature": 0, "max_tokens", "messages": [system,
// user]}; the first choice's message content. "LLM request failed: <cause>", "LLM refused (<status
// reason>): <first 200 characters>", "LLM reply unparseable: <cause>", "LLM reply had no content".
core::Result<std::string> llm_complete(const LlmAccess& access, std::string_view system, std::string_view user,
                                       std::uint32_t max_tokens);

// pageindex_build (pdfPath, access?, summarize?): the new tree, written to its cache file.
// "PDF not found: <path>", "Failed to read PDF: <cause>", "PDF has no pages", "Failed to get app
// data directory", "Failed to create pageindex dir: <cause>", "Failed to write pageindex: <cause>".
core::Result<core::Json> pageindex_build(const std::string& pdf_path, const std::optional<LlmAccess>& access,
                                         std::optional<bool> summarize, platform::AppHandle app,
                                         const platform::DataFolder& data);
core::Result<PageIndexTree> build_page_index(platform::AppHandle app, const std::filesystem::path& data_dir,
                                             const std::string& pdf_path, const std::optional<LlmAccess>& access,
                                             bool summarize);

// pageindex_tree (pdfPath): the stored tree or null; never fails.
core::Json pageindex_tree(const std::string& pdf_path, platform::AppHandle app);

// pageindex_status (pdfPath): {"exists", "page_count", "node_count", "has_summaries",
// "structure_source"}; never fails.
core::Json pageindex_status(const std::string& pdf_path, platform::AppHandle app);

// pageindex_retrieve (pdfPath, query, access, maxChars? (12000), maxNodes? (4; 0 counts as 1)):
// {"context", "selections", "reasoning", "chars"}. The build's texts; "document has no index
// nodes"; llm_complete's texts; "retrieval reply was not JSON: <first 160 characters>"; "Failed to
// read PDF: <cause>".
core::Result<core::Json> pageindex_retrieve(const std::string& pdf_path, const std::string& query,
                                            const LlmAccess& access, std::optional<std::uint64_t> max_chars,
                                            std::optional<std::uint64_t> max_nodes, platform::AppHandle app,
                                            const platform::DataFolder& data);

}  // namespace handlers::pageindex
