// dz_fake_memory_services: what the memory features reach outside, on 127.0.0.1 until SIGINT,
// SIGTERM or SIGHUP, for trying PDF embedding and the page index by hand:
//
//   dz_fake_memory_services MODEL.onnx TOKENIZER.json
//
// serves the sentence model and tokenizer as the model-hosting site would, and the page index's
// chat endpoint (memory_fakes.h); prints the settings that point the app at them:
//   DOZEZAVIV_MODEL_HUB_URL=http://127.0.0.1:<port>
//   DOZEZAVIV_PAGEINDEX_LLM_URL=http://127.0.0.1:<port>/v1
#include <cstdio>

#include "core/whole_file.h"
#include "fakes/hub_fake.h"
#include "fakes/memory_fakes.h"
#include "kit/stop_signals.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: dz_fake_memory_services MODEL.onnx TOKENIZER.json\n", stderr);
        return 2;
    }
    auto model = core::read_whole_file(argv[1]);
    auto tokenizer = core::read_whole_file(argv[2]);
    if (!model || !tokenizer) {
        std::fputs("dz_fake_memory_services: the model or tokenizer cannot be read\n", stderr);
        return 1;
    }
    const testkit::StopSignals stop;
    testkit::FakeHub hub;
    const std::string repo = "sentence-transformers/all-MiniLM-L6-v2";
    hub.put(repo, "onnx/model.onnx", {*model});
    hub.put(repo, "tokenizer.json", {*tokenizer});
    const testkit::FakePageIndexChat chat;
    std::printf("DOZEZAVIV_MODEL_HUB_URL=%s\n", hub.base_url().c_str());
    std::printf("DOZEZAVIV_PAGEINDEX_LLM_URL=%s\n", chat.base_url().c_str());
    std::fflush(stdout);
    stop.wait();
    return 0;
}
