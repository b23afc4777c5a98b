// Transcription through the fake speech-to-text program planted where the app looks for it.
#include <atomic>
#include <fstream>
#include <set>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/base64.h"
#include "core/whole_file.h"
#include "handlers/speech/stt_transcribe.h"
#include "kit/child.h"
#include "kit/fake_program.h"
#include "kit/scoped_env.h"
#include "kit/temp_dir.h"
#include "kit/test_app.h"

namespace fs = std::filesystem;

namespace {

// Runs transcriptions with a private temporary folder. The order of the members matters: TMPDIR is
// changed before the app is built and put back after the app is gone, so leftover audio files can
// be counted without seeing those of other processes.
class SttTranscribe : public ::testing::Test {
protected:
    fs::path program_folder() const { return app_.data_dir() / "server-parakeet"; }
    fs::path models() const { return app_.data_dir() / "parakeet"; }
    // Links the fake program into the place where the app looks for it. Without this call the app
    // reports the program as missing.
    void plant_program() {
        fs::create_directories(program_folder());
        fs::create_symlink(testkit::bin_dir() / "fakes" / "fake-parakeet-cli", program_folder() / "parakeet-cli");
    }
    void choose_model() {
        fs::create_directories(models());
        std::ofstream(models() / "m.gguf") << "model";
        const std::string config =
            R"({"model_path":")" + (models() / "m.gguf").string() + R"(","language":"en","vad_threshold":0.5,"silence_ms":800})";
        // A failed ASSERT in a helper returns from the helper alone; the calling test carries on
        // and is still marked as failed.
        ASSERT_TRUE(app_.invoke("save_stt_config", {{"config", config}}));
    }
    // The "audio" is plain text that steers the fake: it comes back as the transcript, while words
    // such as "!fail" make it behave in a special way.
    core::Result<core::Json> transcribe(const std::string& audio) {
        return app_.invoke("parakeet_transcribe", {{"wavBase64", core::base64_encode(audio)}});
    }
    // Reads the log the fake keeps beside the program, one JSON object per line and run. No log
    // means that the program was never started, which is an empty list and not an error.
    std::vector<nlohmann::json> runs() {
        std::vector<nlohmann::json> out;
        auto text = core::read_text_file(program_folder() / "record.jsonl");
        if (!text) return out;
        std::size_t start = 0;
        while (start < text->size()) {
            const std::size_t end = text->find('\n', start);
            out.push_back(nlohmann::json::parse(text->substr(start, end - start)));
            start = end + 1;
        }
        return out;
    }
    // Finds audio files the app left behind. The prefix keeps unrelated files in the same folder
    // out of the count.
    std::vector<fs::path> temp_files() const {
        std::vector<fs::path> left;
        for (const auto& entry : fs::directory_iterator(tmp_.path())) {
            if (entry.path().filename().string().starts_with("duzive_stt_")) left.push_back(entry.path());
        }
        return left;
    }

    testkit::TempDir tmp_;
    testkit::ScopedEnv tmpdir_{"TMPDIR", tmp_.path().string()};
    testkit::TestApp app_;
};

TEST_F(SttTranscribe, MissingProgramThenMissingModelThenBadAudio) {
    const std::string missing = "parakeet-cli missing: " + (program_folder() / "parakeet-cli").string() +
                                " (run scripts/fetch-parakeet-server before building)";
    // The audio is invalid from the start, yet the first complaint is about the program and the
    // next about the model. This fixes the order of the checks.
    EXPECT_EQ(app_.invoke("parakeet_transcribe", {{"wavBase64", "!!"}}).error(), missing);
    EXPECT_EQ((*app_.invoke("parakeet_stt_status"))["binary_present"], false);
    plant_program();
    EXPECT_EQ(app_.invoke("parakeet_transcribe", {{"wavBase64", "!!"}}).error(), "no STT model selected");
    EXPECT_EQ(*app_.invoke("parakeet_stt_status"),
              (core::Json{{"ready", false}, {"binary_present", true}, {"model_path", nullptr}}));
    choose_model();
    // Four characters are a full base64 group, so it is the '!' and not the length that gets this
    // refused.
    EXPECT_EQ(app_.invoke("parakeet_transcribe", {{"wavBase64", "ab!d"}}).error(), "invalid base64 audio: Invalid base64");
    EXPECT_EQ(*app_.invoke("parakeet_stt_status"),
              (core::Json{{"ready", true}, {"binary_present", true}, {"model_path", (models() / "m.gguf").string()}}));
    // None of the refusals above may have started the program.
    EXPECT_TRUE(runs().empty());
}

TEST_F(SttTranscribe, RunsTheProgramWithItsContractAndCleansTheTranscript) {
    plant_program();
    choose_model();
    // White space around the base64 text is tolerated. The marker in the middle must vanish
    // without leaving two spaces.
    auto answer = app_.invoke("parakeet_transcribe", {{"wavBase64", " " + core::base64_encode("hello <EOU> world") + "\n"}});
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, "hello world");
    const std::vector<nlohmann::json> recorded = runs();
    ASSERT_EQ(recorded.size(), 1U);
    const std::vector<std::string> argv = recorded[0]["argv"];
    // The recorded list leaves out the program's own name: a subcommand, then two options with
    // their values.
    ASSERT_EQ(argv.size(), 5U);
    EXPECT_EQ(std::vector<std::string>(argv.begin(), argv.begin() + 4),
              (std::vector<std::string>{"transcribe", "--model", (models() / "m.gguf").string(), "--input"}));
    // The process id in the name keeps two running copies of the app from sharing an audio file.
    EXPECT_TRUE(fs::path(argv[4]).filename().string().starts_with("duzive_stt_" + std::to_string(::getpid()) + "_"));
    EXPECT_EQ(fs::path(argv[4]).parent_path(), tmp_.path());
    // The program's own folder is handed over as the library path, so that libraries lying beside
    // it can be found.
    EXPECT_EQ(recorded[0]["ld_library_path"], program_folder().string());

