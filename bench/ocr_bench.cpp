// Recognising one 300-dpi page of about 80 words: the memory library's recogniser (tesseract through
// the codecs module, its engine kept by the thread after the first page) beside Debian's tesseract
// program run on the same image, which starts and loads its language data every time.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "bench_main.h"
#include "handlers/memory_pages/chapter_ocr.h"

namespace {

// The page, rendered once with ImageMagick in DejaVu Sans (A4 at 300 dpi).
const std::filesystem::path& page() {
    static bench::TempFolder* folder = nullptr;
    static std::filesystem::path file;
    if (folder == nullptr) {
        folder = new bench::TempFolder();
        file = folder->path() / "page.png";
        std::string text;
        const char* words[] = {"river", "garden", "window", "market", "planet", "silver", "forest", "candle",
                               "bridge", "summer"};
        for (int line = 0; line < 10; ++line) {
            for (int w = 0; w < 8; ++w) text += std::string(words[(line + w) % 10]) + (w < 7 ? " " : "\\n");
        }
        const std::string command = "convert -size 2480x3508 xc:white -font DejaVu-Sans -pointsize 40 -fill black "
                                    "-annotate +200+300 \"" + text + "\" '" + file.string() + "'";
        if (std::system(command.c_str()) != 0) file.clear();
        bench::at_finish([] { delete folder; });
    }
    return file;
}

void BM_RecognizePage(benchmark::State& state) {
    const auto recognize = handlers::memory_pages::tesseract_recognizer();
    if (page().empty()) {
        state.SkipWithError("could not render the page (ImageMagick's convert)");
        return;
    }
    for (auto _ : state) {
        auto lines = recognize(page());
        if (!lines || lines->empty()) {
            state.SkipWithError(lines ? "nothing recognised" : lines.error().c_str());
            break;
        }
        benchmark::DoNotOptimize(lines);
    }
}
BENCHMARK(BM_RecognizePage)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TesseractProgram(benchmark::State& state) {
    if (page().empty()) {
        state.SkipWithError("could not render the page (ImageMagick's convert)");
        return;
    }
    const std::string command = "tesseract '" + page().string() + "' - >/dev/null 2>&1";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("the tesseract program failed");
            break;
        }
    }
}
BENCHMARK(BM_TesseractProgram)->Unit(benchmark::kMillisecond)->UseRealTime();
DZ_BENCH_ANCHOR(BM_RecognizePage, BM_TesseractProgram);

}  // namespace
