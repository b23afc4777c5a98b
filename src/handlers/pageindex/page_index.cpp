// The page index (see page_index.h).
#include "handlers/pageindex/page_index.h"

#include <algorithm>
#include <atomic>
#include <chrono>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <nlohmann/json.hpp>

#include "core/atomic_file.h"
#include "core/json_record.h"
#include "core/private_files.h"
#include "core/runtime.h"
#include "core/settings.h"
#include "core/text.h"
#include "core/unicode_case.h"
#include "core/whole_file.h"
#include "handlers/codecs/codec_loader.h"
#include "handlers/vecbase/siphash.h"
#include "handlers/vecbase/text_rules.h"
#include "net/body_text.h"
#include "net/http_client.h"
#include "net/reason_phrase.h"
#include "platform/data_folder.h"
#include "platform/shell.h"

namespace handlers::pageindex {

namespace fs = std::filesystem;
using vecbase::cut_to_chars;
using vecbase::split_words;
using vecbase::trim_white;

constexpr auto json_fields(core::RecordTag<LlmAccess>) {
    return core::json_table("LlmAccess", core::RecordForm{.array_form = true},
                            core::json_field("api_key", &LlmAccess::api_key),
                            core::json_field("model", &LlmAccess::model),
                            core::json_field("base_url", &LlmAccess::base_url));
}

namespace {

constexpr std::size_t kSummaryWords = 900;
constexpr std::uint32_t kSummaryTokens = 220;
constexpr std::uint32_t kRetrievalTokens = 300;
constexpr std::size_t kHeadingLines = 10;
constexpr std::uint64_t kWindowPages = 6;

constexpr std::string_view kSummarySystem =
    "Summarize the given document section in at most 2 sentences, then list 3-6 key topics as a comma-separated "
    "line starting with 'Topics:'. Be concrete; no preamble.";

constexpr std::string_view kRetrievalSystem =
    "You are the retrieval engine for a document. You are shown the document's section tree (section id, page "
    "range, title, optional summary). Decide which sections contain the information needed to answer the user's "
    "question \u2014 reason about relevance, not keyword overlap. Prefer the most specific sections; include a "
    "parent section only if the answer spans its children. Reply with JSON only: {\"node_ids\": [\"n3\", \"n7\"], "
    "\"reasoning\": \"one or two sentences\"}. Pick at most N sections; if nothing fits, return an empty list.";


core::Json optional_text(const std::optional<std::string>& text) {
    if (!text) return nullptr;
    return *text;
}

std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The first code point of UTF-8 text, or -1.
UChar32 first_code_point(std::string_view text) {
    if (text.empty()) return -1;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    std::int32_t at = 0;
    UChar32 c = -1;
    U8_NEXT(bytes, at, static_cast<std::int32_t>(std::min<std::size_t>(text.size(), 4)), c);
    return c;
}

std::string slice_pages(const std::vector<std::string>& pages, const PageIndexNode& node, std::string_view joiner,
                        bool trim_and_skip_empty) {
    const std::uint64_t first = node.page_start == 0 ? 0 : node.page_start - 1;
    const std::uint64_t end = std::min<std::uint64_t>(node.page_end, pages.size());
    std::string out;
    bool any = false;
    for (std::uint64_t i = first; i < end; ++i) {
        std::string_view page = pages[i];
        if (trim_and_skip_empty) {
            page = trim_white(page);
            if (page.empty()) continue;
        }
        if (any) out += joiner;
        out += page;
        any = true;
    }
    return out;
}

std::size_t char_count(std::string_view text) {
    std::size_t count = 0;
    for (char c : text)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
    return count;
}

}  // namespace

core::Result<LlmAccess> LlmAccess::from_json(const core::Json& json) { return core::read_record<LlmAccess>(json); }

// ---- the tree as JSON --------------------------------------------------------------------------

core::Json to_json(const PageIndexTree& tree) {
    core::Json nodes = core::Json::array();
    for (const auto& node : tree.nodes)
        nodes.push_back(core::Json{{"id", node.id},
                                   {"title", node.title},
                                   {"level", node.level},
                                   {"page_start", node.page_start},
                                   {"page_end", node.page_end},
                                   {"summary", optional_text(node.summary)}});
    return core::Json{{"pdf_path", tree.pdf_path},
                      {"page_count", tree.page_count},
                      {"structure_source", tree.structure_source},
                      {"built_at", tree.built_at},
                      {"summary_model", optional_text(tree.summary_model)},
                      {"nodes", std::move(nodes)}};
}

core::Result<PageIndexTree> tree_from_json(const core::Json& json) {
    const auto bad = [] { return core::fail("not a page index"); };
    if (!json.is_object()) return bad();
    const auto text = [&](const core::Json& object, const char* key, std::string& out) {
        const auto it = object.find(key);
        if (it == object.end() || !it->is_string()) return false;
        out = it->get<std::string>();
        return true;
    };
    const auto unsigned_number = [&](const core::Json& object, const char* key, std::uint64_t& out) {
        const auto it = object.find(key);
        if (it == object.end() || !it->is_number_unsigned()) return false;
        out = it->get<std::uint64_t>();
        return true;
    };
    const auto optional = [&](const core::Json& object, const char* key, std::optional<std::string>& out) {
        const auto it = object.find(key);
        if (it == object.end() || it->is_null()) return true;
        if (!it->is_string()) return false;
        out = it->get<std::string>();
        return true;
    };
    PageIndexTree tree;
    if (!text(json, "pdf_path", tree.pdf_path) || !unsigned_number(json, "page_count", tree.page_count) ||
        !text(json, "structure_source", tree.structure_source) || !optional(json, "summary_model", tree.summary_model))
        return bad();
    const auto built = json.find("built_at");
    if (built == json.end() || !built->is_number_integer()) return bad();
    if (built->is_number_unsigned() && built->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return bad();
    tree.built_at = built->get<std::int64_t>();
    const auto nodes = json.find("nodes");
    if (nodes == json.end() || !nodes->is_array()) return bad();
    for (const auto& item : *nodes) {
        if (!item.is_object()) return bad();
        PageIndexNode node;
        if (!text(item, "id", node.id) || !text(item, "title", node.title) || !unsigned_number(item, "level", node.level) ||
            !unsigned_number(item, "page_start", node.page_start) || !unsigned_number(item, "page_end", node.page_end) ||
            !optional(item, "summary", node.summary))
            return bad();
        tree.nodes.push_back(std::move(node));
    }
    return tree;
}

fs::path page_index_cache_file(const fs::path& data_dir, std::string_view pdf_path) {
    std::string bytes(pdf_path);
    bytes += '\xff';
    return data_dir / "pageindex" / (vecbase::hex16(vecbase::siphash13(bytes)) + ".json");
}

std::optional<PageIndexTree> load_cached_page_index(const fs::path& data_dir, std::string_view pdf_path) {
    auto text = core::read_text_file(page_index_cache_file(data_dir, pdf_path));
    if (!text) return std::nullopt;
    auto json = core::parse_json(*text);
    if (!json) return std::nullopt;
    auto tree = tree_from_json(*json);
    if (!tree) return std::nullopt;
    return std::move(*tree);
}

// ---- structure ---------------------------------------------------------------------------------

bool is_heading(std::string_view line) {
    const auto words = split_words(line);
    if (words.empty() || words.size() > 14 || line.size() > 90) return false;
    if (line.ends_with('.') || line.ends_with(',') || line.ends_with(';')) return false;

    const std::string lower = core::unicode_lowercase(line);
    for (std::string_view prefix : {"chapter ", "unit ", "lesson ", "section ", "part ", "module ", "appendix"})
        if (std::string_view(lower).starts_with(prefix)) return true;

    if (line.front() >= '0' && line.front() <= '9') {
        std::size_t run = 0;
        while (run < line.size() && ((line[run] >= '0' && line[run] <= '9') || line[run] == '.')) ++run;
        if (run <= 8) {
            const UChar32 next = first_code_point(trim_white(line.substr(run)));
            if (next >= 0 && u_hasBinaryProperty(next, UCHAR_UPPERCASE)) return true;
        }
    }

    if (words.size() >= 2) {
        std::size_t letters = 0;
        bool all_upper = true;
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(line.data());
        const auto length = static_cast<std::int32_t>(line.size());
        std::int32_t at = 0;
        while (at < length) {
            UChar32 c = 0;
            U8_NEXT(bytes, at, length, c);
            if (c < 0 || !u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) continue;
            ++letters;
            if (!u_hasBinaryProperty(c, UCHAR_UPPERCASE)) all_upper = false;
        }
        if (letters >= 6 && all_upper) return true;
    }
    return false;
}

std::vector<PageIndexNode> build_index_nodes(const std::vector<OutlineItem>& entries, std::uint64_t page_count) {
    std::vector<PageIndexNode> nodes;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        PageIndexNode node;
        node.title = entries[i].title;
        node.level = entries[i].level;
        node.page_start = entries[i].page;
        node.page_end = page_count;
        for (std::size_t j = i + 1; j < entries.size(); ++j) {
            if (entries[j].level <= entries[i].level) {
                node.page_end = std::max(entries[j].page == 0 ? 0 : entries[j].page - 1, entries[i].page);
                break;
            }
        }
        nodes.push_back(std::move(node));
    }
    return nodes;
}

std::pair<std::string, std::vector<PageIndexNode>> section_structure(const std::vector<std::string>& pages,
                                                                     const std::vector<OutlineItem>& outline) {
    const std::uint64_t page_count = pages.size();
    std::string source;
    std::vector<PageIndexNode> nodes;

    std::vector<OutlineItem> usable;
    for (const auto& entry : outline) {
        const std::string_view title = trim_white(entry.title);
        if (entry.page < 1 || entry.page > page_count || title.empty()) continue;
        usable.push_back(OutlineItem{std::string(title), entry.level, entry.page});
    }
    if (usable.size() >= 2) {
        std::stable_sort(usable.begin(), usable.end(), [](const auto& a, const auto& b) { return a.page < b.page; });
        std::vector<OutlineItem> distinct;
        for (auto& entry : usable) {
            if (!distinct.empty() && distinct.back().title == entry.title && distinct.back().page == entry.page) continue;
            distinct.push_back(std::move(entry));
        }
        nodes = build_index_nodes(distinct, page_count);
        if (!nodes.empty()) source = "outline";
    }

    if (nodes.empty()) {
        std::vector<OutlineItem> headings;
        for (std::uint64_t page = 0; page < page_count; ++page) {
            std::string_view rest = pages[page];
            std::size_t looked = 0;
            while (!rest.empty() && looked < kHeadingLines) {
                const std::size_t cut = rest.find('\n');
                std::string_view line = rest.substr(0, cut);
                rest = cut == std::string_view::npos ? std::string_view{} : rest.substr(cut + 1);
                if (line.ends_with('\r')) line.remove_suffix(1);
                line = trim_white(line);
                if (line.empty()) continue;
                ++looked;
                if (is_heading(line)) {
                    headings.push_back(OutlineItem{std::string(line), 1, page + 1});
                    break;
                }
            }
        }
        if (headings.size() >= 2) {
            nodes = build_index_nodes(headings, page_count);
            if (!nodes.empty()) source = "headings";
        }
    }

    if (nodes.empty()) {
        for (std::uint64_t start = 1; start <= page_count; start += kWindowPages) {
            const std::uint64_t end = std::min(start + kWindowPages - 1, page_count);
            PageIndexNode node;
            node.title = "Pages " + std::to_string(start) + "\u2013" + std::to_string(end);
            node.page_start = start;
            node.page_end = end;
            nodes.push_back(std::move(node));
        }
        source = "windows";
    }
    for (std::size_t i = 0; i < nodes.size(); ++i) nodes[i].id = "n" + std::to_string(i + 1);
    return {source, std::move(nodes)};
}

std::vector<std::pair<std::size_t, std::string>> section_summary_prompts(const std::vector<PageIndexNode>& nodes,
                                                                         const std::vector<std::string>& pages) {
    std::vector<std::pair<std::size_t, std::string>> prompts;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        if (nodes[i].summary) continue;
        const std::string joined = slice_pages(pages, nodes[i], "\n", false);
        const auto words = split_words(joined);
        std::string kept;
        for (std::size_t w = 0; w < words.size() && w < kSummaryWords; ++w) {
            if (w > 0) kept += ' ';
            kept += words[w];
        }
        prompts.emplace_back(i, "Section title: " + nodes[i].title + "\n\n" + kept);
    }
    return prompts;
}

