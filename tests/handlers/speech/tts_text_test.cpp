// Text preparation, sentence splitting, chunking and WAV encoding for speech.
#include <random>

#include <gtest/gtest.h>

#include "handlers/speech/tts_text.h"

namespace sp = handlers::speech;

namespace {

// Each row isolates one or two rewriting rules, and the expected strings also fix how the rules
// combine, such as whether a closing period is still added after the other replacements.
TEST(TtsText, PreparationNormalisesAndTagsTheText) {
    struct Case {
        std::string text;
        std::string language;
        std::string prepared;
    };
    // A period is added unless the text is blank or already ends in punctuation or a closing
    // quote. Just one of the two spaces before the comma goes in "a  , b". Compatibility
    // decomposition explains the odd rows: U+FB01 becomes "fi", U+2011 becomes U+2010, and U+00B4
    // becomes a space plus U+0301.
    const std::vector<Case> cases = {
        {"Hello world", "en", "<en>Hello world.</en>"},
        {"Wait...", "en", "<en>Wait...</en>"},
        {"Hi \U0001F600", "en", "<en>Hi.</en>"},
        {"See e.g., this", "en", "<en>See for example, this.</en>"},
        {"a  , b", "en", "<en>a , b.</en>"},
        {"rock 'n' roll", "en", "<en>rock'n' roll.</en>"},
        {"He said \u201C\u201Cyes\u201D\u201D", "en", "<en>He said \"yes\"</en>"},
        {"", "en", "<en></en>"},
        {" \t\n ", "en", "<en></en>"},
        {"hola", "na", "<na>hola.</na>"},
        {"a\u2011b", "en", "<en>a\u2010b.</en>"},
        {"x\u00B4", "en", "<en>x \u0301.</en>"},
        {"A\u2014B_C [d] | e/f # g\u2192h", "en", "<en>A-B C d e f g h.</en>"},
        {"mail@home \u00A9 a\\b", "en", "<en>mail at home ab.</en>"},
        {"ok ! fine ?", "en", "<en>ok! fine?</en>"},
        {"\uFB01ne\u2026", "en", "<en>fine...</en>"},
    };
    for (const Case& c : cases) {
        auto prepared = sp::prepare_tts_text(c.text, c.language);
        ASSERT_TRUE(prepared) << c.text << ": " << prepared.error();
        EXPECT_EQ(*prepared, c.prepared) << c.text;
    }
}

TEST(TtsText, UnsupportedLanguagesListAllCodes) {
    const std::string list =
        "[\"en\", \"ko\", \"ja\", \"ar\", \"bg\", \"cs\", \"da\", \"de\", \"el\", \"es\", \"et\", \"fi\", \"fr\", "
        "\"hi\", \"hr\", \"hu\", \"id\", \"it\", \"lt\", \"lv\", \"nl\", \"pl\", \"pt\", \"ro\", \"ru\", \"sk\", "
        "\"sl\", \"sv\", \"tr\", \"uk\", \"vi\", \"na\"]";
    // The list holds character pointers, and each round builds a std::string from one, which the
    // concatenation below needs. The empty code is refused like an unknown one.
    for (const std::string code : {"EN", "zz", ""}) {
        auto prepared = sp::prepare_tts_text("Hello", code);
        ASSERT_FALSE(prepared) << code;
        EXPECT_EQ(prepared.error(), "Invalid language: " + code + ". Available: " + list);
        EXPECT_FALSE(sp::is_supported_tts_language(code));
    }
    EXPECT_TRUE(sp::is_supported_tts_language("na"));
}

TEST(TtsText, EncodingUsesTheIndexerAndKoreanDecomposes) {
    // The indexer is looked up by code point: 1 gives 11 and 3 gives 13. "Z" is 90, past the four
    // entries, so it becomes -1 while its mask stays 1.
    const std::vector<std::int64_t> indexer = {10, 11, 12, 13};
    const std::string text = std::string("\x01\x03", 2) + "Z";
    const sp::EncodedText encoded = sp::encode_tts_text(text, indexer);
    EXPECT_EQ(encoded.ids, (std::vector<std::int64_t>{11, 13, -1}));
    EXPECT_EQ(encoded.mask, (std::vector<float>{1, 1, 1}));
    auto korean = sp::prepare_tts_text("\uD55C", "ko");  // one syllable, three jamo
    ASSERT_TRUE(korean);
    // Ids are counted per code point, not per byte: 9 for the tags, 3 jamo and 1 for the added
    // period make 13, although each jamo takes three bytes in UTF-8.
    EXPECT_EQ(sp::encode_tts_text(*korean, indexer).ids.size(), std::string("<ko></ko>").size() + 3 + 1);
    const std::vector<std::uint64_t> lengths = {2, 5, 0};
    // Each length fills one row of width 3. The 5 is cut to the width and gives a full row, and
    // the 0 gives a row of zeros.
    EXPECT_EQ(sp::build_length_mask(lengths, 3), (std::vector<float>{1, 1, 0, 1, 1, 1, 0, 0, 0}));
}

// The white space after a sentence stays with that sentence, both spaces after "Go!" included, so
// joining the pieces gives back the text.
TEST(TtsText, SentencesKeepAbbreviations) {
    EXPECT_EQ(sp::split_paragraph_sentences("Dr. Smith arrived. He sat down."),
              (std::vector<std::string>{"Dr. Smith arrived. ", "He sat down."}));
    EXPECT_EQ(sp::split_paragraph_sentences("No end here"), (std::vector<std::string>{"No end here"}));
    EXPECT_EQ(sp::split_paragraph_sentences("Go!  Now? Yes."), (std::vector<std::string>{"Go!  ", "Now? ", "Yes."}));
}

TEST(TtsText, ChunksFollowTheLimitsByBytes) {
    const std::string english = [] {
        std::string s;
        while (s.size() < 240) s += "Short words here. ";
        return s.substr(0, 250);
    }();
    EXPECT_EQ(sp::split_text_into_chunks(english, sp::tts_chunk_limit("en")).size(), 1U);
    // Each repeat has 7 characters but 17 bytes, as a Hangul syllable takes three. The loop stops
    // after 15 repeats, at 255 bytes and just 105 characters.
    std::string korean;
    while (korean.size() < 250) korean += "\uC548\uB155\uD558\uC138\uC694. ";
    EXPECT_GT(sp::split_text_into_chunks(korean, sp::tts_chunk_limit("ko")).size(), 1U);
    EXPECT_EQ(sp::tts_chunk_limit("ja"), 120U);
    const std::string word(500, 'w');
    // A single word is never cut, even when its 501 bytes pass the limit of 300.
    EXPECT_EQ(sp::split_text_into_chunks(word + ".", 300), (std::vector<std::string>{word + "."}));
    // A line holding just spaces still separates paragraphs, and short paragraphs are not merged
    // although both would fit in one chunk.
    EXPECT_EQ(sp::split_text_into_chunks("One.\n\n  \nTwo.", 300), (std::vector<std::string>{"One.", "Two."}));
    // Blank text gives one empty chunk, not an empty list, so a caller that loops over the chunks
    // still runs once.
    EXPECT_EQ(sp::split_text_into_chunks(" \n\t ", 300), (std::vector<std::string>{""}));
}

// Random texts of words, commas, sentence ends and paragraph breaks: every chunk fits the limit
// unless it is one word, and the chunks' words read in order are the text's words.
TEST(TtsText, ChunksNeverPassTheLimitUnlessOneWordAndKeepTheOrder) {
    // The seed is fixed and the standard defines this generator's output, so a failing round can
    // be repeated.
    std::mt19937 random(7);
    const std::vector<std::string> separators = {" ", " ", " ", ", ", ". ", "! ", "\n\n", " , "};
    for (int round = 0; round < 300; ++round) {
        // Limits run from 20 to 139 bytes.
        const std::size_t limit = 20 + random() % 120;
        std::string text;
        std::vector<std::string> words;
        const int count = 1 + static_cast<int>(random() % 120);
        for (int i = 0; i < count; ++i) {
            // The running number makes each word unique, so a lost, doubled or swapped word shows
            // in the final comparison. About one word in four gets up to 159 extra letters, enough
            // to pass even the largest limit.
            std::string word = "w" + std::to_string(i) + std::string(random() % 4 == 0 ? random() % 160 : random() % 8, 'x');
            words.push_back(word);
            text += word + separators[random() % separators.size()];
        }
        std::vector<std::string> seen;
        for (const std::string& chunk : sp::split_text_into_chunks(text, limit)) {
            // Punctuation attached to a lone long word still counts as part of it, since the test
            // looks just for a space.
            const bool one_word = chunk.find(' ') == std::string::npos;
            EXPECT_TRUE(chunk.size() <= limit || one_word) << "limit " << limit << ": " << chunk;
            std::string word;
            // The added space ends the last word of the chunk, which would otherwise never be
            // pushed.
            for (const char c : chunk + " ") {
                if (c == ' ' || c == ',' || c == '.' || c == '!' || c == '\n') {
                    if (!word.empty()) seen.push_back(word);
                    word.clear();
                } else {
                    word += c;
                }
            }
        }
        EXPECT_EQ(seen, words) << text;
    }
}

TEST(TtsText, WavHeaderAndSamples) {
    const std::vector<float> samples = {1.5F, -1.5F, 0.5F, 0.0F, -0.5F};
    const std::string wav = sp::encode_wav_pcm16(samples, 44100);
    ASSERT_EQ(wav.size(), 44U + 10U);
    // WAV numbers are little-endian. The cast to an unsigned byte comes first because a plain char
    // may be signed, and a byte above 127 would then spread its sign over the higher bits.
    const auto u32 = [&](std::size_t at) {
        return std::uint32_t(std::uint8_t(wav[at])) | std::uint32_t(std::uint8_t(wav[at + 1])) << 8 |
               std::uint32_t(std::uint8_t(wav[at + 2])) << 16 | std::uint32_t(std::uint8_t(wav[at + 3])) << 24;
    };
    const auto i16 = [&](std::size_t at) {
        return std::int16_t(std::uint16_t(std::uint8_t(wav[at])) | std::uint16_t(std::uint8_t(wav[at + 1])) << 8);
    };
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
    // The RIFF size leaves out the first 8 bytes, the tag and the size itself: 54 - 8 = 46.
    EXPECT_EQ(u32(4), 36U + 10U);
    EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(u32(16), 16U);
    EXPECT_EQ(i16(20), 1);
    EXPECT_EQ(i16(22), 1);
    EXPECT_EQ(u32(24), 44100U);
    // Bytes per second: 44100 samples of one channel at 2 bytes each.
    EXPECT_EQ(u32(28), 88200U);
    EXPECT_EQ(i16(32), 2);
    EXPECT_EQ(i16(34), 16);
    EXPECT_EQ(wav.substr(36, 4), "data");
    EXPECT_EQ(u32(40), 10U);
    // Samples are clamped to -1..1, scaled by 32767 and truncated toward zero: 0.5 gives 16383.5
    // and then 16383. The lowest value is therefore -32767, not -32768.
    const std::vector<std::int16_t> expected = {32767, -32767, 16383, 0, -16383};
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(i16(44 + 2 * i), expected[i]) << i;
}

}  // namespace
