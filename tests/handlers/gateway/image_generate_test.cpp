// Image generation against the fake image providers on loopback and a real store: each provider's
// request and answer, the edit form as the fake parsed it, polling on an injected clock, the
// addresses a provider answers, downloads, and the progress events.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/base64.h"
#include "core/process.h"
#include "fakes/image_fakes.h"
#include "handlers/content_test_support.h"
#include "handlers/gateway/image_generate.h"
#include "handlers/gateway/image_results.h"
#include "kit/fake_http_server.h"
#include "kit/scoped_env.h"

namespace {

using handlers::gateway::ImageGenerateInput;
using handlers::gateway::PollPacing;
using testkit::FakeImageProvider;
using testkit::ImageWire;
using namespace std::chrono_literals;

// Given to each fake and saved by save(), so a test can compare the whole authorization text, and
// can look for the key where it must not appear.
constexpr const char* kKey = "img-gen-key-wxyz9876";

std::string header_of(const testkit::RecordedRequest& request, const char* name) {
    const auto found = request.headers.find(name);
    return found == request.headers.end() ? "<none>" : found->second;
}

// A clock that moves only when the loop pauses: by the next scripted step, else by the pause.
struct FakeClock {
    std::chrono::steady_clock::time_point now{};
    // Read by index, one entry per pause. Once the entries run out, each pause moves the clock by
    // its own length, so an empty list gives the loop's ordinary pace without any waiting.
    std::vector<std::chrono::milliseconds> steps{};
    // Both the index of the next step and the count the tests check, so reusing a clock without
    // resetting it skips steps and inflates the count.
    std::size_t pauses = 0;

    // Both callbacks hold a pointer to this clock, so it must outlive the call that polls. The
    // fixture keeps one clock as a member and assigns a fresh value to it, which leaves its
    // address unchanged.
    PollPacing pacing() {
        return PollPacing{[this] { return now; },
                          [this](std::chrono::milliseconds pause) {
                              // With steps {180000ms, 1ms} the clock stands at 180.000 s after the
                              // first pause and 180.001 s after the second; a third pause would
                              // add its own length.
                              now += pauses < steps.size() ? steps[pauses] : pause;
                              ++pauses;
                          }};
    }
};

std::string bytes_base64(const std::string& bytes) { return core::base64_encode(std::string_view(bytes)); }

// Runs the real generation code against local fakes. The environment overrides point each provider
// at its fake, save() stores a key through the command, and generate() calls the handler directly
// so that the fake clock can be passed in. Tests then read what the fakes recorded, the emitted
// progress and the stored last_error. Members are built in declaration order and destroyed in
// reverse, so the fakes must stay above the overrides that read their base_url().
class ImageGenerate : public handlers_test::ContentTest {
protected:
    FakeImageProvider openai_{ImageWire::openai, kKey};
    FakeImageProvider gemini_{ImageWire::gemini, kKey};
    FakeImageProvider openrouter_{ImageWire::openrouter, kKey};
    FakeImageProvider fal_{ImageWire::fal, kKey};
    FakeImageProvider bfl_{ImageWire::bfl, kKey};
    testkit::FakeImageHost host_;
    testkit::ScopedEnv openai_env_{"DOZEZAVIV_GATEWAY_IMAGE_OPENAI_URL", openai_.base_url()};
    testkit::ScopedEnv google_env_{"DOZEZAVIV_GATEWAY_IMAGE_GOOGLE_URL", gemini_.base_url()};
    testkit::ScopedEnv openrouter_env_{"DOZEZAVIV_GATEWAY_IMAGE_OPENROUTER_URL", openrouter_.base_url()};
    testkit::ScopedEnv fal_env_{"DOZEZAVIV_GATEWAY_IMAGE_FAL_URL", fal_.base_url()};
    testkit::ScopedEnv bfl_env_{"DOZEZAVIV_GATEWAY_IMAGE_BFL_URL", bfl_.base_url()};
    testkit::ScopedEnv fal_hosts_{"DOZEZAVIV_GATEWAY_IMAGE_FAL_HOSTS", "127.0.0.1"};
    testkit::ScopedEnv bfl_hosts_{"DOZEZAVIV_GATEWAY_IMAGE_BFL_HOSTS", "127.0.0.1"};
    // Plain http is accepted for both loopback names. When a test sees localhost refused, the
    // cause is therefore the provider's own host list and not the scheme.
    testkit::ScopedEnv http_hosts_{"DOZEZAVIV_GATEWAY_IMAGE_HTTP_HOSTS", "127.0.0.1, localhost"};
    testkit::ScopedEnv referer_{"DOZEZAVIV_GATEWAY_REFERER_URL", "https://duzive.test"};
    FakeClock clock_;

