// The BERT WordPiece tokenizer (see tokenizer.h).
#include "inference/tokenizer.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/locid.h>

#include <algorithm>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "core/json.h"
#include "core/whole_file.h"

namespace inference {

// Turns text into padded rows of BERT token ids. from_json checks the tokenizer's JSON and fills
// an Impl, which is not changed afterwards. tokens normalises a text, splits it at whitespace and
// punctuation and passes each word to word_pieces; encode maps the resulting pieces to ids, frames
// each row with the ids of [CLS] and [SEP] and pads the rows to one length. Lengths are counted in
// code points, not in bytes or UTF-16 units.
struct Tokenizer::Impl {
    bool clean_text = true;
    bool handle_chinese_chars = true;
    bool strip_accents = true;
    bool lowercase = true;
    std::unordered_map<std::string, std::int64_t> vocab;
    std::string unk = "[UNK]";
    std::string prefix = "##";
    std::size_t max_word_chars = 100;
    std::int64_t cls = 0;
    std::int64_t sep = 0;
    std::int64_t unk_id = 0;
    std::int64_t pad = 0;

    std::string normalise(std::string_view text) const;
    void word_pieces(const std::string& word, std::size_t chars, std::vector<std::string>& out) const;
};

namespace {

// Covers the CJK ideograph blocks only. Hiragana, Katakana and Hangul lie outside these ranges, so
// their characters are not set apart and stay together as words.
bool is_cjk(UChar32 c) {
    return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x20000 && c <= 0x2A6DF) ||
           (c >= 0x2A700 && c <= 0x2B73F) || (c >= 0x2B740 && c <= 0x2B81F) || (c >= 0x2B820 && c <= 0x2CEAF) ||
           (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x2F800 && c <= 0x2FA1F);
}

bool is_whitespace(UChar32 c) {
    // Tab, line feed and carriage return are named because Unicode classes them as control
    // characters, not as space separators.
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || u_charType(c) == U_SPACE_SEPARATOR;
}

bool is_control(UChar32 c) {
    // These three must not count as controls: normalise drops controls before it looks for
    // whitespace, so "a\tb" would otherwise become "ab" instead of "a b".
    if (c == '\t' || c == '\n' || c == '\r') return false;
    switch (u_charType(c)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_UNASSIGNED:
    case U_PRIVATE_USE_CHAR:
    case U_SURROGATE:
        return true;
    default:
        return false;
    }
}

// ASCII symbols count as punctuation too, as BERT's vocabularies expect ("$", "+", "^", "`").
bool is_punctuation(UChar32 c) {
    if ((c >= 33 && c <= 47) || (c >= 58 && c <= 64) || (c >= 91 && c <= 96) || (c >= 123 && c <= 126)) return true;
    switch (u_charType(c)) {
    case U_DASH_PUNCTUATION:
    case U_START_PUNCTUATION:
    case U_END_PUNCTUATION:
    case U_CONNECTOR_PUNCTUATION:
    case U_OTHER_PUNCTUATION:
    case U_INITIAL_PUNCTUATION:
    case U_FINAL_PUNCTUATION:
        return true;
    default:
        return false;
    }
}

std::string to_utf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

core::Result<bool> flag_member(const core::Json& object, const char* key, bool fallback) {
    // An explicit null counts as absent and gives the fallback; any other value that is not a
    // boolean is an error.
    if (!object.contains(key) || object.at(key).is_null()) return fallback;
    if (!object.at(key).is_boolean()) return core::fail(std::string("\"") + key + "\" is not true or false");
    return object.at(key).get<bool>();
}

std::string type_of(const core::Json& component) {
    // Answers a text even for a missing or malformed component, so from_json can compare it
    // directly and name it in the refusal, as in "type: (none)".
    if (!component.is_object() || !component.contains("type") || !component.at("type").is_string()) return "(none)";
    return component.at("type").get<std::string>();
}

}  // namespace

