// tesseract behind the codecs module's page text recognition. Each thread keeps one engine for
// the language data folder it was started with, so the pages of a chapter share its start-up.
#include "codecs/codec_parts.h"

#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <omp.h>

#include <memory>

namespace codecs {

namespace {

struct Engine {
    std::unique_ptr<tesseract::TessBaseAPI> api;
    std::string data_dir;
};

core::Result<tesseract::TessBaseAPI*> engine_for(const std::string& data_dir) {
    thread_local Engine engine;
    // tesseract's parallel loops ask for a fixed number of threads that spin-wait for each other;
    // on a busy machine that makes a page several times slower. Dynamic adjustment lets the
    // OpenMP runtime give each loop only the cores the load leaves free.
    thread_local const bool adaptive = [] {
        omp_set_dynamic(1);
        return true;
    }();
    (void)adaptive;
    if (engine.api && engine.data_dir == data_dir) return engine.api.get();
    auto api = std::make_unique<tesseract::TessBaseAPI>();
    // tesseract writes its own diagnostics to standard error; the caller reports the failure.
    if (api->Init(data_dir.empty() ? nullptr : data_dir.c_str(), "eng") != 0) {
        engine.api.reset();
        return core::fail("tesseract could not load the language data \"eng\"" +
                          (data_dir.empty() ? std::string() : " from " + data_dir));
    }
    api->SetVariable("debug_file", "/dev/null");
    engine.api = std::move(api);
    engine.data_dir = data_dir;
    return engine.api.get();
}

}  // namespace

core::Result<std::vector<TextLine>> recognize_lines(const std::filesystem::path& image, const std::string& data_dir) {
    auto pixels = decode_grey8(image);
    if (!pixels) return core::fail("tesseract cannot read the image: " + pixels.error());
    auto api = engine_for(data_dir);
    if (!api) return core::fail(api.error());
    tesseract::TessBaseAPI& tess = **api;
    tess.SetImage(reinterpret_cast<const unsigned char*>(pixels->pixels.data()), pixels->width, pixels->height, 1,
                  pixels->width);
    std::vector<TextLine> lines;
    if (tess.Recognize(nullptr) != 0) {
        tess.Clear();
        return core::fail("tesseract could not recognise the page");
    }
    std::unique_ptr<tesseract::ResultIterator> it(tess.GetIterator());
    if (it) {
        const double width = pixels->width;
        const double height = pixels->height;
        do {
            std::unique_ptr<char[]> text(it->GetUTF8Text(tesseract::RIL_TEXTLINE));
            if (!text) continue;
            int left = 0, top = 0, right = 0, bottom = 0;
            if (!it->BoundingBox(tesseract::RIL_TEXTLINE, &left, &top, &right, &bottom)) continue;
            lines.push_back(TextLine{text.get(), left / width, 1.0 - top / height});
        } while (it->Next(tesseract::RIL_TEXTLINE));
    }
    tess.Clear();
    return lines;
}

}  // namespace codecs