    // Saves through the command and not by SQL, so the row has the form the handler looks up. Its
    // provider_id carries the prefix "image:", which last_error() adds again.
    void save(const std::string& provider) {
        call("image_save_credential", {{"providerId", provider}, {"apiKey", kKey}});
    }
    // Fills in what the tests rely on elsewhere: progress() expects the id "req-7" on each event,
    // and the expected request bodies contain this prompt. The aspect ratio stays unset, so a test
    // that needs one sets it afterwards.
    static ImageGenerateInput input(std::string provider, std::string model, std::vector<std::string> sources = {}) {
        ImageGenerateInput in;
        in.request_id = "req-7";
        in.provider_id = std::move(provider);
        in.model = std::move(model);
        in.prompt = "a red fox in snow";
        in.source_images = std::move(sources);
        return in;
    }
    // Skips the dispatcher because a command has no place for a pacing. Time spent polling thus
    // passes on clock_ alone, and a three-minute timeout is tested without waiting for it.
    core::Result<handlers::gateway::ImageGenerateOutput> generate(const ImageGenerateInput& in) {
        return handlers::gateway::generate_image_with_provider(in, app.shell().app(), clock_.pacing());
    }
    // The progress messages sent so far.
    std::vector<std::string> progress() {
        // Besides collecting the messages, this checks each progress event: it must carry the
        // request's id and be addressed to no particular target. Events with other names are
        // passed over.
        std::vector<std::string> out;
        for (const auto& event : app.shell().emitted()) {
            if (event.event != "image://progress") continue;
            EXPECT_EQ(event.payload["request_id"], "req-7");
            EXPECT_FALSE(event.target.has_value());
            out.push_back(event.payload["message"].get<std::string>());
        }
        return out;
    }
    // Reads the failure kept with the image credential. A column that holds NULL comes back as
    // "<null>", which the tests take to mean that no failure is kept.
    std::string last_error(const std::string& provider) {
        return text_of("SELECT last_error FROM byok_credentials WHERE provider_id = 'image:" + provider + "'");
    }
};

TEST_F(ImageGenerate, GeneratesWithEachProvider) {
    for (const char* provider : {"openai", "google", "openrouter", "fal", "bfl"}) save(provider);
    // The content type has a parameter on purpose: the expected mime_type is the whole header
    // value, "image/webp; charset=binary", not just the part before the semicolon.
    const std::string webp = host_.serve("/fox.webp", "RIFF-webp-bytes", "image/webp; charset=binary");
    const std::string sample = FakeImageProvider::sample_base64();
    // One provider call and all it should cause. The rows are filled by position, so a new field
    // must be added to each row in the same place.
    struct Case {
        FakeImageProvider* fake;
        ImageGenerateInput in;
        std::string image_address;  // empty: the fake's default answer
        // Makes the fake answer with snake_case names. The Gemini row that sets it expects the
        // same picture and type as the row without it, so both spellings must be read.
        bool snake = false;
        std::string mime, base64, label;
        std::vector<std::string> messages;
        std::vector<std::string> requests;  // "METHOD target auth" at the fake, in order
        std::string first_body;             // the submission as sent
    };
    const std::string queued_fal = "Queued at fal.ai…";
    Case cases[] = {
        {&openai_,
         input("openai", "gpt-image-1"),
         "",
         false,
         "image/png",
         sample,
         "OpenAI",
         {"Sending to the provider…"},
         {std::string("POST /v1/images/generations Bearer ") + kKey},
         R"({"model":"gpt-image-1","prompt":"a red fox in snow","n":1})"},
        {&openai_,
         input("openai", "gpt-image-1-mini"),
         webp,
         false,
         "image/webp; charset=binary",
         bytes_base64("RIFF-webp-bytes"),
         "OpenAI",
         {"Sending to the provider…"},
         {std::string("POST /v1/images/generations Bearer ") + kKey},
         R"({"model":"gpt-image-1-mini","prompt":"a red fox in snow","n":1})"},
        {&gemini_,
         input("google", "gemini-2.5-flash-image"),
         "",
         false,
         "image/webp",
         sample,
         "Google Gemini",
         {"Sending to the provider…"},
         {std::string("POST /v1beta/models/gemini-2.5-flash-image:generateContent?key=") + kKey + " <none>"},
         R"({"contents":[{"role":"user","parts":[{"text":"a red fox in snow"}]}]})"},
        {&gemini_,
         input("google", "gemini-2.5-flash-image", {"data:image/jpeg;base64,QUJD"}),
         "",
         true,
         "image/webp",
         sample,
         "Google Gemini",
         {"Sending to the provider…"},
         {std::string("POST /v1beta/models/gemini-2.5-flash-image:generateContent?key=") + kKey + " <none>"},
         R"({"contents":[{"role":"user","parts":[{"text":"a red fox in snow"},)"
         R"({"inline_data":{"mime_type":"image/jpeg","data":"QUJD"}}]}]})"},
        {&openrouter_,
         input("openrouter", "google/gemini-2.5-flash-image", {"QUJD"}),
         "",
         false,
         "image/jpeg",
         sample,
         "OpenRouter (your own key)",
         {"Sending to the provider…"},
         {std::string("POST /api/v1/chat/completions Bearer ") + kKey},
         R"({"model":"google/gemini-2.5-flash-image","messages":[{"role":"user","content":[)"
         R"({"type":"text","text":"a red fox in snow"},{"type":"image_url","image_url":)"
         R"({"url":"data:image/png;base64,QUJD"}}]}],"modalities":["image","text"]})"},
        {&openrouter_,
         input("openrouter", "google/gemini-2.5-flash-image"),
         webp,
         false,
         "image/webp; charset=binary",
         bytes_base64("RIFF-webp-bytes"),
         "OpenRouter (your own key)",
         {"Sending to the provider…"},
         {std::string("POST /api/v1/chat/completions Bearer ") + kKey},
         R"({"model":"google/gemini-2.5-flash-image","messages":[{"role":"user","content":[)"
         R"({"type":"text","text":"a red fox in snow"}]}],"modalities":["image","text"]})"},
        {&fal_,
         input("fal", "fal-ai/flux/dev", {"QUJD", "data:image/webp;base64,REVG"}),
         "",
         false,
         "image/png",
         sample,
         "fal.ai",
         {"Sending to the provider…", queued_fal},
         {std::string("POST /fal-ai/flux/dev Key ") + kKey, std::string("GET /requests/task-1/status Key ") + kKey,
          std::string("GET /requests/task-1/status Key ") + kKey,
          std::string("GET /requests/task-1/status Key ") + kKey, std::string("GET /requests/task-1 Key ") + kKey,
          "GET /files/sample.png <none>"},
         R"({"prompt":"a red fox in snow","image_url":"data:image/png;base64,QUJD",)"
         R"("image_urls":["data:image/png;base64,QUJD","data:image/webp;base64,REVG"]})"},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.label + " " + *c.in.model);
        // Several rows share a fake and its settings last between calls, so both are set for each
        // row, including the empty address and false that restore the default answer.
        c.fake->set_image_address(c.image_address);
        c.fake->set_snake_case(c.snake);
        // Rows for the same provider would otherwise see each other's requests. Clearing drops the
        // recordings and not the served pictures: a later row still downloads the webp served
        // before the loop.
        c.fake->server().clear();
        host_.server().clear();
        app.shell().clear_emitted();
        auto out = generate(c.in);
        ASSERT_TRUE(out) << out.error();
        EXPECT_EQ(out->mime_type, c.mime);
        EXPECT_EQ(out->base64, c.base64);
        EXPECT_EQ(out->model, *c.in.model);
        EXPECT_EQ(out->provider, c.label);
        EXPECT_EQ(progress(), c.messages);
        std::vector<std::string> seen;
        for (const auto& r : c.fake->requests()) {
            std::string auth = header_of(r, "authorization");
            seen.push_back(r.method + " " + r.target + " " + auth);
        }
        // Compares the complete list in order, so an extra poll, a missing result fetch or a key
        // sent with the download each fails here.
        EXPECT_EQ(seen, c.requests);
        // Stops the test if nothing arrived, because front() on an empty list is undefined.
        ASSERT_FALSE(c.fake->requests().empty());
        EXPECT_EQ(c.fake->requests().front().body, c.first_body);
        if (c.fake == &openrouter_) {
            EXPECT_EQ(header_of(c.fake->requests().front(), "http-referer"), "https://duzive.test");
            EXPECT_EQ(header_of(c.fake->requests().front(), "x-title"), "Duzive");
        }
        // A picture fetched by address went without any key.
        for (const auto& r : host_.requests()) {
            EXPECT_EQ(header_of(r, "authorization"), "<none>");
            EXPECT_EQ(header_of(r, "x-key"), "<none>");
        }
        // A picture embedded in the reply must cause no download, and one given by address exactly
        // one. The default fal.ai picture lies on the fal.ai fake itself, so it does not count
        // here.
        EXPECT_EQ(host_.requests().size(), c.image_address.empty() ? 0u : 1u);
    }

