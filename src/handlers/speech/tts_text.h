// Text-to-speech text rules, all pure: the languages the model speaks, the normalisation of a
// chunk into the form the model was trained on (wrapped in language tags), its token ids and
// masks, the cutting of a long text into chunks by UTF-8 byte length, and the 16-bit PCM WAV file
// the joined samples are written as.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace handlers::speech {

// Empty or only Unicode white space.
bool is_blank_text(std::string_view text);

// One of the 32 two-letter codes the model speaks, compared exactly ("EN" is not "en").
bool is_supported_tts_language(std::string_view code);

// NFKD, emoji removed, punctuation and spacing normalised, white space collapsed, a full stop
// added unless the text is empty or ends in a closing mark, then "<lang>" + text + "</lang>".
// Error: "Invalid language: <language>. Available: [\"en\", \"ko\", ...]".
core::Result<std::string> prepare_tts_text(std::string_view text, std::string_view language);

struct EncodedText {
    std::vector<std::int64_t> ids;  // [1, L]: the indexer's id of each code point, -1 beyond it
    std::vector<float> mask;  // [1, 1, L]: all 1.0
};
EncodedText encode_tts_text(std::string_view prepared, std::span<const std::int64_t> indexer);

// Zeros of shape [n, 1, max_length], row i 1.0 on its first min(lengths[i], max_length) places.
std::vector<float> build_length_mask(std::span<const std::uint64_t> lengths, std::uint64_t max_length);

// The chunk limit in bytes: 120 for "ko" and "ja", 300 otherwise.
std::size_t tts_chunk_limit(std::string_view language);

// Paragraphs (split at a blank line) whole when they fit, else sentences joined up to the limit,
// a long sentence by its comma parts, a long part by its words; a word longer than the limit
// stays whole. Never empty: a blank text is one empty chunk.
std::vector<std::string> split_text_into_chunks(std::string_view text, std::size_t limit);

// Sentences ending in ".", "!" or "?" followed by white space (kept on the sentence), except where
// the text up to the mark ends in a known abbreviation such as "Dr.".
std::vector<std::string> split_paragraph_sentences(std::string_view paragraph);

// Mono 16-bit PCM WAV: each sample clamped to [-1, 1], scaled by 32767 and truncated.
std::string encode_wav_pcm16(std::span<const float> samples, std::uint32_t sample_rate);

}  // namespace handlers::speech