    // The program must not be left waiting for input, so its standard input is closed.
    EXPECT_EQ(*transcribe("!stdin"), "stdin closed");
    // A broken UTF-8 sequence becomes U+FFFD, the three bytes EF BF BD, and the valid "(" after it
    // survives. The answer travels as JSON, which needs valid UTF-8.
    EXPECT_EQ(*transcribe("!badutf8"), "caf\xEF\xBF\xBD(");
    EXPECT_TRUE(temp_files().empty());
}

TEST_F(SttTranscribe, AFailingProgramGivesTheLastSixHundredCharactersOfItsErrors) {
    plant_program();
    choose_model();
    std::string err;
    while (err.size() < 2000) err += "e0123456789";
    // The pattern has 11 characters, so 182 repeats give 2002 and the text is cut to 2000. The
    // last 600 start at 1400. As 1400 is not a multiple of 11 and the text does not repeat within
    // the pattern, a cut off by one would show.
    err.resize(2000);
    EXPECT_EQ(transcribe("!fail").error(), "parakeet-cli failed: " + err.substr(1400));
    EXPECT_TRUE(temp_files().empty());
}

TEST_F(SttTranscribe, EightTranscriptionsAtOnceEachGetTheirOwnWords) {
    plant_program();
    choose_model();
    // Sized before the threads start, so each of them writes to its own element and nothing is
    // reallocated under them. No lock is needed.
    std::vector<core::Result<core::Json>> answers(8);
    std::vector<std::thread> callers;
    for (std::size_t i = 0; i < answers.size(); ++i) {
        // `i` is captured by value because the loop changes it while the threads run.
        callers.emplace_back([&, i] { answers[i] = transcribe("caller" + std::to_string(i) + " <EOB> words"); });
    }
    for (std::thread& caller : callers) caller.join();
    for (std::size_t i = 0; i < answers.size(); ++i) {
        ASSERT_TRUE(answers[i]) << answers[i].error();
        EXPECT_EQ(*answers[i], "caller" + std::to_string(i) + " words");
    }
    // All eight calls share one process id, so eight different paths prove that the file name has
    // a further part that is unique per call.
    std::set<std::string> inputs;
    for (const nlohmann::json& run : runs()) inputs.insert(run["argv"][4].get<std::string>());
    EXPECT_EQ(inputs.size(), 8U);
    EXPECT_TRUE(temp_files().empty());
}

TEST_F(SttTranscribe, QuittingEndsARunningTranscription) {
    plant_program();
    choose_model();
    core::Result<core::Json> answer;
    std::atomic<bool> done{false};
    // The call blocks until the program ends, so it needs its own thread while the test does the
    // stopping.
    std::thread caller([&] {
        answer = transcribe("!sleep 60000");
        done = true;
    });
    // Once the log has an entry the program is really running, and stopping it tests more than a
    // call that has not begun.
    ASSERT_TRUE(testkit::poll_until([&] { return runs().size() == 1; }));
    // The child is listed once it has started; keep ending the running ones until the call returns.
    EXPECT_TRUE(testkit::poll_until([&] {
        handlers::speech::stop_transcriptions();
        return done.load();
    }));
    // `answer` is written by the other thread, so it may be read only after the join.
    caller.join();
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().starts_with("parakeet-cli failed: ")) << answer.error();
    EXPECT_TRUE(temp_files().empty());
}

TEST(CleanTranscript, MarkersAndWhiteSpace) {
    // A marker counts as a space, so "a<EOB>b" gives "a b" and not "ab". Runs of white space
    // shrink to one space and the ends are trimmed. A "]" that stands before the first "[EOU"
    // leaves the text as it is, while one after the markers simply stays.
    const std::pair<std::string, std::string> cases[] = {
        {"hello <EOU> world", "hello world"},
        {"hi [EOU 0.91] there", "hi there"},
        {"a<EOB>b\n\t c  ", "a b c"},
        {"note] then [EOU 0.5] end", "note] then [EOU 0.5] end"},
        {"[EOU 1] x [EOU 2] y ] z", "x y ] z"},
        {"  \n ", ""},
        {"", ""},
    };
    for (const auto& [in, out] : cases) {
        SCOPED_TRACE(in);
        EXPECT_EQ(handlers::speech::clean_transcript(in), out);
    }
}

}  // namespace