    // Black Forest Labs: two of three sources as bare base64, the aspect ratio as given, "x-key"
    // on the task and its polls, none on the download.
    app.shell().clear_emitted();
    // The fal.ai row above polled on this same clock. Without a reset its pauses would be added to
    // the two expected below.
    clock_ = FakeClock{};
    // The sources cover three situations: a data URL that must be stripped to "QUJD", bare base64
    // that goes through unchanged, and a third image that must not appear in the body.
    ImageGenerateInput in = input("bfl", "flux-pro-1.1", {"data:image/jpeg;base64,QUJD", "REVG", "R0hJ"});
    in.aspect_ratio = "16:9";
    auto out = generate(in);
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(out->base64, sample);
    EXPECT_EQ(out->mime_type, "image/png");
    EXPECT_EQ(out->provider, "Black Forest Labs");
    EXPECT_EQ(progress(), (std::vector<std::string>{"Sending to the provider…", "Queued at Black Forest Labs…"}));
    std::vector<std::string> seen;
    for (const auto& r : bfl_.requests()) seen.push_back(r.method + " " + r.target + " " + header_of(r, "x-key"));
    EXPECT_EQ(seen,
              (std::vector<std::string>{
                  std::string("POST /v1/flux-pro-1.1 ") + kKey, std::string("GET /v1/get_result?id=task-1 ") + kKey,
                  std::string("GET /v1/get_result?id=task-1 ") + kKey, "GET /files/sample.png <none>"}));
    EXPECT_EQ(bfl_.requests().front().body,
              R"({"prompt":"a red fox in snow","input_image":"QUJD","input_image_2":"REVG","aspect_ratio":"16:9"})");
    // One pause for each of the two polls; neither the submission nor the download waits.
    EXPECT_EQ(clock_.pauses, 2u);
    EXPECT_EQ(last_error("bfl"), "<null>");
}