core::Result<std::vector<std::string>> extract_page_texts(const std::string& pdf_path) {
    auto table = codecs::codec_table();
    if (!table) return core::fail("Failed to read PDF: " + table.error());
    auto pages = (*table)->pdf_page_texts(pdf_path);
    if (!pages) return core::fail("Failed to read PDF: " + pages.error());
    return pages;
}

// ---- the language model ------------------------------------------------------------------------

LlmSettings LlmSettings::from_environment() {
    LlmSettings settings;
    settings.default_base_url = core::settings::address("DOZEZAVIV_PAGEINDEX_LLM_URL", settings.default_base_url);
    settings.timeout = core::settings::duration("DOZEZAVIV_PAGEINDEX_LLM_TIMEOUT_MS", settings.timeout,
                                                std::chrono::milliseconds(1), std::chrono::milliseconds(3600000));
    settings.referer = core::settings::address("DOZEZAVIV_PAGEINDEX_REFERER", settings.referer);
    return settings;
}

core::Result<std::string> llm_complete(const LlmAccess& access, std::string_view system, std::string_view user,
                                       std::uint32_t max_tokens) {
    const LlmSettings settings = LlmSettings::from_environment();
    std::string base = access.base_url.value_or(settings.default_base_url);
    while (base.ends_with('/')) base.pop_back();
    net::Request request;
    request.method = net::Method::post;
    request.url = base + "/chat/completions";
    request.headers = {{"Authorization", "Bearer " + access.api_key},
                       {"HTTP-Referer", settings.referer},
                       {"X-Title", "Duzive PageIndex"},
                       {"Content-Type", "application/json"}};
    request.body = core::Json{{"model", access.model},
                              {"temperature", 0},
                              {"max_tokens", max_tokens},
                              {"messages", core::Json::array({core::Json{{"role", "system"}, {"content", system}},
                                                              core::Json{{"role", "user"}, {"content", user}}})}}
                       .dump();
    request.timeouts.total = settings.timeout;
    auto response = net::send(request);
    if (!response) {
        const net::Failure& failure = response.error();
        const std::string cause = core::cut_secret(failure.cause, access.api_key);
        if (failure.kind == net::FailureKind::body) return core::fail(cause);
        return core::fail("LLM request failed: " + cause);
    }
    const std::string body = net::body_text(*response);
    if (!response->success()) {
        std::string status = std::to_string(response->status());
        if (const auto reason = net::standard_reason(response->status())) status += " " + std::string(*reason);
        return core::fail("LLM refused (" + status + "): " + cut_to_chars(core::cut_secret(body, access.api_key), 200));
    }
    auto parsed = core::parse_json(body);
    if (!parsed) return core::fail("LLM reply unparseable: " + parsed.error());
    const core::Json* content = nullptr;
    if (parsed->is_object()) {
        const auto choices = parsed->find("choices");
        if (choices != parsed->end() && choices->is_array() && !choices->empty() && choices->front().is_object()) {
            const auto message = choices->front().find("message");
            if (message != choices->front().end() && message->is_object()) {
                const auto found = message->find("content");
                if (found != message->end()) content = &*found;
            }
        }
    }
    if (content == nullptr || !content->is_string()) return core::fail("LLM reply had no content");
    return content->get<std::string>();
}

