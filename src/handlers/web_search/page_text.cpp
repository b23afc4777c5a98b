// Parsed pages, main text and condensing (see page_text.h).
#include "handlers/web_search/page_text.h"

#include <algorithm>
#include <array>
#include <set>

#include <gumbo.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "core/logging.h"
#include "core/text.h"
#include "core/unicode_case.h"

namespace handlers::web_search {
namespace {

// Code points of UTF-8 text with the byte range of each.
template <class Fn>
void each_code_point(std::string_view text, Fn&& fn) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    int32_t at = 0;
    while (at < length) {
        const int32_t start = at;
        UChar32 c = 0;
        U8_NEXT(bytes, at, length, c);
        fn(c, static_cast<size_t>(start), static_cast<size_t>(at));
    }
}

bool is_white(UChar32 c) { return c >= 0 && u_isUWhiteSpace(c) != 0; }

// Without Unicode white space at either end.
std::string_view trim(std::string_view text) {
    size_t first = text.size();
    size_t last = 0;
    each_code_point(text, [&](UChar32 c, size_t start, size_t end) {
        if (is_white(c)) return;
        first = std::min(first, start);
        last = end;
    });
    return first >= last ? std::string_view{} : text.substr(first, last - first);
}

// The first `count` characters.
std::string first_chars(std::string_view text, size_t count) { return std::string(core::first_characters(text, count)); }

std::string element_name(const GumboElement& element) {
    if (element.tag != GUMBO_TAG_UNKNOWN) return gumbo_normalized_tagname(element.tag);
    GumboStringPiece original = element.original_tag;
    gumbo_tag_from_original_text(&original);
    return core::ascii_lower(std::string_view(original.data, original.length));
}

bool has_class(const GumboElement& element, std::string_view name) {
    const GumboAttribute* attribute = gumbo_get_attribute(&element.attributes, "class");
    if (attribute == nullptr) return false;
    std::string_view value = attribute->value;
    while (!value.empty()) {
        const size_t start = value.find_first_not_of(" \t\n\f\r");
        if (start == std::string_view::npos) break;
        value.remove_prefix(start);
        const size_t end = std::min(value.find_first_of(" \t\n\f\r"), value.size());
        if (value.substr(0, end) == name) return true;
        value.remove_prefix(end);
    }
    return false;
}

bool matches(const GumboNode& node, std::string_view selector) {
    if (node.type != GUMBO_NODE_ELEMENT) return false;
    if (selector.starts_with('.')) return has_class(node.v.element, selector.substr(1));
    return element_name(node.v.element) == selector;
}

// The first `max` descendant text pieces of `node`, in document order.
void collect_text(const GumboNode& node, size_t max, std::vector<std::string>& out) {
    std::vector<const GumboNode*> stack{&node};
    while (!stack.empty() && out.size() < max) {
        const GumboNode* at = stack.back();
        stack.pop_back();
        if (at->type == GUMBO_NODE_TEXT || at->type == GUMBO_NODE_WHITESPACE || at->type == GUMBO_NODE_CDATA) {
            out.emplace_back(at->v.text.text);
            continue;
        }
        const GumboVector* children = nullptr;
        if (at->type == GUMBO_NODE_ELEMENT || at->type == GUMBO_NODE_TEMPLATE) children = &at->v.element.children;
        if (at->type == GUMBO_NODE_DOCUMENT) children = &at->v.document.children;
        if (children == nullptr) continue;
        for (unsigned i = children->length; i > 0; --i) stack.push_back(static_cast<const GumboNode*>(children->data[i - 1]));
    }
}

}  // namespace

struct HtmlDocument::Impl {
    GumboOutput* output = nullptr;
};

HtmlDocument::HtmlDocument(std::string_view html) : impl_(std::make_unique<Impl>()) {
    impl_->output = gumbo_parse_with_options(&kGumboDefaultOptions, html.data(), html.size());
}

HtmlDocument::~HtmlDocument() {
    if (impl_->output != nullptr) gumbo_destroy_output(&kGumboDefaultOptions, impl_->output);
}