TEST_F(ImageGenerate, AnswersThroughTheDispatcherInKeyOrder) {
    save("openai");
    // This path has no injected clock, which does not matter here since the OpenAI exchange is a
    // single request without polling.
    const core::Json answer = call(
        "image_generate",
        {{"input", {{"request_id", "req-7"}, {"provider_id", "openai"}, {"model", "gpt-image-1"}, {"prompt", ""}}}});
    // Comparing the dumped text, and not the parsed object, also fixes the order of the keys and
    // rules out extra fields.
    EXPECT_EQ(answer.dump(), R"({"base64":")" + FakeImageProvider::sample_base64() +
                                 R"(","mime_type":"image/png","model":"gpt-image-1","provider":"OpenAI"})");
    // An empty prompt is not rejected locally: it reaches the provider as an empty string.
    EXPECT_EQ(openai_.requests().back().body, R"({"model":"gpt-image-1","prompt":"","n":1})");
    // Absent sources are none; null is no list.
    EXPECT_NE(
        rejection(
            "image_generate",
            {{"input", {{"request_id", "r"}, {"provider_id", "openai"}, {"prompt", "p"}, {"source_images", nullptr}}}}),
        "");
    // Still the one request from the first call, so the input with a null list was turned down
    // before anything was sent.
    EXPECT_EQ(openai_.requests().size(), 1u);
}

TEST_F(ImageGenerate, EditSendsTheFirstSourceAsAForm) {
    save("openai");
    // Bytes that are not valid UTF-8 show that the picture travels unaltered. A hex escape takes
    // in as many hex digits as follow it, and this one ends only because "j" is not one; text
    // starting with a to f would change the byte.
    const std::string jpeg = "\xFF\xD8\xFF\xE0jpeg-bytes";
    // The first row takes its type from the data URL. The second is bare base64 with no type of
    // its own and is sent as image/png.
    struct Case {
        std::string source;
        std::string content_type;
        std::string bytes;
    } cases[] = {
        {"data:image/jpeg;base64," + bytes_base64(jpeg), "image/jpeg", jpeg},
        {bytes_base64("png-bytes"), "image/png", "png-bytes"},
    };
    for (const Case& c : cases) {
        openai_.server().clear();
        // Two more sources follow the one under test. The form must still have exactly three
        // parts, which shows that the extra images are left out without an error.
        auto out = generate(input("openai", "gpt-image-1", {c.source, "QUJD", "REVG"}));
        ASSERT_TRUE(out) << out.error();
        ASSERT_EQ(openai_.requests().size(), 1u);
        const testkit::RecordedRequest edit = openai_.requests().front();
        EXPECT_EQ(edit.path, "/v1/images/edits");
        EXPECT_EQ(header_of(edit, "authorization"), std::string("Bearer ") + kKey);
        // The parts are read by index below, so a wrong count has to end the test here.
        ASSERT_EQ(edit.parts.size(), 3u);  // sorted by name: image, model, prompt
        EXPECT_EQ(edit.parts[0].name, "image");
        // The file name is the same in both rows, even for a JPEG; the part's content type is what
        // tells the provider the real format.
        EXPECT_EQ(edit.parts[0].filename, "source.png");
        EXPECT_EQ(edit.parts[0].content_type, c.content_type);
        EXPECT_EQ(edit.parts[0].content, c.bytes);
        EXPECT_EQ(edit.parts[1].name + "=" + edit.parts[1].content, "model=gpt-image-1");
        EXPECT_EQ(edit.parts[2].name + "=" + edit.parts[2].content, "prompt=a red fox in snow");
    }
    openai_.server().clear();
    // The spaces and the exclamation mark lie outside the base64 alphabet. Decoding happens before
    // the request is built, so the call fails with nothing sent, yet the failure is still kept on
    // the credential.
    auto broken = generate(input("openai", "gpt-image-1", {"data:image/png;base64,not base64!"}));
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error(), "Unreadable source image: Invalid base64");
    EXPECT_EQ(last_error("openai"), "Unreadable source image: Invalid base64");
    EXPECT_TRUE(openai_.requests().empty());
}

