// The text work of the web search: a parsed HTML page and the few selectors it is asked (a type,
// "title", or a class, ".content"), the main text of a page, and the condensing rules (clean text,
// key sentences, summary, snippet) with their byte and character budgets. Byte cuts always end on
// a character boundary. Log lines go to standard output.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace handlers::web_search {

// An HTML document parsed by the HTML5 rules (gumbo).
class HtmlDocument {
public:
    explicit HtmlDocument(std::string_view html);
    ~HtmlDocument();
    HtmlDocument(const HtmlDocument&) = delete;
    HtmlDocument& operator=(const HtmlDocument&) = delete;

    // For each of the first `max_elements` elements matching `selector` in document order ("p",
    // "title", ".content"): their first `max_pieces` descendant text pieces. A list one longer
    // than `max_elements` means a further match exists (its pieces are left empty).
    std::vector<std::vector<std::string>> texts(std::string_view selector, std::size_t max_elements,
                                                std::size_t max_pieces) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The first `bytes` bytes of UTF-8 text, cut back to a character boundary.
std::string_view cut_bytes(std::string_view text, std::size_t bytes);

// Pieces joined with single spaces.
std::string join(const std::vector<std::string>& pieces);

// White space collapsed: trimmed at both ends, line feeds, carriage returns and tabs made spaces,
// runs of Unicode white space made one space.
std::string clean_text(std::string_view text);

// The page's main text by the selector cascade and the paragraph fallback (never fails).
std::string extract_main_text(const HtmlDocument& document);

// The title of a page fetched from `link`.
std::string page_title(const HtmlDocument& document, std::string_view link);

struct Condensed {
    std::vector<std::string> key_points;
    std::string summary;
    std::string snippet;
};

// Key points, summary and snippet of the cleaned main text `text` for `query`.
Condensed condense(std::string_view text, std::string_view query);

// The score of one sentence for the query words (lower case): 2 per word it holds, 1 for any of
// the common words, 0.1 per upper-case character, as a 32-bit float.
float sentence_score(std::string_view sentence, const std::vector<std::string>& query_words);

}  // namespace handlers::web_search
