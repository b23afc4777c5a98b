// dz_fake_image_providers: the five fake image providers (OpenAI, Gemini, OpenRouter, fal's
// catalogue, Black Forest Labs) on 127.0.0.1 until SIGINT, SIGTERM or SIGHUP, for trying the
// gateway's image commands by hand:
//
//   dz_fake_image_providers [--key KEY]
//
// prints one line per setting that points the gateway at a fake:
//   DOZEZAVIV_GATEWAY_IMAGE_OPENAI_URL=http://127.0.0.1:<port>/v1
//   DOZEZAVIV_GATEWAY_IMAGE_GOOGLE_URL=http://127.0.0.1:<port>/v1beta
//   DOZEZAVIV_GATEWAY_IMAGE_OPENROUTER_URL=http://127.0.0.1:<port>/api/v1
//   DOZEZAVIV_GATEWAY_IMAGE_FAL_URL=http://127.0.0.1:<port>
//   DOZEZAVIV_GATEWAY_IMAGE_FAL_CATALOGUE_URL=http://127.0.0.1:<port>
//   DOZEZAVIV_GATEWAY_IMAGE_BFL_URL=http://127.0.0.1:<port>/v1
//   DOZEZAVIV_GATEWAY_IMAGE_FAL_HOSTS=127.0.0.1
//   DOZEZAVIV_GATEWAY_IMAGE_BFL_HOSTS=127.0.0.1
//   DOZEZAVIV_GATEWAY_IMAGE_HTTP_HOSTS=127.0.0.1
// (the last three let the fakes' task addresses, plain http on loopback, be sent the key). Each
// fake also answers generations for its default model (FakeImageProvider::default_model) with a
// small PNG picture; fal and Black Forest Labs are polled a few times first. Each fake accepts only KEY (by default "img-fake-provider-key-0000"); fal's catalogue needs none.
#include <cstdio>
#include <string>
#include <string_view>

#include "fakes/image_fakes.h"
#include "kit/stop_signals.h"

int main(int argc, char** argv) {
    std::string key = "img-fake-provider-key-0000";
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--key" && i + 1 < argc) {
            key = argv[++i];
        } else {
            std::fputs("usage: dz_fake_image_providers [--key KEY]\n", stderr);
            return 2;
        }
    }
    const testkit::StopSignals stop;

    using testkit::FakeImageProvider;
    using testkit::ImageWire;
    const FakeImageProvider openai(ImageWire::openai, key);
    const FakeImageProvider gemini(ImageWire::gemini, key);
    const FakeImageProvider openrouter(ImageWire::openrouter, key);
    const FakeImageProvider fal(ImageWire::fal, key);
    const FakeImageProvider bfl(ImageWire::bfl, key);
    std::printf("DOZEZAVIV_GATEWAY_IMAGE_OPENAI_URL=%s\n", openai.base_url().c_str());
    std::printf("DOZEZAVIV_GATEWAY_IMAGE_GOOGLE_URL=%s\n", gemini.base_url().c_str());
    std::printf("DOZEZAVIV_GATEWAY_IMAGE_OPENROUTER_URL=%s\n", openrouter.base_url().c_str());
    std::printf("DOZEZAVIV_GATEWAY_IMAGE_FAL_URL=%s\n", fal.base_url().c_str());
    std::printf("DOZEZAVIV_GATEWAY_IMAGE_FAL_CATALOGUE_URL=%s\n", fal.catalogue_url().c_str());
    std::printf("DOZEZAVIV_GATEWAY_IMAGE_BFL_URL=%s\n", bfl.base_url().c_str());
    std::printf("DOZEZAVIV_GATEWAY_IMAGE_FAL_HOSTS=127.0.0.1\n");
    std::printf("DOZEZAVIV_GATEWAY_IMAGE_BFL_HOSTS=127.0.0.1\n");
    std::printf("DOZEZAVIV_GATEWAY_IMAGE_HTTP_HOSTS=127.0.0.1\n");
    std::fflush(stdout);

    stop.wait();
    return 0;
}