// Every row runs the real polling loop, which pauses, polls and then decides. The time limit is
// tested between rounds and not between a pause and its poll, so a round that has begun still gets
// its answer, even past three minutes.
TEST_F(ImageGenerate, PollsOnTheInjectedClock) {
    save("fal");
    save("bfl");
    struct Case {
        FakeImageProvider* fake;
        std::string provider, model;
        // The states are answered one per poll and the last one repeats: a lone "Pending" serves
        // all 151 polls.
        std::vector<std::string> states;
        std::vector<std::chrono::milliseconds> steps;  // clock moves per pause (then 1.2 s each)
        std::string error;                             // empty: the picture came
        std::size_t polls;
        // One such event is due for every fifth poll that finds the task unfinished: 151
        // unfinished polls give 30, five give 1, and fewer give none.
        std::size_t still;  // "Still generating…" events
    };
    const std::string too_long = "The provider is still working after three minutes.";
    // The scripted rows pin the limit to the millisecond. With {180000ms, 1ms} the first poll
    // happens at exactly 180.000 s, which is still in time, so a second follows at 180.001 s and
    // ends the wait. With {180001ms} the limit has passed by the first poll, and no other is made.
    // The refusal rows end at the second poll, far inside the limit.
    const Case cases[] = {
        // 150 pauses of 1.2 s reach exactly 180.000 s: still in time, so a 151st poll follows.
        {&bfl_, "bfl", "flux-pro-1.1", {"Pending"}, {}, too_long, 151, 30},
        {&fal_, "fal", "fal-ai/flux/dev", {"IN_PROGRESS"}, {}, too_long, 151, 30},
        {&bfl_, "bfl", "flux-pro-1.1", {"Pending"}, {180000ms, 1ms}, too_long, 2, 0},
        {&bfl_, "bfl", "flux-pro-1.1", {"Pending"}, {180001ms}, too_long, 1, 0},
        {&bfl_, "bfl", "flux-pro-1.1", {"Pending", "Pending", "Pending", "Pending", "Pending", "Ready"}, {}, "", 6, 1},
        {&bfl_,
         "bfl",
         "flux-pro-1.1",
         {"Pending", "Request Moderated"},
         {},
         "Black Forest Labs refused: Request Moderated",
         2,
         0},
        {&fal_, "fal", "fal-ai/flux/dev", {"IN_QUEUE", "FAILED"}, {}, "fal.ai reported FAILED", 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.provider + " " + (c.error.empty() ? "ready" : c.error));
        c.fake->set_poll_states(c.states);
        c.fake->server().clear();
        app.shell().clear_emitted();
        // Steps are looked up by the number of pauses so far, so both must start afresh in each
        // row.
        clock_ = FakeClock{};
        clock_.steps = c.steps;
        auto out = generate(input(c.provider, c.model));
        if (c.error.empty()) {
            EXPECT_TRUE(out) << out.error();
        } else {
            ASSERT_FALSE(out);
            EXPECT_EQ(out.error(), c.error);
            EXPECT_EQ(last_error(c.provider), c.error);
        }
        // Counts status polls only. Downloads under /files/ and fal.ai's result at exactly
        // /requests/task-1 are also GETs but are left out; /requests/task-1/status differs from
        // that path and counts. Each comparison adds 0 or 1.
        std::size_t polls = 0;
        for (const auto& r : c.fake->requests())
            polls += r.method == "GET" && r.path.find("/files/") == std::string::npos && r.path != "/requests/task-1";
        EXPECT_EQ(polls, c.polls);
        // Each poll has its own pause, the first included, so the provider is not asked
        // immediately after the submission.
        EXPECT_EQ(clock_.pauses, c.polls);
        std::size_t still = 0;
        for (const std::string& message : progress()) still += message == "Still generating…";
        EXPECT_EQ(still, c.still);
    }
    // A success clears the kept failure.
    bfl_.set_poll_states({"Ready"});
    // The last Black Forest Labs row ended in a refusal, so its message is still stored when this
    // call starts; the check after it would prove nothing otherwise.
    ASSERT_TRUE(generate(input("bfl", "flux-pro-1.1")));
    EXPECT_EQ(last_error("bfl"), "<null>");
}

TEST_F(ImageGenerate, SendsTheKeyOnlyToTheProvidersOwnHosts) {
    save("fal");
    save("bfl");
    // Stands for a foreign host. It records whatever reaches it, so an empty list at the end
    // proves that refused addresses were not even contacted.
    testkit::FakeHttpServer elsewhere;
    const std::string port = std::to_string(bfl_.server().port());
    {
        // A regional polling host under another loopback name.
        testkit::ScopedEnv hosts{"DOZEZAVIV_GATEWAY_IMAGE_BFL_HOSTS", "bfl.test, localhost"};
        bfl_.set_task_address("http://localhost:" + port);
        bfl_.set_poll_states({"Ready"});
        auto out = generate(input("bfl", "flux-pro-1.1"));
        ASSERT_TRUE(out) << out.error();
        ASSERT_EQ(bfl_.requests().size(), 3u);
        // Index 1 is the poll, between the submission and the download. Its host header proves
        // that the returned address was followed and not replaced by the configured base address.
        EXPECT_EQ(header_of(bfl_.requests()[1], "host"), "localhost:" + port);
        EXPECT_EQ(header_of(bfl_.requests()[1], "x-key"), kKey);
    }
    struct Case {
        FakeImageProvider* fake;
        std::string provider, model, task_address;
    } refused[] = {
        {&fal_, "fal", "fal-ai/flux/dev", "http://localhost:" + std::to_string(elsewhere.port())},
        {&bfl_, "bfl", "flux-pro-1.1", "http://localhost:" + std::to_string(elsewhere.port())},
        // https is required of any host not configured for plain http.
        {&fal_, "fal", "fal-ai/flux/dev", "http://127.0.0.2:" + std::to_string(elsewhere.port())},
    };
    testkit::ScopedEnv fal_hosts{"DOZEZAVIV_GATEWAY_IMAGE_FAL_HOSTS", "127.0.0.1,127.0.0.2"};
    for (const Case& c : refused) {
        SCOPED_TRACE(c.task_address);
        c.fake->set_task_address(c.task_address);
        c.fake->server().clear();
        app.shell().clear_emitted();
        auto out = generate(input(c.provider, c.model));
        ASSERT_FALSE(out);
        EXPECT_EQ(out.error(), "The provider returned an address outside its own hosts.");
        EXPECT_EQ(c.fake->requests().size(), 1u);  // the submission only
        // The "Queued" message is missing because the address is checked before the task is
        // announced as queued.
        EXPECT_EQ(progress(), std::vector<std::string>{"Sending to the provider…"});
    }
    EXPECT_TRUE(elsewhere.requests().empty());
}