std::vector<std::vector<std::string>> HtmlDocument::texts(std::string_view selector, size_t max_elements,
                                                          size_t max_pieces) const {
    std::vector<std::vector<std::string>> found;
    if (impl_->output == nullptr) return found;
    std::vector<const GumboNode*> stack{impl_->output->document};
    while (!stack.empty()) {
        const GumboNode* node = stack.back();
        stack.pop_back();
        if (matches(*node, selector)) {
            if (found.size() == max_elements) {
                found.emplace_back();  // a further match exists
                break;
            }
            std::vector<std::string> pieces;
            collect_text(*node, max_pieces, pieces);
            found.push_back(std::move(pieces));
        }
        const GumboVector* children = nullptr;
        if (node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE) children = &node->v.element.children;
        if (node->type == GUMBO_NODE_DOCUMENT) children = &node->v.document.children;
        if (children == nullptr) continue;
        for (unsigned i = children->length; i > 0; --i) stack.push_back(static_cast<const GumboNode*>(children->data[i - 1]));
    }
    return found;
}

std::string_view cut_bytes(std::string_view text, size_t bytes) {
    if (text.size() <= bytes) return text;
    size_t end = bytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

std::string join(const std::vector<std::string>& pieces) {
    std::string out;
    for (size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0) out += ' ';
        out += pieces[i];
    }
    return out;
}

std::string clean_text(std::string_view text) {
    std::string spaced(trim(text));
    std::ranges::replace_if(spaced, [](char c) { return c == '\n' || c == '\r' || c == '\t'; }, ' ');
    std::string out;
    size_t word_start = std::string::npos;
    auto flush = [&](size_t end) {
        if (word_start == std::string::npos) return;
        if (!out.empty()) out += ' ';
        out.append(spaced, word_start, end - word_start);
        word_start = std::string::npos;
    };
    each_code_point(spaced, [&](UChar32 c, size_t start, size_t) {
        if (is_white(c)) {
            flush(start);
        } else if (word_start == std::string::npos) {
            word_start = start;
        }
    });
    flush(spaced.size());
    return out;
}