std::string Tokenizer::Impl::normalise(std::string_view text) const {
    // Malformed UTF-8 becomes U+FFFD here, which the clean_text step below drops.
    const icu::UnicodeString input = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    icu::UnicodeString cleaned;
    for (int32_t i = 0; i < input.length();) {
        // The index counts UTF-16 units: moveIndex32 moves by two for a character above U+FFFF and
        // by one otherwise, so surrogate pairs are not split.
        const UChar32 c = input.char32At(i);
        i = input.moveIndex32(i, 1);
        if (clean_text) {
            if (c == 0 || c == 0xFFFD || is_control(c)) continue;
            if (is_whitespace(c)) {
                cleaned.append(UChar32{' '});
                continue;
            }
        }
        if (handle_chinese_chars && is_cjk(c)) {
            // The spaces make each ideograph a word of its own when tokens splits the text; one
            // between two letters yields three words.
            cleaned.append(UChar32{' '}).append(c).append(UChar32{' '});
            continue;
        }
        cleaned.append(c);
    }
    if (strip_accents) {
        UErrorCode status = U_ZERO_ERROR;
        // The instance is shared and owned by ICU, so it is not deleted. If ICU reports a failure,
        // the text goes on with its accents.
        const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
        if (U_SUCCESS(status)) {
            const icu::UnicodeString decomposed = nfd->normalize(cleaned, status);
            if (U_SUCCESS(status)) {
                cleaned.remove();
                for (int32_t i = 0; i < decomposed.length();) {
                    const UChar32 c = decomposed.char32At(i);
                    i = decomposed.moveIndex32(i, 1);
                    // Decomposition turns "é" into "e" and a combining accent; leaving out the
                    // non-spacing marks keeps the "e".
                    if (u_charType(c) != U_NON_SPACING_MARK) cleaned.append(c);
                }
            }
        }
    }
    // The root locale keeps the result independent of the user's language; under Turkish rules "I"
    // would not become "i" and would miss the vocabulary.
    if (lowercase) cleaned.toLower(icu::Locale::getRoot());
    return to_utf8(cleaned);
}

// Greedy longest match first; a word with any piece missing from the vocabulary is one "[UNK]".
void Tokenizer::Impl::word_pieces(const std::string& word, std::size_t chars, std::vector<std::string>& out) const {
    // With the default limit of 100, a word of 100 characters is still split and one of 101
    // becomes the unknown token.
    if (chars > max_word_chars) {
        out.push_back(unk);
        return;
    }
    // Byte offsets of the character boundaries.
    std::vector<std::size_t> bounds;
    // UTF-8 continuation bytes have the form 10xxxxxx, so every other byte starts a character.
    // "né" is 6E C3 A9 and gives the offsets 0 and 1, then 3 for the end.
    for (std::size_t i = 0; i < word.size(); ++i)
        if ((static_cast<unsigned char>(word[i]) & 0xC0) != 0x80) bounds.push_back(i);
    bounds.push_back(word.size());
    std::vector<std::string> pieces;
    std::size_t start = 0;
    // start and end index bounds, not bytes. With "play" and "##ing" as the only fitting pieces,
    // "playing" shrinks from end 7 to 4 and takes "play"; start becomes 4, "##ing" matches up to
    // 7, and the loop ends.
    while (start + 1 < bounds.size()) {
        std::size_t end = bounds.size() - 1;
        std::string found;
        for (; end > start; --end) {
            std::string piece = word.substr(bounds[start], bounds[end] - bounds[start]);
            if (start > 0) piece = prefix + piece;
            if (vocab.contains(piece)) {
                found = std::move(piece);
                break;
            }
        }
        // The pieces are gathered apart from out, so a miss late in the word leaves no earlier
        // pieces behind, just the one unknown token.
        if (found.empty()) {
            out.push_back(unk);
            return;
        }
        pieces.push_back(std::move(found));
        start = end;
    }
    out.insert(out.end(), pieces.begin(), pieces.end());
}