TEST_F(ImageGenerate, ProviderAddressRule) {
    using handlers::gateway::provider_address_allowed;
    // An entry matches the host itself and any name that ends in a dot plus the entry. So
    // api.eu.bfl.ai passes, while evilbfl.ai, which merely ends in the same letters, does not.
    const std::vector<std::string> bfl{"bfl.ai"};
    const std::vector<std::string> http{"127.0.0.1"};
    // Upper case in the host makes no difference. A relative path and an empty string are refused
    // too, since neither has a scheme or a host to check.
    const struct {
        const char* url;
        bool allowed;
    } cases[] = {
        {"https://api.bfl.ai/v1/get_result?id=1", true},
        {"https://api.eu.bfl.ai/v1/get_result?id=1", true},
        {"https://bfl.ai/x", true},
        {"https://API.US1.BFL.AI/x", true},
        {"http://api.bfl.ai/x", false},   // plain http to a host not configured for it
        {"https://evilbfl.ai/x", false},  // not a name under bfl.ai
        {"https://bfl.ai.example.com/x", false},
        {"https://bfl.ai@example.com/x", false},  // the host is example.com
        {"ftp://api.bfl.ai/x", false},
        {"/v1/get_result?id=1", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(provider_address_allowed(c.url, bfl, http), c.allowed) << c.url;
    // The port plays no part in the match. Together with the next check this shows that plain http
    // needs the host on both lists: being the provider's own host is not enough.
    EXPECT_TRUE(provider_address_allowed("http://127.0.0.1:9/x", {"127.0.0.1"}, http));
    EXPECT_FALSE(provider_address_allowed("http://127.0.0.1:9/x", {"127.0.0.1"}, {}));
}

TEST_F(ImageGenerate, DownloadsAndSourceImages) {
    using handlers::gateway::download_image_as_base64;
    using handlers::gateway::ImageSettings;
    const std::string page = testkit::FakeImageHost::broken_page();
    // The rows cover a good answer, two error statuses, a body one byte over the limit set below,
    // and a port where nothing listens. Only the first 200 characters of an error page go into the
    // message.
    const struct {
        std::string url;
        std::string result;  // "type|base64" or the error
    } cases[] = {
        {host_.serve("/a.png", "png!", "image/png; q=0.9"), "image/png; q=0.9|" + bytes_base64("png!")},
        {host_.address("/missing.png"), "That model was not found at the provider."},
        {host_.address("/broken.png"), "Provider error 500: " + page.substr(0, 200)},
        {host_.serve("/big.png", std::string(1001, 'x'), "image/png"), "Could not read the image: "},
        {"http://127.0.0.1:" + std::to_string(testkit::closed_port()) + "/x.png", "Could not download the image: "},
    };
    testkit::ScopedEnv cap{"DOZEZAVIV_GATEWAY_IMAGE_MAX_BYTES", "1000"};
    for (const auto& c : cases) {
        // The settings are read from the environment here, after the 1000-byte limit has been set;
        // reading them any earlier would let the 1001-byte picture through.
        auto got = download_image_as_base64(c.url, ImageSettings::from_environment());
        const std::string text = got ? got->media_type + "|" + got->base64 : got.error();
        // These two messages end with a detail that depends on the system or the library, so only
        // the beginning is compared, plus the fact that some detail follows it.
        if (c.result.ends_with(": ")) {
            EXPECT_TRUE(text.starts_with(c.result) && text.size() > c.result.size()) << text;
        } else {
            EXPECT_EQ(text, c.result) << c.url;
        }
    }

    using handlers::gateway::split_source_image;
    using handlers::gateway::to_data_url;
    // The text is cut at the first comma, so "AB,CD" keeps its second one. An empty type stays
    // empty and is not replaced by a default. Without a comma nothing is cut off, and the whole
    // text becomes the data with type image/png.
    const struct {
        const char* text;
        const char* type;
        const char* data;
    } splits[] = {
        {"data:image/webp;base64,UklG", "image/webp", "UklG"},
        {"data:image/jpeg,AB,CD", "image/jpeg", "AB,CD"},
        {"data:;base64,QQ==", "", "QQ=="},
        {"QUJD", "image/png", "QUJD"},
        {"data:image/png", "image/png", "data:image/png"},
    };
    for (const auto& s : splits) {
        const auto split = split_source_image(s.text);
        EXPECT_EQ(split.media_type + "|" + split.data, std::string(s.type) + "|" + s.data) << s.text;
    }
    EXPECT_EQ(to_data_url("QUJD"), "data:image/png;base64,QUJD");
    // Whatever already begins with "data:" is passed on untouched, even when it is not a
    // well-formed data URL.
    EXPECT_EQ(to_data_url("data:whatever"), "data:whatever");
}

TEST_F(ImageGenerate, ResolutionFailuresSendNothingAndProviderFailuresAreKept) {
    save("google");
    save("bfl");
    // Each row fails while provider, key and model are being settled. These run before any model
    // has been selected, since a stored selection would satisfy the row without one. The id
    // "../models/other" must be refused because the model becomes part of Gemini's request path.
    const struct {
        std::optional<std::string> provider;
        std::optional<std::string> model;
        std::string error;
    } early[] = {
        {std::nullopt, "m", "Duzive AI Cloud generates images on its own path."},
        {"duzive", "m", "Duzive AI Cloud generates images on its own path."},
        {"", "m", "Unknown provider: "},
        {"fal", "m", "No image key saved for fal.ai."},
        {"google", std::nullopt, "Choose a model for this provider first."},
        {"google", "../models/other", "Invalid model id."},
    };
    for (const auto& e : early) {
        ImageGenerateInput in = input("", "");
        // Assigned after the helper has run, because input() takes plain strings and cannot
        // express a missing provider or model.
        in.provider_id = e.provider;
        in.model = e.model;
        auto out = generate(in);
        ASSERT_FALSE(out);
        EXPECT_EQ(out.error(), e.error);
    }
    EXPECT_TRUE(progress().empty());
    EXPECT_TRUE(gemini_.requests().empty());
    // Although google has a saved key, the two rows that failed for it left no mark: these
    // failures concern the request and not the credential.
    EXPECT_EQ(last_error("google"), "<null>");

    // The stored selection's model serves an input without one.
    call("image_select_provider", {{"providerId", "google"}, {"model", "gemini-2.5-flash-image"}});
    ImageGenerateInput in = input("google", "");
    // The model has to be absent for the stored selection to apply, so the empty string given to
    // input() is removed.
    in.model.reset();
    auto out = generate(in);
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(out->model, "gemini-2.5-flash-image");

    // A provider's refusal after the request went out is mapped, kept without the key, then cleared.
    gemini_.answer_submission(400, R"({"error":{"message":"Image is required for this model"}})");
    out = generate(input("google", "gemini-2.5-flash-image"));
    ASSERT_FALSE(out);
    const std::string edits =
        "This model edits a picture you give it. Attach a reference image, or choose a model that generates from a "
        "description.";
    EXPECT_EQ(out.error(), edits);
    // Comparing the first 40 characters is enough to recognise the message and does not tie the
    // test to the length of the stored text.
    EXPECT_EQ(last_error("google").substr(0, 40), edits.substr(0, 40));
    gemini_.answer_submission(500, std::string("upstream failed for key ") + kKey, "text/plain");
    out = generate(input("google", "gemini-2.5-flash-image"));
    ASSERT_FALSE(out);
    // The provider echoed the key, and it is cut out of the message; the space before it remains,
    // hence the trailing blank.
    EXPECT_EQ(out.error(), "Provider error 500: upstream failed for key ");
    // Status 0 withdraws the scripted answer, and the fake replies with its own picture again.
    gemini_.answer_submission(0);
    ASSERT_TRUE(generate(input("google", "gemini-2.5-flash-image")));
    EXPECT_EQ(last_error("google"), "<null>");

    // A store that refuses the bookkeeping does not cost the picture.
    exec("UPDATE byok_credentials SET last_error = 'kept' WHERE provider_id = 'image:google'");
    // Has to follow the statement above, which is itself an UPDATE on this table and would be
    // refused as well.
    fail_every("UPDATE", "byok_credentials");
    out = generate(input("google", "gemini-2.5-flash-image"));
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(out->base64, FakeImageProvider::sample_base64());
    // The success would normally have cleared this text. That it is still there shows the store
    // did refuse the write while the caller got the picture.
    EXPECT_EQ(last_error("google"), "kept");

    bfl_.set_task_address("");
    bfl_.answer_submission(200, R"({"id":"task-1"})");
    out = generate(input("bfl", "flux-pro-1.1"));
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(), "Black Forest Labs did not return a polling URL.");
}

}  // namespace

