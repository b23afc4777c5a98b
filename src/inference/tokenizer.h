// The tokenizer of BERT-style sentence models, read from the model's tokenizer.json: the BERT
// normaliser (clean text, spaces around CJK ideographs, lower case, accents stripped), the BERT
// pre-tokenizer (white space and punctuation), WordPiece ("##" continuations, "[UNK]" for a word
// it cannot split or one over the word length limit), "[CLS]" ... "[SEP]" around each text, cut to
// a maximum length that keeps "[SEP]", and a batch padded to its longest row. Unicode rules come
// from ICU. A component of another kind is refused rather than approximated.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace inference {

inline constexpr std::size_t kMaxSequenceLength = 512;

// Token ids, attention mask and token type ids of a batch, row-major [rows, columns]; rows shorter
// than the longest are padded with the pad id, mask 0 and type 0.
struct TokenBatch {
    std::size_t rows = 0;
    std::size_t columns = 0;
    std::vector<std::int64_t> ids;
    std::vector<std::int64_t> attention_mask;
    std::vector<std::int64_t> type_ids;
};

class Tokenizer {
public:
    // Reads a tokenizer.json text. Failures: "Invalid tokenizer: " + the reason, among them
    // "Unsupported tokenizer <component> type: <type>".
    static core::Result<Tokenizer> from_json(std::string_view text);
    static core::Result<Tokenizer> from_file(const std::filesystem::path& path);

    Tokenizer(Tokenizer&&) noexcept;
    Tokenizer& operator=(Tokenizer&&) noexcept;
    ~Tokenizer();

    // The WordPiece tokens of one text, without "[CLS]" and "[SEP]" and without any cut.
    std::vector<std::string> tokens(std::string_view text) const;
    // Every text as "[CLS]" tokens "[SEP]", each cut to `max_length` ids ("[SEP]" kept last), the
    // batch padded to its longest row.
    TokenBatch encode(const std::vector<std::string>& texts, std::size_t max_length = kMaxSequenceLength) const;

private:
    struct Impl;
    explicit Tokenizer(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace inference