core::Result<Tokenizer> Tokenizer::from_json(std::string_view text) {
    auto parsed = core::parse_json(text);
    if (!parsed) return core::fail("Invalid tokenizer: " + parsed.error());
    const core::Json& root = *parsed;
    if (!root.is_object()) return core::fail("Invalid tokenizer: not a JSON object");
    auto impl = std::make_unique<Impl>();
    auto refuse = [](const std::string& component, const std::string& type) {
        return core::fail("Invalid tokenizer: Unsupported tokenizer " + component + " type: " + type);
    };

    const core::Json normalizer = root.value("normalizer", core::Json());
    if (!normalizer.is_null()) {
        if (type_of(normalizer) != "BertNormalizer") return refuse("normalizer", type_of(normalizer));
        auto clean = flag_member(normalizer, "clean_text", true);
        auto chinese = flag_member(normalizer, "handle_chinese_chars", true);
        auto lower = flag_member(normalizer, "lowercase", true);
        if (!clean || !chinese || !lower) return core::fail("Invalid tokenizer: normalizer options are not flags");
        // An absent strip_accents follows lowercase, as BERT's uncased models expect.
        auto strip = flag_member(normalizer, "strip_accents", *lower);
        if (!strip) return core::fail("Invalid tokenizer: " + strip.error());
        impl->clean_text = *clean;
        impl->handle_chinese_chars = *chinese;
        impl->lowercase = *lower;
        impl->strip_accents = *strip;
    } else {
        // Without a normalizer the text is taken as it is; the flags start as true in Impl and so
        // have to be cleared here.
        impl->clean_text = impl->handle_chinese_chars = impl->lowercase = impl->strip_accents = false;
    }

    const core::Json pre = root.value("pre_tokenizer", core::Json());
    if (type_of(pre) != "BertPreTokenizer") return refuse("pre_tokenizer", type_of(pre));

    // Only the type is checked. The component's own settings are not read: encode puts [CLS] first
    // and [SEP] last in each row whatever they say.
    const core::Json post = root.value("post_processor", core::Json());
    if (!post.is_null() && type_of(post) != "BertProcessing" && type_of(post) != "TemplateProcessing") {
        return refuse("post_processor", type_of(post));
    }

    const core::Json model = root.value("model", core::Json());
    if (type_of(model) != "WordPiece") return refuse("model", type_of(model));
    if (!model.contains("vocab") || !model.at("vocab").is_object()) return core::fail("Invalid tokenizer: no vocabulary");
    for (const auto& [token, id] : model.at("vocab").items()) {
        if (!id.is_number_integer()) return core::fail("Invalid tokenizer: vocabulary id of \"" + token + "\" is not a number");
        impl->vocab.emplace(token, id.get<std::int64_t>());
    }
    if (model.contains("unk_token") && model.at("unk_token").is_string()) impl->unk = model.at("unk_token").get<std::string>();
    if (model.contains("continuing_subword_prefix") && model.at("continuing_subword_prefix").is_string()) {
        impl->prefix = model.at("continuing_subword_prefix").get<std::string>();
    }
    // A negative, fractional or non-numeric limit is ignored and the default of 100 stays.
    if (model.contains("max_input_chars_per_word") && model.at("max_input_chars_per_word").is_number_unsigned()) {
        impl->max_word_chars = model.at("max_input_chars_per_word").get<std::size_t>();
    }
    auto id_of = [&](const std::string& token) -> core::Result<std::int64_t> {
        auto found = impl->vocab.find(token);
        if (found == impl->vocab.end()) return core::fail("Invalid tokenizer: " + token + " is not in the vocabulary");
        return found->second;
    };
    // The three framing tokens have fixed names, while the unknown token is looked up under the
    // name the model gives. All four must be in the vocabulary, so encode can use their ids
    // without a check.
    auto cls = id_of("[CLS]");
    auto sep = id_of("[SEP]");
    auto unk = id_of(impl->unk);
    auto pad = id_of("[PAD]");
    if (!cls) return core::fail(cls.error());
    if (!sep) return core::fail(sep.error());
    if (!unk) return core::fail(unk.error());
    if (!pad) return core::fail(pad.error());
    impl->cls = *cls;
    impl->sep = *sep;
    impl->unk_id = *unk;
    impl->pad = *pad;
    return Tokenizer(std::move(impl));
}