std::string extract_main_text(const HtmlDocument& document) {
    core::print_line("🔍 Extracting content with safety limits...");
    constexpr std::array<std::string_view, 8> kSelectors{"article", ".content", ".main-content", ".post-content",
                                                         ".entry-content", "main", ".article-body", ".story-body"};
    for (const std::string_view selector : kSelectors) {
        const std::vector<std::vector<std::string>> elements = document.texts(selector, 10, 100);
        for (size_t i = 0; i < elements.size(); ++i) {
            if (i == 10) {
                core::print_line("⚠️ Too many elements for selector " + std::string(selector) + ", breaking");
                break;
            }
            const std::string text = join(elements[i]);
            if (text.size() > 200 && text.size() < 10'000) {
                core::print_line("✅ Found content using " + std::string(selector) + ": " + std::to_string(text.size()) +
                                 " chars");
                return first_chars(text, 5'000);
            }
        }
    }

    const std::vector<std::vector<std::string>> paragraphs = document.texts("p", 50, 20);
    std::vector<std::string> kept;
    size_t joined_length = 0;
    for (size_t i = 0; i < paragraphs.size(); ++i) {
        if (i == 50) {
            core::print_line("⚠️ Too many paragraphs, breaking at 50");
            break;
        }
        std::string text = join(paragraphs[i]);
        if (text.size() > 20 && text.size() < 500) {
            joined_length += (kept.empty() ? 0 : 1) + text.size();
            kept.push_back(std::move(text));
        }
        if (joined_length > 3'000) break;
    }
    if (!kept.empty()) {
        const std::string joined = join(kept);
        core::print_line("✅ Found content from " + std::to_string(kept.size()) + " paragraphs: " +
                         std::to_string(joined.size()) + " chars");
        return first_chars(joined, 5'000);
    }
    core::print_line("❌ Could not extract content safely");
    return "Content could not be extracted safely";
}

std::string page_title(const HtmlDocument& document, std::string_view link) {
    const std::vector<std::vector<std::string>> titles = document.texts("title", 1, SIZE_MAX);
    if (!titles.empty()) {
        const std::string joined = join(titles.front());
        if (joined.size() > 5) return clean_text(joined);
    }
    // The third piece of the link split at "/": the host of an absolute link.
    size_t at = 0;
    for (int piece = 0; piece < 2; ++piece) {
        const size_t slash = link.find('/', at);
        if (slash == std::string_view::npos) return "Web Page";
        at = slash + 1;
    }
    return std::string(link.substr(at, link.find('/', at) - at));
}

float sentence_score(std::string_view sentence, const std::vector<std::string>& query_words) {
    float score = 0.0F;
    const std::string lower = core::unicode_lowercase(sentence);
    for (const std::string& word : query_words) {
        if (lower.find(word) != std::string::npos) score += 2.0F;
    }
    constexpr std::array<std::string_view, 5> kCommon{"include", "feature", "are", "will", "has"};
    if (std::ranges::any_of(kCommon, [&](std::string_view word) { return lower.find(word) != std::string::npos; })) {
        score += 1.0F;
    }
    each_code_point(sentence, [&](UChar32 c, size_t, size_t) {
        if (c >= 0 && u_isUUppercase(c) != 0) score += 0.1F;
    });
    return score;
}

Condensed condense(std::string_view text, std::string_view query) {
    Condensed out;
    if (text.size() < 601) {
        out.key_points = {std::string(text)};
        out.summary = std::string(text);
    } else {
        std::vector<std::string> words;
        {
            std::set<std::string> seen;
            const std::string lower = core::unicode_lowercase(query);
            std::string cleaned = clean_text(lower);
            size_t at = 0;
            while (at < cleaned.size()) {
                const size_t space = std::min(cleaned.find(' ', at), cleaned.size());
                std::string word = cleaned.substr(at, space - at);
                if (!word.empty() && seen.insert(word).second) words.push_back(std::move(word));
                at = space + 1;
            }
        }
        std::string_view scored = text;
        if (text.size() > 10'000) {
            core::print_line("⚠️ Content too large (" + std::to_string(text.size()) + "), truncating to 10k chars");
            scored = cut_bytes(text, 10'000);
        }
        struct Sentence {
            std::string text;
            float score = 0;
        };
        std::vector<Sentence> sentences;
        size_t start = 0;
        while (start <= scored.size() && sentences.size() < 100) {
            const size_t mark = std::min(scored.find_first_of(".!?", start), scored.size());
            const std::string_view piece = trim(scored.substr(start, mark - start));
            if (piece.size() > 30 && piece.size() < 300) sentences.push_back({std::string(piece), 0});
            start = mark + 1;
        }
        for (Sentence& sentence : sentences) sentence.score = sentence_score(sentence.text, words);
        std::vector<Sentence> ranked = sentences;
        std::ranges::stable_sort(ranked, [](const Sentence& a, const Sentence& b) { return a.score > b.score; });
        for (size_t i = 0; i < std::min<size_t>(5, ranked.size()); ++i) {
            if (ranked[i].score > 0.5F) out.key_points.push_back(ranked[i].text);
        }
        if (out.key_points.empty()) {
            for (size_t i = 0; i < std::min<size_t>(3, sentences.size()); ++i) out.key_points.push_back(sentences[i].text);
        }
        if (!out.key_points.empty()) {
            const std::string joined = join(out.key_points);
            out.summary = joined.size() < 501 ? joined : std::string(cut_bytes(joined, 497)) + "...";
        } else if (text.size() < 501) {
            out.summary = std::string(text);
        } else {
            const std::string_view head = cut_bytes(text, 500);
            const size_t dot = head.rfind('.');
            out.summary = dot != std::string_view::npos && dot >= 251 ? std::string(head.substr(0, dot + 1))
                                                                       : std::string(cut_bytes(text, 497)) + "...";
        }
    }
    out.snippet = out.summary.size() <= 200 ? out.summary : std::string(cut_bytes(out.summary, 197)) + "...";
    return out;
}

}  // namespace handlers::web_search
