// dz_fake_providers: the three fake text providers (OpenAI-compatible, Anthropic, Gemini) on
// 127.0.0.1 until SIGINT, SIGTERM or SIGHUP, for trying the gateway by hand:
//
//   dz_fake_providers [--key KEY] [--reply TEXT] [--allow-origin ORIGIN] [--record FILE]
//
// prints one line per provider, the setting that points the gateway at it:
//   DOZEZAVIV_GATEWAY_OPENAI_URL=http://127.0.0.1:<port>/v1
//   DOZEZAVIV_GATEWAY_ANTHROPIC_URL=http://127.0.0.1:<port>/v1
//   DOZEZAVIV_GATEWAY_GOOGLE_URL=http://127.0.0.1:<port>/v1beta
// Each fake accepts only KEY (by default "sk-fake-provider-key-0000"). With --reply the
// OpenAI-compatible fake answers every whole chat with TEXT; with --allow-origin it lets pages of
// ORIGIN read its replies; with --record it appends each chat request's body to FILE as one JSON
// line.
#include <cstdio>
#include <fstream>
#include <mutex>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "fakes/provider_fakes.h"
#include "kit/stop_signals.h"

int main(int argc, char** argv) {
    std::string key = "sk-fake-provider-key-0000";
    std::optional<std::string> reply;
    std::string origin;
    std::string record;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--key" && i + 1 < argc) {
            key = argv[++i];
        } else if (arg == "--reply" && i + 1 < argc) {
            reply = argv[++i];
        } else if (arg == "--allow-origin" && i + 1 < argc) {
            origin = argv[++i];
        } else if (arg == "--record" && i + 1 < argc) {
            record = argv[++i];
        } else {
            std::fputs("usage: dz_fake_providers [--key KEY] [--reply TEXT] [--allow-origin ORIGIN] [--record FILE]\n", stderr);
            return 2;
        }
    }
    const testkit::StopSignals stop;

    testkit::FakeProvider openai(testkit::WireKind::openai, key);
    if (reply || !record.empty()) {
        auto mutex = std::make_shared<std::mutex>();
        openai.answer_chat([reply, record, mutex](const core::Json& body) {
            if (!record.empty()) {
                const std::lock_guard lock(*mutex);
                std::ofstream(record, std::ios::app) << body.dump() << '\n';
            }
            return reply.value_or("Hello from the fake.");
        });
    }
    if (!origin.empty()) openai.allow_origin(origin);
    const testkit::FakeProvider anthropic(testkit::WireKind::anthropic, key);
    const testkit::FakeProvider gemini(testkit::WireKind::gemini, key);
    std::printf("DOZEZAVIV_GATEWAY_OPENAI_URL=%s\n", openai.base_url().c_str());
    std::printf("DOZEZAVIV_GATEWAY_ANTHROPIC_URL=%s\n", anthropic.base_url().c_str());
    std::printf("DOZEZAVIV_GATEWAY_GOOGLE_URL=%s\n", gemini.base_url().c_str());
    std::fflush(stdout);

    stop.wait();
    return 0;
}
