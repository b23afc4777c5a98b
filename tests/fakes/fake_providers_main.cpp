// dz_fake_providers: the three fake text providers (OpenAI-compatible, Anthropic, Gemini) on
// 127.0.0.1 until SIGINT, SIGTERM or SIGHUP, for trying the gateway by hand:
//
//   dz_fake_providers [--key KEY]
//
// prints one line per provider, the setting that points the gateway at it:
//   DOZEZAVIV_GATEWAY_OPENAI_URL=http://127.0.0.1:<port>/v1
//   DOZEZAVIV_GATEWAY_ANTHROPIC_URL=http://127.0.0.1:<port>/v1
//   DOZEZAVIV_GATEWAY_GOOGLE_URL=http://127.0.0.1:<port>/v1beta
// Each fake accepts only KEY (by default "sk-fake-provider-key-0000").
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "fakes/provider_fakes.h"
#include "kit/stop_signals.h"

int main(int argc, char** argv) {
    std::string key = "sk-fake-provider-key-0000";
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--key" && i + 1 < argc) {
            key = argv[++i];
        } else {
            std::fputs("usage: dz_fake_providers [--key KEY]\n", stderr);
            return 2;
        }
    }
    const testkit::StopSignals stop;

    const testkit::FakeProvider openai(testkit::WireKind::openai, key);
    const testkit::FakeProvider anthropic(testkit::WireKind::anthropic, key);
    const testkit::FakeProvider gemini(testkit::WireKind::gemini, key);
    std::printf("DOZEZAVIV_GATEWAY_OPENAI_URL=%s\n", openai.base_url().c_str());
    std::printf("DOZEZAVIV_GATEWAY_ANTHROPIC_URL=%s\n", anthropic.base_url().c_str());
    std::printf("DOZEZAVIV_GATEWAY_GOOGLE_URL=%s\n", gemini.base_url().c_str());
    std::fflush(stdout);

    stop.wait();
    return 0;
}
