/*
 * Turns uploaded bytes into page images and brings single page images to the stored form. A PDF
 * goes through a temporary folder, where it is written, counted and drawn page by page with one
 * external program and then a second as fallback; other input is converted in memory to one JPEG.
 * Failures come back as results whose text begins with the step that failed. The temporary folder
 * belongs to a holder object, so each return from the PDF path removes it.
 */
#include "handlers/answer_sheets/page_images.h"

#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "core/base64.h"
#include "core/process.h"
#include "core/text.h"
#include "core/whole_file.h"
#include "handlers/answer_sheets/ase_settings.h"
#include "handlers/codecs/codec_loader.h"
#include "handlers/folder/image_codec.h"
#include "platform/shell.h"
#include "secure_store/account_key.h"

namespace handlers::answer_sheets {

namespace fs = std::filesystem;

namespace {

// A text shorter than the prefix gives a shorter substr, which compares unequal, so no length
// check is needed.
bool starts(std::string_view bytes, std::string_view prefix) { return bytes.substr(0, prefix.size()) == prefix; }

// A folder made by mkdtemp, removed with everything in it when the holder goes.
class TempFolder {
public:
    static core::Result<TempFolder> create() {
        std::error_code ec;
        fs::path base = fs::temp_directory_path(ec);
        if (ec) base = "/tmp";
        // mkdtemp needs the six trailing X characters and replaces them in place, so the pattern
        // is a mutable string and holds the real folder name afterwards.
        std::string pattern = (base / "dozezaviv-pages-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            return core::fail(std::error_code(errno, std::generic_category()).message());
        }
        return TempFolder(fs::path(pattern));
    }
    // The source path is cleared because a non-empty path means ownership; otherwise the
    // moved-from holder's destructor would delete the folder while the new holder still uses it.
    TempFolder(TempFolder&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
    TempFolder& operator=(TempFolder&&) = delete;
    TempFolder(const TempFolder&) = delete;
    ~TempFolder() {
        if (path_.empty()) return;
        std::error_code ec;
        // The error_code overload reports failure without a filesystem exception, which must not
        // leave a destructor; a failed removal is ignored.
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    explicit TempFolder(fs::path path) : path_(std::move(path)) {}
    fs::path path_;
};

// The file a rasteriser run left, when the run ended well within its deadline.
std::optional<std::string> run_rasteriser(std::vector<std::string> argv, const fs::path& output,
                                          std::chrono::milliseconds timeout) {
    auto run = core::run_process(core::ProcessSpec{.argv = std::move(argv)}, timeout);
    // Every kind of failure becomes an empty optional, so the caller can try its next program
    // without telling causes apart.
    if (!run || run->timed_out || run->term_signal != 0 || run->exit_code != 0) return std::nullopt;
    std::error_code ec;
    // An exit code of 0 does not prove that a picture was written, so the output file is checked
    // as well.
    if (!fs::is_regular_file(output, ec)) return std::nullopt;
    auto bytes = core::read_whole_file(output);
    if (!bytes) return std::nullopt;
    return std::move(*bytes);
}

// The scaling box of a stored page: the longer side 2200, the proportions kept.
codecs::PictureSize page_fit(codecs::PictureSize source, int limit) {
    const int longer = std::max(source.width, source.height);
    if (longer <= limit) return source;
    const double scale = static_cast<double>(limit) / longer;
    // Rounding could bring a very thin side to 0, hence the minimum of 1. With limit 2200, 4400 x
    // 3300 becomes 2200 x 1650, and 10000 x 2 becomes 2200 x 1, as 2 * 0.22 rounds to 0.
    const auto side = [&](int pixels) { return std::max(1, static_cast<int>(std::lround(pixels * scale))); };
    return {side(source.width), side(source.height)};
}

core::Result<PageImageSet> pdf_to_page_images(std::string_view bytes, std::chrono::milliseconds raster_timeout) {
    // The holder must live until the last page is read, since the PDF and all drawn pages lie in
    // its folder.
    auto temp = TempFolder::create();
    if (!temp) return core::fail("Failed to create temp dir: " + temp.error());
    const fs::path pdf = temp->path() / "input.pdf";
    {
        FILE* file = std::fopen(pdf.c_str(), "wb");
        const bool written = file != nullptr && std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
        // errno is kept before fclose, which may overwrite it and hide why the open or write
        // failed.
        const int saved = errno;
        // fwrite may only fill a buffer, so a full disk can first show when fclose flushes. The
        // close stands before the test of `written`, so the file is closed after a short write
        // too.
        if (file != nullptr && std::fclose(file) != 0 && written) {
            return core::fail("Failed to write temp PDF: " + std::error_code(errno, std::generic_category()).message());
        }
        if (!written) {
            return core::fail("Failed to write temp PDF: " + std::error_code(saved, std::generic_category()).message());
        }
    }
    // poppler loads the document and counts its pages.
    auto table = codecs::codec_table();
    if (!table) return core::fail("Failed to load PDF: " + table.error());
    // Only the number of texts is used here; a page without text still has to count as an entry
    // for the loop below to reach it.
    auto texts = (*table)->pdf_page_texts(pdf);
    if (!texts) return core::fail("Failed to load PDF: " + texts.error());
    if (texts->empty()) return core::fail("PDF has no pages");
    PageImageSet set{"pdf", {}};
    const int count = static_cast<int>(texts->size());
    for (int n = 1; n <= count; ++n) {
        const std::string page = std::to_string(n);
        // Each page gets its own run and its own deadline, so the total time grows with the page
        // count, and a page that needs both programs can take two deadlines.
        auto drawn = run_rasteriser({"pdftoppm", "-png", "-f", page, "-l", page, "-scale-to", "2480", pdf.string(),
                                     (temp->path() / "out").string()},
                                    temp->path() / ("out-" + page + ".png"), raster_timeout);
        if (!drawn) {
            const fs::path out = temp->path() / ("convert_" + page + ".png");
            // ImageMagick counts pages from 0 while pdftoppm counts from 1, so page 3 is asked for
            // as "input.pdf[2]".
            drawn = run_rasteriser({"convert", "-density", "300", pdf.string() + "[" + std::to_string(n - 1) + "]",
                                    "-background", "white", "-alpha", "remove", "-quality", "90", out.string()},
                                   out, raster_timeout);
        }
        if (!drawn) {
            // One undrawn page fails the whole set, so a returned set has no gaps and pages[n - 1]
            // is page n.
            return core::fail("Failed to rasterize PDF page " + page + ": install poppler-utils (pdftoppm) or ImageMagick");
        }
        set.pages.push_back(std::move(*drawn));
    }
    return set;
}

}  // namespace

std::string current_account_key_or_empty(const platform::AppHandle& app) {
    core::Result<std::string> key = secure_store::get_current_account_key(app);
    // A failed lookup and an empty key look the same to the caller, and the cause is dropped.
    return key ? std::move(*key) : std::string();
}

core::Result<PageImageSet> document_to_page_images(std::string_view bytes, std::string_view file_name) {
    return document_to_page_images(bytes, file_name, AseSettings::from_environment().raster_timeout);
}

core::Result<PageImageSet> document_to_page_images(std::string_view bytes, std::string_view file_name,
                                                   std::chrono::milliseconds raster_timeout) {
    if (bytes.empty()) return core::fail("Uploaded file is empty");
    // The PDF test comes first because whatever it does not accept is handed to the image
    // converter.
    if (folder::is_pdf_upload(bytes, file_name)) return pdf_to_page_images(bytes, raster_timeout);
    auto jpeg = folder::image_bytes_to_jpeg(bytes);
    if (!jpeg) return core::fail("Failed to process image: " + jpeg.error());
    return PageImageSet{"image", {std::move(*jpeg)}};
}

core::Result<std::string> decode_page_data(std::string_view text) {
    // Cuts off a data URL's header: "data:image/png;base64,iVBO" leaves "iVBO". Standard base64
    // has no comma, so bare data passes whole.
    const std::size_t comma = text.rfind(',');
    if (comma != std::string_view::npos) text.remove_prefix(comma + 1);
    auto bytes = core::base64_decode(core::trim_white_space(text));
    if (!bytes) return core::fail("Invalid page data: " + bytes.error());
    return std::string(bytes->begin(), bytes->end());
}

core::Result<std::string> normalize_page_image(std::string_view bytes) {
    // This check has to stay ahead of page_jpeg, which does the decoding, so that oversized input
    // is refused before its pixels are unpacked.
    if (auto ok = folder::check_raster(bytes, folder::ImageLimits::from_environment()); !ok) {
        return core::fail("Not a readable image: " + ok.error());
    }
    auto table = codecs::codec_table();
    if (!table) return core::fail("Not a readable image: " + table.error());
    auto jpeg = (*table)->page_jpeg(bytes, kPageMaxSide, 85, &page_fit);
    if (!jpeg) {
        // The stage that failed is known only from the start of the codec's error text. These
        // prefixes must match its wording exactly; otherwise an encoding failure would be reported
        // as an unreadable image.
        constexpr std::string_view encode = "JPEG encode failed: ";
        constexpr std::string_view decode = "Decode page image failed: ";
        const std::string& error = jpeg.error();
        if (starts(error, encode)) return core::fail("Failed to save page: " + error.substr(encode.size()));
        // The codec's own prefix is cut so that the message names the stage once; an error with
        // neither prefix is passed on whole.
        return core::fail("Not a readable image: " + (starts(error, decode) ? error.substr(decode.size()) : error));
    }
    return std::move(jpeg->jpeg);
}

}  // namespace handlers::answer_sheets
