// Page images, packed PDFs, the progress event and the text-layer check.
#include "handlers/memory_pages/page_pdf.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cmath>
#include <system_error>

#include "core/atomic_file.h"
#include "core/json.h"
#include "core/private_files.h"
#include "core/runtime.h"
#include "core/uuid.h"
#include "core/whole_file.h"
#include "handlers/codecs/codec_loader.h"
#include "handlers/memory_pages/text_layer.h"
#include "platform/shell.h"

namespace handlers::memory_pages {

namespace fs = std::filesystem;

namespace {

// Supplies the steps the PDF builders share: loading and shrinking page images, packing them,
// replacing the output file, sending progress and deciding whether a PDF has text. Pixel sizes
// become page sizes at 150 dpi through page_mm. The text verdict is kept in a small marker file
// beside the PDF, tied to the PDF's size and modification time, so an unchanged file is not
// extracted again. The constant below is the fewest words in the whole document that count as a
// text layer.
constexpr std::size_t kTextLayerWords = 40;

// Size and modification second joined by a colon: 2048 bytes changed at second 1000 give
// "2048:1000". If stat fails, or the time is negative, the second part is 0.
std::string fingerprint(const fs::path& pdf, std::uintmax_t size) {
    struct stat info {};
    std::int64_t seconds = 0;
    if (::stat(pdf.c_str(), &info) == 0) seconds = std::max<std::int64_t>(0, info.st_mtim.tv_sec);
    return std::to_string(size) + ":" + std::to_string(seconds);
}

}  // namespace

// Shrinks to the limit and never enlarges. With a limit of 1600, 3000 by 2000 becomes 1600 by
// 1067, while 1200 by 900 stays as it is.
PictureSize page_fit(PictureSize source, int limit) {
    const int longer = std::max(source.width, source.height);
    if (longer <= limit) return source;
    const float scale = static_cast<float>(limit) / static_cast<float>(longer);
    const auto side = [&](int pixels) {
        // The floor of 1 matters for very thin pictures: 5000 by 1 at a limit of 1600 would
        // otherwise round to a height of 0.
        return std::max(1, static_cast<int>(std::lround(static_cast<float>(pixels) * scale)));
    };
    return {side(source.width), side(source.height)};
}

core::Result<PageJpeg> load_page_jpeg(const fs::path& file, int limit, int quality) {
    auto bytes = core::read_whole_file(file);
    if (!bytes) return core::fail("Open page image failed (" + file.string() + "): " + bytes.error());
    auto table = handlers::codecs::codec_table();
    if (!table) return core::fail(table.error());
    // The codec receives page_fit as a callback, so the sizing rule stays here while decoding and
    // encoding happen there.
    return (*table)->page_jpeg(*bytes, limit, quality, &page_fit);
}

// At 150 dpi, 1600 pixels are about 270.93 mm, which pack_pages turns into about 768 points.
float page_mm(int pixels) { return static_cast<float>(pixels) * 25.4f / 150.0f; }

void emit_attach_progress(const platform::AppHandle& app, std::string_view key, std::string_view stage,
                          std::uint64_t done, std::uint64_t total) {
    core::Json payload = core::Json::object();
    payload["key"] = key;
    payload["stage"] = stage;
    payload["done"] = done;
    payload["total"] = total;
    app.shell().emit(kAttachProgressEvent, payload);
}

core::Result<std::string> pack_pages(const std::vector<PageJpeg>& images, const std::vector<std::string>& text_layers,
                                     std::string_view title) {
    auto table = handlers::codecs::codec_table();
    if (!table) return core::fail(table.error());
    std::vector<::codecs::PdfImagePage> pages;
    pages.reserve(images.size());
    for (std::size_t i = 0; i < images.size(); ++i) {
        ::codecs::PdfImagePage page;
        page.image = images[i];
        // Millimetres as the page has them, then points at 72 / 25.4.
        page.width_pt = static_cast<double>(page_mm(images[i].width)) * 2.834646;
        page.height_pt = static_cast<double>(page_mm(images[i].height)) * 2.834646;
        // The layer list may be shorter than the image list, or empty; pages beyond its end get no
        // text.
        if (i < text_layers.size()) page.before_image = text_layers[i];
        pages.push_back(std::move(page));
    }
    return (*table)->pack_pdf(pages, title);
}

// Writes a hidden temporary file and renames it over the target, so readers see either the old PDF
// or the complete new one.
core::Result<void> write_beside(const fs::path& path, std::string_view bytes, std::string_view create_failure,
                                std::string_view write_failure) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) return core::fail("Create PDF dir failed: " + ec.message());
    // The temporary file sits in the target's own directory because rename cannot cross file
    // systems. The random part keeps two writers from sharing a name.
    const fs::path temp = path.parent_path() / ("." + path.filename().string() + "." + core::uuid_v4() + ".tmp");
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return core::fail(std::string(create_failure) + core::errno_text(errno));
    // Takes the error as an argument so that errno is read before close and unlink can change it.
    const auto failed = [&](int error) {
        ::close(fd);
        ::unlink(temp.c_str());
        return core::fail(std::string(write_failure) + core::errno_text(error));
    };
    for (std::size_t at = 0; at < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
        // An interrupted write is tried again from the same offset, and a short write moves the
        // offset by what was accepted.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return failed(errno);
        at += static_cast<std::size_t>(n);
    }
    // Flushed before the rename, so that after a crash the final name should not stand for data
    // that had not reached the disk.
    if (::fsync(fd) != 0) return failed(errno);
    // Does not go through failed(), which would close the descriptor a second time.
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(temp.c_str());
        return core::fail(std::string(write_failure) + core::errno_text(error));
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::unlink(temp.c_str());
        return core::fail(std::string(write_failure) + core::errno_text(error));
    }
    return {};
}