// ---- build -------------------------------------------------------------------------------------

core::Result<PageIndexTree> build_page_index(platform::AppHandle app, const fs::path& data_dir,
                                             const std::string& pdf_path, const std::optional<LlmAccess>& access,
                                             bool summarize) {
    std::error_code error;
    if (!fs::exists(pdf_path, error)) return core::fail("PDF not found: " + pdf_path);
    auto pages = extract_page_texts(pdf_path);
    if (!pages) return core::fail(pages.error());
    if (pages->empty()) return core::fail("PDF has no pages");

    std::vector<OutlineItem> outline;
    if (auto table = codecs::codec_table()) {
        if (auto entries = (*table)->pdf_outline(pdf_path)) {
            for (const auto& entry : *entries) outline.push_back(OutlineItem{entry.title, entry.level, entry.page});
        }
    }
    PageIndexTree tree;
    tree.pdf_path = pdf_path;
    tree.page_count = pages->size();
    std::tie(tree.structure_source, tree.nodes) = section_structure(*pages, outline);

    if (auto stored = load_cached_page_index(data_dir, pdf_path); stored && stored->page_count == tree.page_count) {
        for (auto& node : tree.nodes) {
            const auto same = std::find_if(stored->nodes.begin(), stored->nodes.end(), [&](const PageIndexNode& old) {
                return old.title == node.title && old.page_start == node.page_start && old.page_end == node.page_end;
            });
            if (same != stored->nodes.end()) node.summary = same->summary;
        }
    }
    if (access && summarize) {
        const auto jobs = section_summary_prompts(tree.nodes, *pages);
        std::vector<std::optional<std::string>> replies(jobs.size());
        std::atomic<std::size_t> next{0};
        const std::size_t workers = std::min<std::size_t>(LlmSettings::from_environment().concurrency, jobs.size());
        std::vector<core::Task<void>> running;
        for (std::size_t w = 0; w < workers; ++w) {
            running.push_back(app.runtime().spawn_blocking([&] {
                for (std::size_t i = next++; i < jobs.size(); i = next++) {
                    auto reply = llm_complete(*access, kSummarySystem, jobs[i].second, kSummaryTokens);
                    if (reply) replies[i] = std::string(trim_white(*reply));
                }
            }));
        }
        for (auto& task : running) task.wait();
        bool any = false;
        for (std::size_t i = 0; i < jobs.size(); ++i) {
            if (!replies[i]) continue;
            tree.nodes[jobs[i].first].summary = std::move(replies[i]);
            any = true;
        }
        if (any) tree.summary_model = access->model;
    }
    tree.built_at = now_ms();

    const fs::path file = page_index_cache_file(data_dir, pdf_path);
    if (auto made = core::create_private_directories(file.parent_path()); !made)
        return core::fail("Failed to create pageindex dir: " + made.error());
    if (auto written = core::write_file_atomic(file, to_json(tree).dump()); !written)
        return core::fail("Failed to write pageindex: " + written.error());
    return tree;
}