core::Result<Tokenizer> Tokenizer::from_file(const std::filesystem::path& path) {
    auto text = core::read_text_file(path);
    if (!text) return core::fail("Invalid tokenizer: " + text.error());
    return from_json(*text);
}

Tokenizer::Tokenizer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Tokenizer::Tokenizer(Tokenizer&&) noexcept = default;
Tokenizer& Tokenizer::operator=(Tokenizer&&) noexcept = default;
Tokenizer::~Tokenizer() = default;

std::vector<std::string> Tokenizer::tokens(std::string_view text) const {
    const std::string normal = impl_->normalise(text);
    const icu::UnicodeString input = icu::UnicodeString::fromUTF8(normal);
    std::vector<std::string> out;
    icu::UnicodeString word;
    // Kept beside word because word.length() would count UTF-16 units, two for a character above
    // U+FFFF.
    std::size_t chars = 0;
    auto flush = [&] {
        // An empty word is skipped, so runs of spaces and neighbouring punctuation marks produce
        // no empty tokens.
        if (chars == 0) return;
        impl_->word_pieces(to_utf8(word), chars, out);
        word.remove();
        chars = 0;
    };
    for (int32_t i = 0; i < input.length();) {
        const UChar32 c = input.char32At(i);
        i = input.moveIndex32(i, 1);
        if (is_whitespace(c)) {
            flush();
        } else if (is_punctuation(c)) {
            // The first flush ends the word before the mark and the second sends the mark off
            // alone: "don't" is split into "don", "'" and "t".
            flush();
            word.append(c);
            chars = 1;
            flush();
        } else {
            word.append(c);
            ++chars;
        }
    }
    // The last word has no separator after it and would be lost without this call.
    flush();
    return out;
}

TokenBatch Tokenizer::encode(const std::vector<std::string>& texts, std::size_t max_length) const {
    std::vector<std::vector<std::int64_t>> rows;
    std::size_t longest = 0;
    // Two places are kept for the framing tokens: a max_length of 8 leaves room for 6 pieces. At 2
    // or less the room is 0, and a row still holds its two framing ids.
    const std::size_t room = max_length > 2 ? max_length - 2 : 0;
    for (const std::string& text : texts) {
        std::vector<std::int64_t> row{impl_->cls};
        for (const std::string& token : tokens(text)) {
            // The first id is [CLS], so size minus one is the number of pieces taken. The cut
            // counts pieces and may fall inside a word.
            if (row.size() - 1 >= room) break;
            auto found = impl_->vocab.find(token);
            row.push_back(found != impl_->vocab.end() ? found->second : impl_->unk_id);
        }
        row.push_back(impl_->sep);
        longest = std::max(longest, row.size());
        rows.push_back(std::move(row));
    }
    TokenBatch batch;
    batch.rows = rows.size();
    // With no texts, rows and columns are both 0 and the three arrays stay empty.
    batch.columns = longest;
    // All cells start as padding and the rows are copied over their front. Rows of 5 and 3 ids
    // give 10 cells: the second row fills 5 to 7, while 8 and 9 keep the pad id and a mask of 0.
    batch.ids.assign(batch.rows * longest, impl_->pad);
    batch.attention_mask.assign(batch.rows * longest, 0);
    // Each row holds a single text, so the segment ids stay 0 throughout.
    batch.type_ids.assign(batch.rows * longest, 0);
    for (std::size_t r = 0; r < rows.size(); ++r) {
        std::copy(rows[r].begin(), rows[r].end(), batch.ids.begin() + static_cast<std::ptrdiff_t>(r * longest));
        std::fill_n(batch.attention_mask.begin() + static_cast<std::ptrdiff_t>(r * longest), rows[r].size(), 1);
    }
    return batch;
}

}  // namespace inference
