/*
 * Cuts text into chunks, normalises and tags a chunk, maps it to ids, and writes samples as a WAV
 * file. The scanning helpers decode UTF-8 into code points that carry their byte ranges, so
 * characters are judged by code point while slicing and limits work in bytes. Many helpers return
 * views into their argument, which must outlive them. The only shared data are constant tables, so
 * calls do not affect each other.
 */
#include "handlers/speech/tts_text.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <optional>

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace handlers::speech {
namespace {

// The array size must match the list: a larger one would add empty entries and make "" a supported
// code.
constexpr std::array<std::string_view, 32> kLanguages = {
    "en", "ko", "ja", "ar", "bg", "cs", "da", "de", "el", "es", "et", "fi", "fr", "hi", "hr", "hu",
    "id", "it", "lt", "lv", "nl", "pl", "pt", "ro", "ru", "sk", "sl", "sv", "tr", "uk", "vi", "na"};

// Compared as case-sensitive endings of the text up to a mark. An empty entry would match
// everything and stop all sentence splitting.
constexpr std::array<std::string_view, 21> kAbbreviations = {
    "Dr.",  "Mr.",  "Mrs.",  "Ms.",  "Prof.", "Sr.",  "Jr.", "St.",  "Ave.", "Rd.", "Blvd.",
    "Dept.", "Inc.", "Ltd.", "Co.", "Corp.", "etc.", "vs.", "i.e.", "e.g.", "Ph.D."};

// Byte offsets into the decoded text, with `end` one past the last byte.
struct CodePoint {
    UChar32 value;
    std::size_t begin;
    std::size_t end;
};

// The code points of UTF-8 text with their byte ranges; an invalid byte reads as U+FFFD.
std::vector<CodePoint> code_points(std::string_view text) {
    std::vector<CodePoint> out;
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    int32_t at = 0;
    while (at < length) {
        const int32_t begin = at;
        UChar32 c = 0;
        // U8_NEXT moves `at` forward by at least one byte, which ends the loop, and gives a
        // negative value for ill-formed input. The range still covers the original bytes, so a
        // caller that copies by range passes them on unchanged.
        U8_NEXT(bytes, at, length, c);
        if (c < 0) c = 0xFFFD;
        out.push_back({c, static_cast<std::size_t>(begin), static_cast<std::size_t>(at)});
    }
    return out;
}

// Covers more than ASCII, for example the no-break space U+00A0 and the ideographic space U+3000.
bool is_space(UChar32 c) { return u_isUWhiteSpace(c) != 0; }

// Without Unicode white space at either end.
std::string_view trim_unicode(std::string_view text) {
    const std::vector<CodePoint> points = code_points(text);
    std::size_t first = 0;
    while (first < points.size() && is_space(points[first].value)) ++first;
    // Text with nothing but white space must leave here, since points[first] below would be out of
    // range.
    if (first == points.size()) return {};
    std::size_t last = points.size();
    while (last > first && is_space(points[last - 1].value)) --last;
    return text.substr(points[first].begin, points[last - 1].end - points[first].begin);
}

// One left-to-right pass replacing every non-overlapping occurrence.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
    std::string out;
    std::size_t at = 0;
    for (std::size_t found = text.find(from); found != std::string_view::npos; found = text.find(from, at)) {
        out.append(text.substr(at, found - at));
        out.append(to);
        // The search resumes in the source after the match, so replacements are not scanned again.
        // `from` must not be empty, or the position would never advance.
        at = found + from.size();
    }
    out.append(text.substr(at));
    return out;
}

bool is_emoji(UChar32 c) {
    // Both ends are inclusive. The blocks from 0x2600 and 0x2700 also hold plain symbols such as
    // the check mark U+2713, and the last pair holds the regional indicators that make up flags.
    static constexpr std::array<std::pair<UChar32, UChar32>, 12> kRanges = {{{0x1F600, 0x1F64F},
                                                                            {0x1F300, 0x1F5FF},
                                                                            {0x1F680, 0x1F6FF},
                                                                            {0x1F700, 0x1F77F},
                                                                            {0x1F780, 0x1F7FF},
                                                                            {0x1F800, 0x1F8FF},
                                                                            {0x1F900, 0x1F9FF},
                                                                            {0x1FA00, 0x1FA6F},
                                                                            {0x1FA70, 0x1FAFF},
                                                                            {0x2600, 0x26FF},
                                                                            {0x2700, 0x27BF},
                                                                            {0x1F1E6, 0x1F1FF}}};
    return std::any_of(kRanges.begin(), kRanges.end(), [c](const auto& r) { return c >= r.first && c <= r.second; });
}

bool is_closing_mark(UChar32 c) {
    static constexpr std::array<UChar32, 24> kMarks = {
        '.',    '!',    '?',    ';',    ':',    ',',    '\'',   '"',    0x201C, 0x201D, 0x2018, 0x2019,
        ')',    ']',    '}',    0x2026, 0x3002, 0x300D, 0x300F, 0x3011, 0x3009, 0x300B, 0x203A, 0x00BB};
    return std::find(kMarks.begin(), kMarks.end(), c) != kMarks.end();
}

// Compatibility decomposition: the ligature U+FB01 becomes "fi", and an accented letter becomes
// its base letter plus a combining mark. If ICU reports a failure, the text comes back as it was,
// so callers see no error. The normalizer belongs to ICU and must not be deleted.
std::string nfkd(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* normalizer = icu::Normalizer2::getNFKDInstance(status);
    if (U_FAILURE(status)) return std::string(text);
    const icu::UnicodeString input =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    const icu::UnicodeString decomposed = normalizer->normalize(input, status);
    if (U_FAILURE(status)) return std::string(text);
    std::string out;
    decomposed.toUTF8String(out);
    return out;
}

std::string language_list() {
    std::string out = "[";
    for (std::size_t i = 0; i < kLanguages.size(); ++i) {
        if (i > 0) out += ", ";
        out += "\"" + std::string(kLanguages[i]) + "\"";
    }
    return out + "]";
}

// Every maximal run of Unicode white space becomes one space.
std::string collapse_white_space(std::string_view text) {
    std::string out;
    bool in_space = false;
    for (const CodePoint& point : code_points(text)) {
        if (is_space(point.value)) {
            // A run at either end leaves one space too, so the caller trims afterwards.
            if (!in_space) out += ' ';
            in_space = true;
        } else {
            out.append(text.substr(point.begin, point.end - point.begin));
            in_space = false;
        }
    }
    return out;
}

// The paragraphs of `text`, cut at each "\n", white space, "\n" (the run reaching its last line
// break).
std::vector<std::string_view> split_paragraphs(std::string_view text) {
    std::vector<std::string_view> out;
    const std::vector<CodePoint> points = code_points(text);
    std::size_t start = 0;
    std::size_t i = 0;
    while (i < points.size()) {
        if (points[i].value != '\n') {
            ++i;
            continue;
        }
        // The size serves as "no second line break found". For "a\n \n\nb" the scan moves this to
        // the third break, giving "a" and "b"; for "a\nb" it stays, and the text remains one
        // paragraph.
        std::size_t last_break = points.size();
        std::size_t j = i + 1;
        for (; j < points.size() && is_space(points[j].value); ++j) {
            if (points[j].value == '\n') last_break = j;
        }
        if (last_break == points.size()) {
            // The whole run was just searched and holds no further line break, so scanning can
            // resume after it.
            i = j;
            continue;
        }
        out.push_back(text.substr(start, points[i].begin - start));
        start = points[last_break].end;
        // White space after the last break stays at the head of the next paragraph: "a\n\n  b"
        // gives "a" and "  b". split_text_into_chunks trims it.
        i = last_break + 1;
    }
    out.push_back(text.substr(start));
    return out;
}

// The words of `text`, split at Unicode white space.
std::vector<std::string_view> split_words(std::string_view text) {
    std::vector<std::string_view> out;
    std::optional<std::size_t> word_start;
    for (const CodePoint& point : code_points(text)) {
        if (is_space(point.value)) {
            if (word_start) out.push_back(text.substr(*word_start, point.begin - *word_start));
            word_start.reset();
        } else if (!word_start) {
            word_start = point.begin;
        }
    }
    if (word_start) out.push_back(text.substr(*word_start));
    return out;
}

// Lowest byte first, whatever the machine's own order: 16000 (0x3E80) in four bytes is 80 3E 00
// 00.
void append_le(std::string& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

}  // namespace

bool is_blank_text(std::string_view text) { return trim_unicode(text).empty(); }

bool is_supported_tts_language(std::string_view code) {
    return std::find(kLanguages.begin(), kLanguages.end(), code) != kLanguages.end();
}

core::Result<std::string> prepare_tts_text(std::string_view text, std::string_view language) {
    std::string out;
    {
        // Decomposed first, so the filter and the replacements see the simple forms; U+2026, for
        // instance, is already three full stops. The string is named because the byte ranges below
        // refer to it.
        const std::string decomposed = nfkd(text);
        for (const CodePoint& point : code_points(decomposed)) {
            if (!is_emoji(point.value)) out.append(decomposed, point.begin, point.end - point.begin);
        }
    }
    // Applied in order, each pair over the whole text, so later pairs see the results of earlier
    // ones: "a_," becomes "a ," and then "a,". The pairs that pull punctuation back therefore come
    // after those that insert spaces. "e.g.," and "i.e.," match only with their comma.
    static constexpr std::pair<std::string_view, std::string_view> kReplacements[] = {
        {"\u2013", "-"}, {"\u2014", "-"}, {"_", " "},      {"\u201C", "\""}, {"\u201D", "\""},
        {"\u2018", "'"}, {"\u2019", "'"}, {"`", "'"},      {"[", " "},       {"]", " "},
        {"|", " "},      {"/", " "},      {"#", " "},      {"\u2192", " "},  {"\u2190", " "},
        {"\u00A9", ""},  {"\\", ""},      {"@", " at "},   {"e.g.,", "for example, "},
        {"i.e.,", "that is, "},
        {" ,", ","},     {" .", "."},     {" !", "!"},     {" ?", "?"},      {" ;", ";"},
        {" :", ":"},     {" '", "'"}};
    for (const auto& [from, to] : kReplacements) out = replace_all(out, from, to);
    while (out.find("\"\"") != std::string::npos) out = replace_all(out, "\"\"", "\"");
    while (out.find("''") != std::string::npos) out = replace_all(out, "''", "'");
    // Runs after the replacements because they leave extra spaces: "a / b" holds three in a row by
    // now. Trimming must come before the end-mark test, or "Hi. " would appear to end in a space
    // and gain a second full stop.
    out = std::string(trim_unicode(collapse_white_space(out)));
    if (!out.empty()) {
        const std::vector<CodePoint> points = code_points(out);
        if (!is_closing_mark(points.back().value)) out += '.';
    }
    // Checked before the tags are built, so only listed codes can appear in them. An empty text is
    // no error and gives "<en></en>"; "Hello" gives "<en>Hello.</en>".
    if (!is_supported_tts_language(language)) {
        return core::fail("Invalid language: " + std::string(language) + ". Available: " + language_list());
    }
    const std::string lang(language);
    return "<" + lang + ">" + out + "</" + lang + ">";
}

EncodedText encode_tts_text(std::string_view prepared, std::span<const std::int64_t> indexer) {
    EncodedText encoded;
    // The tags are encoded like any other characters: "<en>Hi.</en>" gives 12 ids.
    for (const CodePoint& point : code_points(prepared)) {
        // code_points never yields a negative value, so this cast cannot wrap round.
        const auto c = static_cast<std::size_t>(point.value);
        encoded.ids.push_back(c < indexer.size() ? indexer[c] : -1);
    }
    const std::uint64_t length = encoded.ids.size();
    encoded.mask = build_length_mask(std::span(&length, 1), length);
    return encoded;
}

std::vector<float> build_length_mask(std::span<const std::uint64_t> lengths, std::uint64_t max_length) {
    std::vector<float> mask(lengths.size() * max_length, 0.0F);
    for (std::size_t row = 0; row < lengths.size(); ++row) {
        // Capping at the row width keeps a long row from spilling into the next: lengths {2, 5}
        // with max_length 4 give 1 1 0 0, 1 1 1 1.
        const std::uint64_t ones = std::min(lengths[row], max_length);
        std::fill_n(mask.begin() + static_cast<std::ptrdiff_t>(row * max_length), ones, 1.0F);
    }
    return mask;
}

// Hangul syllables and kana take three bytes each in UTF-8, so 120 bytes is about 40 of them.
std::size_t tts_chunk_limit(std::string_view language) { return language == "ko" || language == "ja" ? 120 : 300; }

// "Dr. Who left. He ran." gives "Dr. Who left. " and "He ran.": the first mark is passed over as
// an abbreviation, and the last has no white space after it, so the remainder becomes the final
// sentence. The pieces joined together give back the paragraph exactly.
std::vector<std::string> split_paragraph_sentences(std::string_view paragraph) {
    std::vector<std::string> sentences;
    const std::vector<CodePoint> points = code_points(paragraph);
    std::size_t start = 0;
    for (std::size_t i = 0; i < points.size(); ++i) {
        const UChar32 mark = points[i].value;
        if (mark != '.' && mark != '!' && mark != '?') continue;
        std::size_t j = i + 1;
        while (j < points.size() && is_space(points[j].value)) ++j;
        // A mark with no white space after it does not end a sentence, so "3.14" stays whole and
        // "Wait?! Go" is cut after the "!".
        if (j == i + 1) continue;
        const std::size_t mark_at = points[i].begin;
        const std::size_t match_end = j < points.size() ? points[j].begin : paragraph.size();
        // Reaches back to the start of the current sentence, including any abbreviation already
        // passed over. Trimming makes "Dr ." count as "Dr." too.
        std::string candidate(trim_unicode(paragraph.substr(start, mark_at - start)));
        candidate += static_cast<char>(mark);
        const bool abbreviation = std::any_of(kAbbreviations.begin(), kAbbreviations.end(),
                                              [&](std::string_view a) { return candidate.ends_with(a); });
        if (!abbreviation) {
            sentences.emplace_back(paragraph.substr(start, match_end - start));
            start = match_end;
        }
        // The loop's own increment then lands on the first character after the white space.
        i = j - 1;
    }
    if (start < paragraph.size()) sentences.emplace_back(paragraph.substr(start));
    // Reached only for an empty paragraph, so the result has at least one element.
    if (sentences.empty()) sentences.emplace_back(paragraph);
    return sentences;
}

std::vector<std::string> split_text_into_chunks(std::string_view text, std::size_t limit) {
    const std::string_view trimmed = trim_unicode(text);
    if (trimmed.empty()) return {""};
    std::vector<std::string> chunks;
    for (const std::string_view raw : split_paragraphs(trimmed)) {
        const std::string_view paragraph = trim_unicode(raw);
        if (paragraph.empty()) continue;
        if (paragraph.size() <= limit) {
            chunks.emplace_back(paragraph);
            continue;
        }
        std::string current;
        // Kept equal to the byte length of `current`, separators included; each append below must
        // update both.
        std::size_t counter = 0;
        const auto flush = [&] {
            if (!current.empty()) chunks.emplace_back(trim_unicode(current));
            current.clear();
            counter = 0;
        };
        for (const std::string& whole : split_paragraph_sentences(paragraph)) {
            const std::string_view sentence = trim_unicode(whole);
            if (sentence.empty()) continue;
            if (sentence.size() > limit) {
                // What has been gathered goes out first, so chunks keep the order of the text.
                flush();
                std::size_t from = 0;
                // The final part sets `from` to size + 1, which ends the loop. A sentence ending
                // in a comma gets one more round with an empty part, which is skipped.
                while (from <= sentence.size()) {
                    std::size_t comma = sentence.find(',', from);
                    if (comma == std::string_view::npos) comma = sentence.size();
                    const std::string_view part = trim_unicode(sentence.substr(from, comma - from));
                    from = comma + 1;
                    if (part.empty()) continue;
                    if (part.size() > limit) {
                        flush();
                        std::string words;
                        std::size_t words_counter = 0;
                        for (const std::string_view word : split_words(part)) {
                            // The 1 is for the joining space: with limit 10, "aaaa" and "bbbbb"
                            // just fit together. An overlong word becomes a chunk of its own,
                            // because the next word always exceeds the limit and starts a new one.
                            if (words_counter + word.size() + 1 > limit) {
                                if (!words.empty()) chunks.emplace_back(trim_unicode(words));
                                words.clear();
                                words_counter = 0;
                            } else if (!words.empty()) {
                                words += ' ';
                                words_counter += 1;
                            }
                            words += word;
                            words_counter += word.size();
                        }
                        if (!words.empty()) chunks.emplace_back(trim_unicode(words));
                    } else {
                        // The cut removed the comma, so joining needs two bytes for ", ": with
                        // limit 10, "abcd" and "efgh" make exactly "abcd, efgh". The last parts
                        // stay in `current`, where the next sentence may still join them.
                        if (counter + part.size() + 2 > limit) {
                            flush();
                        } else if (!current.empty()) {
                            current += ", ";
                            counter += 2;
                        }
                        current += part;
                        counter += part.size();
                    }
                }
            } else {
                // With limit 300, a sentence of 119 bytes joins 180 gathered bytes, while one of
                // 120 starts a new chunk.
                if (counter + sentence.size() + 1 > limit) {
                    flush();
                } else if (!current.empty()) {
                    current += ' ';
                    counter += 1;
                }
                current += sentence;
                counter += sentence.size();
            }
        }
        // Flushing here keeps a chunk from spanning two paragraphs.
        flush();
    }
    // Still possible for text that is not blank: a sentence of 400 commas under limit 300 has only
    // empty parts.
    if (chunks.empty()) chunks.emplace_back();
    return chunks;
}

std::string encode_wav_pcm16(std::span<const float> samples, std::uint32_t sample_rate) {
    const std::uint64_t data_size = 2 * static_cast<std::uint64_t>(samples.size());
    std::string out;
    out.reserve(44 + data_size);
    out += "RIFF";
    // The RIFF size leaves out its own first 8 bytes, hence 36 rather than the full 44-byte
    // header. Two samples give 4 data bytes, a RIFF size of 40 and a file of 48 bytes.
    append_le(out, static_cast<std::uint32_t>(36 + data_size), 4);
    out += "WAVEfmt ";
    // The format fields in order: block size 16, format 1 (PCM), one channel, sample rate, bytes
    // per second, bytes per frame, bits per sample. Changing the channel count or sample width
    // means changing the derived values and data_size together.
    append_le(out, 16, 4);
    append_le(out, 1, 2);
    append_le(out, 1, 2);
    append_le(out, sample_rate, 4);
    append_le(out, static_cast<std::uint32_t>(sample_rate * 2U), 4);
    append_le(out, 2, 2);
    append_le(out, 16, 2);
    out += "data";
    append_le(out, static_cast<std::uint32_t>(data_size), 4);
    for (const float x : samples) {
        // NaN stays NaN through the clamps; it is written as silence.
        const float scaled = std::clamp(std::clamp(x, -1.0F, 1.0F) * 32767.0F, -32768.0F, 32767.0F);
        // The cast drops the fraction: 0.5 scales to 16383.5 and is stored as 16383, and -1.0 as
        // -32767. NaN is tested first because converting it to an integer is undefined.
        const auto value = std::isnan(scaled) ? std::int16_t{0} : static_cast<std::int16_t>(scaled);
        append_le(out, static_cast<std::uint16_t>(value), 2);
    }
    return out;
}

}  // namespace handlers::speech