core::Result<core::Json> pageindex_build(const std::string& pdf_path, const std::optional<LlmAccess>& access,
                                         std::optional<bool> summarize, platform::AppHandle app,
                                         const platform::DataFolder& data) {
    auto tree = build_page_index(app, data.path, pdf_path, access, summarize.value_or(false));
    if (!tree) return core::fail(tree.error());
    return to_json(*tree);
}

core::Json pageindex_tree(const std::string& pdf_path, platform::AppHandle app) {
    auto data = platform::data_folder(app);
    if (!data) return nullptr;
    auto tree = load_cached_page_index(data->path, pdf_path);
    if (!tree) return nullptr;
    return to_json(*tree);
}

core::Json pageindex_status(const std::string& pdf_path, platform::AppHandle app) {
    std::optional<PageIndexTree> tree;
    if (auto data = platform::data_folder(app)) tree = load_cached_page_index(data->path, pdf_path);
    if (!tree)
        return core::Json{{"exists", false}, {"page_count", 0}, {"node_count", 0}, {"has_summaries", false},
                          {"structure_source", nullptr}};
    const bool summaries = std::any_of(tree->nodes.begin(), tree->nodes.end(), [](const auto& n) { return n.summary.has_value(); });
    return core::Json{{"exists", true},
                      {"page_count", tree->page_count},
                      {"node_count", tree->nodes.size()},
                      {"has_summaries", summaries},
                      {"structure_source", tree->structure_source}};
}