namespace {

TEST_F(ImageGenerate, AnswersWithoutAPictureAndLostContactFail) {
    for (const char* provider : {"openai", "google", "openrouter", "fal", "bfl"}) save(provider);
    const std::string closed = "http://127.0.0.1:" + std::to_string(testkit::closed_port());
    // Gives the polling path a successful answer that is HTML, so a poll sent to this host gets
    // contact but no JSON.
    host_.serve("/v1/get_result", "<html>busy</html>", "text/html");
    // Submissions here are answered with status 200, so the failure comes from the contents or
    // from the polling that follows. The fal.ai row with only a status_url reports the missing
    // result URL even though queue.fal.run is not an allowed host here: both addresses must be
    // present before either is checked.
    const struct {
        FakeImageProvider* fake;
        std::string provider, model;
        std::string submission;    // the submission's 200 body; empty: the fake's own answer
        std::string task_address;  // where the fake's task addresses point; empty: itself
        std::string error;         // whole, or the prefix when it ends in ": "
    } cases[] = {
        {&openai_, "openai", "gpt-image-1", R"({"data":[]})", "", "OpenAI returned no image."},
        {&openai_, "openai", "gpt-image-1", R"({"data":[{"revised_prompt":"x"}]})", "", "OpenAI returned no image."},
        {&gemini_, "google", "gemini-2.5-flash-image", R"({"candidates":[{"content":{"parts":[{"text":"No."}]}}]})", "",
         "Gemini returned no image — the prompt may have been refused."},
        {&gemini_, "google", "gemini-2.5-flash-image", R"({"promptFeedback":{"blockReason":"SAFETY"}})", "",
         "Gemini returned no image — the prompt may have been refused."},
        {&openrouter_, "openrouter", "google/gemini-2.5-flash-image",
         R"({"choices":[{"message":{"content":"I cannot draw that."}}]})", "", "The model returned no image."},
        {&openrouter_, "openrouter", "google/gemini-2.5-flash-image",
         R"({"choices":[{"message":{"images":[{"image_url":{"url":7}}]}}]})", "", "The model returned no image."},
        {&fal_, "fal", "fal-ai/flux/dev", R"({"request_id":"x"})", "", "fal.ai did not return a status URL."},
        {&fal_, "fal", "fal-ai/flux/dev", R"({"status_url":"https://queue.fal.run/s"})", "",
         "fal.ai did not return a result URL."},
        {&bfl_, "bfl", "flux-pro-1.1", R"({"id":"t","polling_url":null})", "",
         "Black Forest Labs did not return a polling URL."},
        {&bfl_, "bfl", "flux-pro-1.1", "", host_.address(""), "Unreadable provider reply: "},
        {&bfl_, "bfl", "flux-pro-1.1", "", closed, "Lost contact with the provider: "},
        {&openai_, "openai", "gpt-image-1", "this is not JSON", "", "syntax error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.provider + " " + c.submission + " " + c.task_address);
        // An empty submission selects the fake's own reply, which the two polling rows need in
        // order to get as far as polling.
        c.fake->answer_submission(c.submission.empty() ? 0 : 200, c.submission);
        c.fake->set_task_address(c.task_address);
        c.fake->set_poll_states({"Ready"});
        auto out = generate(input(c.provider, c.model));
        ASSERT_FALSE(out);
        if (c.error.ends_with(": ")) {
            EXPECT_TRUE(out.error().starts_with(c.error) && out.error().size() > c.error.size()) << out.error();
        } else if (c.error == "syntax error") {
            // The parser's message has its own text around these words, so they are searched for
            // anywhere in it.
            EXPECT_NE(out.error().find(c.error), std::string::npos) << out.error();
        } else {
            EXPECT_EQ(out.error(), c.error);
        }
        // The scripted answer would otherwise stay in place for later calls to the same fake.
        c.fake->answer_submission(0);
    }
    // Takes precedence over the fixture's address until the end of the test. No answer comes back
    // at all, so the error names the provider and then the transport's reason.
    testkit::ScopedEnv unreachable{"DOZEZAVIV_GATEWAY_IMAGE_OPENAI_URL", closed + "/v1"};
    auto out = generate(input("openai", "gpt-image-1"));
    ASSERT_FALSE(out);
    EXPECT_TRUE(out.error().starts_with("Could not reach OpenAI: ")) << out.error();
}

}  // namespace

namespace {

// By hand: the invoke tool against the fakes prints the reply, and the progress events on
// standard error. The real pacing runs here: two polls 1.2 s apart.
TEST_F(ImageGenerate, TheInvokeToolShowsTheProgressEvents) {
    // The tool reads one JSON command per line. Saving comes first because the tool works on its
    // own data directory, where the key saved by the fixture does not exist.
    const std::string save_line =
        core::Json{{"cmd", "image_save_credential"}, {"args", {{"providerId", "bfl"}, {"apiKey", kKey}}}}.dump();
    const std::string generate_line = core::Json{{"cmd", "image_generate"},
                                                 {"args",
                                                  {{"input",
                                                    {{"request_id", "req-7"},
                                                     {"provider_id", "bfl"},
                                                     {"model", "flux-pro-1.1"},
                                                     {"prompt", "a lighthouse"}}}}}}
                                          .dump();
    // The child process finds the fakes through the environment overrides the fixture has set. Its
    // data directory lies under this test's temporary directory, apart from the fixture's own
    // store.
    core::ProcessSpec launch;
    launch.argv = {DOZEZAVIV_INVOKE_TOOL, "--events", "--data-dir", (app.temp().path() / "invoke-data").string()};
    launch.stdin_data = save_line + "\n" + generate_line + "\n";
    // The 120 seconds cover the whole run and are shorter than the three-minute polling limit, so
    // a run that never got its picture would end here first.
    const core::Result<core::ProcessOutput> run = core::run_process(launch, std::chrono::seconds(120));
    ASSERT_TRUE(run) << run.error();
    EXPECT_EQ(run->exit_code, 0) << run->err;
    EXPECT_NE(run->out.find(R"({"ok":{"base64":")" + FakeImageProvider::sample_base64() +
                            R"(","mime_type":"image/png","model":"flux-pro-1.1","provider":"Black Forest Labs"}})"),
              std::string::npos)
        << run->out;
    // The progress events come before the reply, in order.
    const std::size_t sending = run->out.find(
        R"({"event":"image://progress","payload":{"request_id":"req-7","message":"Sending to the provider…"}})");
    const std::size_t queued = run->out.find(
        R"({"event":"image://progress","payload":{"request_id":"req-7","message":"Queued at Black Forest Labs…"}})");
    // A failed search gives npos, the largest value, which could satisfy a less-than check by
    // accident. Presence is therefore asserted before the positions are compared; the reply itself
    // was found above.
    ASSERT_NE(sending, std::string::npos) << run->out;
    ASSERT_NE(queued, std::string::npos) << run->out;
    EXPECT_LT(sending, queued);
    EXPECT_LT(queued, run->out.find(R"({"ok":{"base64":")"));
    // The key was passed in on standard input, but neither the reply to the save command nor any
    // event may repeat it.
    EXPECT_EQ(run->out.find(kKey), std::string::npos);
}

}  // namespace
