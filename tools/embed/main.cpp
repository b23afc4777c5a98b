// dozezaviv-embed: prints the 384 floats of each text given, one line per text, as the local
// sentence embedder makes them, followed on standard error by each vector's length (1 for a
// unit vector). With --model and --tokenizer it runs those files (the stand-in model of the build
// works offline); without them it fetches the configured model into the cache like the app.
//
//   dozezaviv-embed --model build/tools/embed/models/sentence_standin.onnx
//                   --tokenizer tests/inference/data/tokenizer.json "Hello, world."   (one line)
#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "handlers/embedding/local_embedding.h"

int main(int argc, char** argv) {
    using handlers::embedding::LocalModelSettings;
    LocalModelSettings settings = LocalModelSettings::from_environment();
    std::vector<std::string> texts;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if ((arg == "--model" || arg == "--tokenizer") && i + 1 < argc) {
            (arg == "--model" ? settings.local_model : settings.local_tokenizer) = argv[++i];
        } else {
            texts.emplace_back(arg);
        }
    }
    if (texts.empty()) {
        std::fprintf(stderr, "usage: dozezaviv-embed [--model FILE --tokenizer FILE] TEXT...\n");
        return 2;
    }
    handlers::embedding::LocalEmbedder embedder([&] { return settings; });
    auto vectors = embedder.embed(texts);
    if (!vectors) {
        std::fprintf(stderr, "%s\n", vectors.error().c_str());
        return 1;
    }
    for (const auto& vector : *vectors) {
        double norm = 0;
        for (std::size_t i = 0; i < vector.size(); ++i) {
            std::printf(i == 0 ? "%.7g" : " %.7g", static_cast<double>(vector[i]));
            norm += static_cast<double>(vector[i]) * static_cast<double>(vector[i]);
        }
        std::printf("\n");
        std::fprintf(stderr, "%zu floats, length %.6f\n", vector.size(), std::sqrt(norm));
    }
    return 0;
}