// Both "chapter.pdf" and a bare "chapter" lead to "chapter.pdf.textlayer".
fs::path text_layer_marker(const fs::path& pdf) {
    fs::path marker = pdf;
    if (pdf.has_extension()) return marker.replace_extension("pdf.textlayer");
    return marker += ".pdf.textlayer";
}

// Answers from the marker when it still matches the PDF, otherwise counts words and rewrites the
// marker. If the size cannot be read, the marker is neither consulted nor written.
bool pdf_has_text_layer(const fs::path& pdf) {
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(pdf, ec);
    const bool has_fingerprint = !ec;
    const std::string print = has_fingerprint ? fingerprint(pdf, size) : std::string();
    const fs::path marker = text_layer_marker(pdf);
    if (has_fingerprint) {
        if (auto content = core::read_whole_file(marker)) {
            const std::string_view kept = trim_unicode(*content);
            const std::size_t space = kept.find(' ');
            // The marker reads like "2048:1000 1", with 1 for a layer and 0 for none. A different
            // fingerprint means the PDF has changed since, so the words are counted anew.
            if (space != std::string_view::npos && kept.substr(0, space) == print) {
                return kept.substr(space + 1) == "1";
            }
        }
    }
    bool has_layer = false;
    if (auto table = handlers::codecs::codec_table()) {
        if (auto text = (*table)->pdf_plain_text(pdf)) has_layer = count_words(*text) >= kTextLayerWords;
    }
    // The write result is ignored on purpose: without a marker, the next call merely has to count
    // again.
    if (has_fingerprint) (void)core::write_file_atomic(marker, print + (has_layer ? " 1" : " 0"));
    return has_layer;
}

// Runs the check on the blocking pool yet waits for it, so the caller is held until the answer is
// there. The path is copied into the task.
core::Result<bool> check_text_layer_async(const platform::AppHandle& app, const fs::path& pdf) {
    try {
        return app.runtime().spawn_blocking([pdf] { return pdf_has_text_layer(pdf); }).get();
    } catch (const std::exception& error) {
        return core::fail("Text layer check failed: " + std::string(error.what()));
    }
}

}  // namespace handlers::memory_pages