// ---- retrieval ---------------------------------------------------------------------------------

core::Result<core::Json> pageindex_retrieve(const std::string& pdf_path, const std::string& query,
                                            const LlmAccess& access, std::optional<std::uint64_t> max_chars,
                                            std::optional<std::uint64_t> max_nodes, platform::AppHandle app,
                                            const platform::DataFolder& data) {
    const std::uint64_t most = std::max<std::uint64_t>(1, max_nodes.value_or(4));
    const std::uint64_t budget = max_chars.value_or(12000);
    std::optional<PageIndexTree> tree = load_cached_page_index(data.path, pdf_path);
    if (!tree) {
        auto built = build_page_index(app, data.path, pdf_path, access, false);
        if (!built) return core::fail(built.error());
        tree = std::move(*built);
    }
    if (tree->nodes.empty()) return core::fail("document has no index nodes");

    std::string listing;
    for (std::size_t i = 0; i < tree->nodes.size(); ++i) {
        const auto& node = tree->nodes[i];
        if (i > 0) listing += '\n';
        for (std::uint64_t l = 1; l < node.level; ++l) listing += "  ";
        listing += "[" + node.id + "] (p." + std::to_string(node.page_start) + "-" + std::to_string(node.page_end) +
                   ") " + node.title;
        if (node.summary) listing += " \u2014 " + *node.summary;
    }
    const std::string user = "N = " + std::to_string(most) + "\n\nDOCUMENT TREE:\n" + listing + "\n\nQUESTION:\n" +
                             std::string(trim_white(query));
    auto reply = llm_complete(access, kRetrievalSystem, user, kRetrievalTokens);
    if (!reply) return core::fail(reply.error());

    const auto not_json = [&] { return core::fail("retrieval reply was not JSON: " + cut_to_chars(*reply, 160)); };
    const std::size_t open = reply->find('{');
    const std::size_t close = reply->rfind('}');
    if (open == std::string::npos || close == std::string::npos || close <= open) return not_json();
    auto parsed = core::parse_json(std::string_view(*reply).substr(open, close - open + 1));
    if (!parsed) return not_json();
    std::vector<std::string> ids;
    std::string reasoning;
    if (parsed->is_object()) {
        if (const auto found = parsed->find("node_ids"); found != parsed->end() && found->is_array())
            for (const auto& id : *found)
                if (id.is_string()) ids.push_back(id.get<std::string>());
        if (const auto found = parsed->find("reasoning"); found != parsed->end() && found->is_string())
            reasoning = found->get<std::string>();
    }
    std::vector<const PageIndexNode*> chosen;
    for (std::size_t i = 0; i < ids.size() && i < most; ++i) {
        const auto node = std::find_if(tree->nodes.begin(), tree->nodes.end(), [&](const auto& n) { return n.id == ids[i]; });
        if (node != tree->nodes.end()) chosen.push_back(&*node);
    }
    core::Json selections = core::Json::array();
    if (chosen.empty())
        return core::Json{{"context", ""}, {"selections", std::move(selections)}, {"reasoning", reasoning}, {"chars", 0}};

    auto pages = extract_page_texts(pdf_path);
    if (!pages) return core::fail(pages.error());
    const std::uint64_t per_section = std::max<std::uint64_t>(800, budget / chosen.size());
    std::string context;
    for (const PageIndexNode* node : chosen) {
        std::string body = slice_pages(*pages, *node, "\n\n", true);
        if (char_count(body) > per_section) body = cut_to_chars(body, per_section) + "\n\u2026[section continues]";
        context += "### " + node->title + " (pages " + std::to_string(node->page_start) + "-" +
                   std::to_string(node->page_end) + ")\n" + body + "\n\n";
        selections.push_back(core::Json{{"id", node->id},
                                        {"title", node->title},
                                        {"page_start", node->page_start},
                                        {"page_end", node->page_end}});
    }
    const std::size_t chars = char_count(context);
    return core::Json{{"context", std::move(context)},
                      {"selections", std::move(selections)},
                      {"reasoning", reasoning},
                      {"chars", chars}};
}

}  // namespace handlers::pageindex
