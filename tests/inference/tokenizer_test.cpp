// The tokenizer over a small tokenizer.json of the BERT kind: one table of texts and their pieces,
// then the cut to the maximum length, the padded batch and the refusal of other component kinds.
#include "inference/tokenizer.h"

#include <gtest/gtest.h>

#include "core/whole_file.h"
#include "inference_test_support.h"

namespace {

using inference::Tokenizer;
using Tokens = std::vector<std::string>;

// Moves the tokenizer out of the local result; a fixture that cannot be read throws and so fails
// the calling test with the reason.
Tokenizer fixture() {
    auto tokenizer = Tokenizer::from_file(inference_test::data_dir() / "tokenizer.json");
    if (!tokenizer) throw std::runtime_error(tokenizer.error());
    return std::move(*tokenizer);
}

std::string repeated(const std::string& text, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += text;
    return out;
}

TEST(Tokenizer, SplitsTextsIntoWordPieces) {
    const Tokenizer tokenizer = fixture();
    // The first piece of a word is bare and the later ones carry "##", so 100 letters give "x" and
    // then 99 times "##x".
    Tokens hundred_x{"x"};
    hundred_x.insert(hundred_x.end(), 99, "##x");
    struct Case {
        const char* name;
        std::string text;
        Tokens tokens;
    };
    // The length 15 in the control character case is one more than the 14 characters written, so
    // the literal's closing NUL is part of the text and must be dropped too. One missing piece
    // turns the whole word into a single [UNK], not just the unmatched part. The two long words
    // fix the limit: 100 characters are still split, 101 are not.
    const Case cases[] = {
        {"lower case and punctuation", "Hello, World!", {"hello", ",", "world", "!"}},
        {"punctuation inside a word", "hello?world.", {"hello", "?", "world", "."}},
        {"accents stripped", "Café naïve RÉSUMÉ", {"cafe", "naive", "resume"}},
        {"decomposed accents", "cafe\xcc\x81", {"cafe"}},
        {"CJK ideographs stand alone", "a中文a", {"a", "中", "文", "a"}},
        {"continuation pieces", "unaffable playing plays", {"un", "##aff", "##able", "play", "##ing", "play", "##s"}},
        {"a word with a missing piece", "unknowable", {"[UNK]"}},
        {"ASCII symbols split", "it's (ok)-$", {"it", "'", "s", "(", "ok", ")", "-", "$"}},
        {"control characters dropped, white space kept", std::string("hello\tworld\x01\n.", 15), {"hello", "world", "."}},
        {"no-break space separates", "hello\xc2\xa0world", {"hello", "world"}},
        {"invalid UTF-8 dropped", "hel\xfflo", {"hello"}},
        {"word of 100 characters", repeated("x", 100), hundred_x},
        {"word over 100 characters", repeated("x", 101) + " ok", {"[UNK]", "ok"}},
        {"empty", "", {}},
    };
    for (const Case& c : cases) {
        // A failed expectation does not end the loop, so one run reports every case that differs.
        EXPECT_EQ(tokenizer.tokens(c.text), c.tokens) << c.name;
    }
}

TEST(Tokenizer, CutsToTheMaximumLengthKeepingSep) {
    const Tokenizer tokenizer = fixture();
    // 800 words go in. [CLS] and [SEP] take two of the 512 places, which leaves 510 for pieces.
    const auto batch = tokenizer.encode({repeated("one two ", 400)});
    ASSERT_EQ(batch.rows, 1u);
    ASSERT_EQ(batch.columns, 512u);
    EXPECT_EQ(batch.ids.front(), 2);  // [CLS]
    // With [CLS] at index 0, index i holds the i-th piece; the even ones are "two", and 510 is
    // even.
    EXPECT_EQ(batch.ids[510], 56);    // "two": the 510th piece
    EXPECT_EQ(batch.ids.back(), 3);   // [SEP]
    // A maximum of 4 leaves room for two pieces, so "three four" is cut while [SEP] stays last.
    const auto short_cut = tokenizer.encode({"one two three four"}, 4);
    EXPECT_EQ(short_cut.ids, (std::vector<std::int64_t>{2, 55, 56, 3}));
}

TEST(Tokenizer, PadsABatchToItsLongestRowWithMasks) {
    const Tokenizer tokenizer = fixture();
    // The second text is the longest: four pieces and two special tokens make 6 columns. The rows
    // lie one after another in a flat array of 3 * 6 = 18 ids.
    const auto batch = tokenizer.encode({"hello", "Hello, world.", "中"});
    ASSERT_EQ(batch.rows, 3u);
    ASSERT_EQ(batch.columns, 6u);
    EXPECT_EQ(batch.ids, (std::vector<std::int64_t>{2, 5, 3, 0, 0, 0, 2, 5, 6, 7, 8, 3, 2, 21, 3, 0, 0, 0}));
    // The special tokens count as real input, so "hello" has three ones; only the padding is 0.
    EXPECT_EQ(batch.attention_mask, (std::vector<std::int64_t>{1, 1, 1, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0}));
    EXPECT_EQ(batch.type_ids, std::vector<std::int64_t>(18, 0));
}

TEST(Tokenizer, RefusesComponentsOfAnotherKind) {
    const std::string text = *core::read_text_file(inference_test::data_dir() / "tokenizer.json");
    struct Case {
        std::string from;
        std::string to;
        std::string error;
    };
    // Each edit leaves the JSON well formed, so the refusal comes from the tokenizer's own checks
    // and not from the parser. The WordPiece pattern spans a line break and its indentation, so it
    // depends on the layout of tokenizer.json.
    const Case cases[] = {
        {"\"BertNormalizer\"", "\"NFKC\"", "Invalid tokenizer: Unsupported tokenizer normalizer type: NFKC"},
        {"\"BertPreTokenizer\"", "\"Metaspace\"", "Invalid tokenizer: Unsupported tokenizer pre_tokenizer type: Metaspace"},
        {"\"type\": \"WordPiece\",\n  \"unk_token\"", "\"type\": \"BPE\",\n  \"unk_token\"",
         "Invalid tokenizer: Unsupported tokenizer model type: BPE"},
        {"\"TemplateProcessing\"", "\"RobertaProcessing\"",
         "Invalid tokenizer: Unsupported tokenizer post_processor type: RobertaProcessing"},
        {"\"[CLS]\": 2", "\"[KLS]\": 2", "Invalid tokenizer: [CLS] is not in the vocabulary"},
    };
    for (const Case& c : cases) {
        std::string changed = text;
        const auto at = changed.find(c.from);
        // Without this check, a fixture that no longer holds the text would leave nothing to
        // replace.
        ASSERT_NE(at, std::string::npos) << c.from;
        changed.replace(at, c.from.size(), c.to);
        auto tokenizer = Tokenizer::from_json(changed);
        ASSERT_FALSE(tokenizer) << c.to;
        EXPECT_EQ(tokenizer.error(), c.error);
    }
    // The unchanged text is accepted, so each refusal above is due to its edit alone.
    EXPECT_TRUE(Tokenizer::from_json(text));
}

}  // namespace
