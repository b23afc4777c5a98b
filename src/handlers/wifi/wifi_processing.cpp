// The Wi-Fi server's upload processing (see wifi_processing.h).
#include "handlers/wifi/wifi_processing.h"

#include <nlohmann/json.hpp>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <system_error>
#include <vector>

#include "core/atomic_file.h"
#include "core/json.h"
#include "core/logging.h"
#include "core/process.h"
#include "core/uuid.h"
#include "core/whole_file.h"
#include "db/tables_assets.h"
#include "handlers/codecs/codec_loader.h"
#include "handlers/documents/pdf_documents.h"
#include "handlers/folder/image_codec.h"
#include "handlers/image_tree/image_tree.h"
#include "handlers/wifi/wifi_state.h"

namespace fs = std::filesystem;

namespace handlers::wifi {

namespace {

// The width serves twice: as the -scale-to value given to pdftoppm and as the width of the white
// page. The height is used for the white page alone.
constexpr int kPageWidth = 2480;
constexpr int kPageHeight = 3508;

// One entry of the table below: `bytes` must stand exactly at `offset` for the upload to count as
// `media_type`.
struct Signature {
    // The "ftyp" entries use 4 because an MP4 or QuickTime file begins with a four-byte box size,
    // and the type text follows it.
    std::size_t offset;
    // Built from a plain literal, so the view ends at the first zero byte. A signature that
    // contains one would be cut short there and match too much.
    std::string_view bytes;
    std::string_view media_type;
};

// Signatures of what phones commonly send besides pictures (pictures are told by the image
// codec's own table first).
constexpr Signature kSignatures[] = {
    {0, "%PDF", "application/pdf"},
    {0, "PK\x03\x04", "application/zip"},
    {0, "PK\x05\x06", "application/zip"},
    {0, "\x1f\x8b", "application/gzip"},
    {0, "7z\xbc\xaf\x27\x1c", "application/x-7z-compressed"},
    {0, "Rar!\x1a\x07", "application/vnd.rar"},
    {4, "ftypqt", "video/quicktime"},
    {4, "ftypisom", "video/mp4"},
    {4, "ftypmp4", "video/mp4"},
    {4, "ftypM4A", "audio/mp4"},
    {0, "ID3", "audio/mpeg"},
    {0, "OggS", "audio/ogg"},
    {0, "\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1", "application/x-ole-storage"},
    {0, "\x7f" "ELF", "application/x-executable"},
};

// Turns the codec's format name into a media type. A name not in the table gives "image/unknown",
// which still begins with "image/", so store_image goes on with a picture the codec recognised
// even if this table lags behind it.
std::string_view media_type_of_raster(std::string_view format) {
    static const std::pair<std::string_view, std::string_view> kTypes[] = {
        {"jpeg", "image/jpeg"}, {"png", "image/png"},   {"gif", "image/gif"},       {"webp", "image/webp"},
        {"bmp", "image/bmp"},   {"tiff", "image/tiff"}, {"ico", "image/x-icon"},    {"avif", "image/avif"},
        {"pnm", "image/x-portable-anymap"}, {"hdr", "image/vnd.radiance"}, {"exr", "image/x-exr"},
        {"dds", "image/vnd-ms.dds"},
    };
    for (const auto& [name, type] : kTypes) {
        if (format == name) return type;
    }
    return "image/unknown";
}

// Sends exactly one event per upload. The success event carries the payload built by store_pdf or
// store_image unchanged; the failure event carries only the error text, and the name is not part
// of it.
void report(platform::AppHandle app, const std::string& name, const core::Result<core::Json>& outcome) {
    if (outcome) {
        core::print_line("Background processing complete for: " + name);
        app.shell().emit("file_complete", *outcome);
        core::print_line("Emitted file_complete event for: " + name);
        return;
    }
    core::print_error_line("Background processing failed: " + outcome.error());
    app.shell().emit("file_error", core::Json{{"error", outcome.error()}});
}

// Copies the text byte by byte, since the documents functions are handed byte vectors. Values
// above 127 keep their bit pattern: '\xff' becomes 255.
std::vector<std::uint8_t> as_bytes(std::string_view text) { return {text.begin(), text.end()}; }

// A fresh folder in the system's temporary folder, removed with everything in it when it goes.
class TempFolder {
public:
    // A failure leaves path_ empty instead of throwing, so whoever creates a TempFolder must test
    // path().empty() before using it.
    TempFolder() {
        std::string pattern = (fs::temp_directory_path() / "dz-wifi-page-XXXXXX").string();
        // mkdtemp replaces the six X's in the buffer it is given, so it needs the writable string,
        // and path_ is taken from that string afterwards.
        if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~TempFolder() {
        // The overload with an error code is used so that a failed removal does not throw out of
        // the destructor.
        std::error_code ignored;
        if (!path_.empty()) fs::remove_all(path_, ignored);
    }
    // A copy would be a second owner of the same folder, and the first one to go would delete it
    // under the other.
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Runs a renderer; true when it started and ended with status 0.
bool run_renderer(std::vector<std::string> argv, std::chrono::milliseconds deadline) {
    // A tool that is not installed gives the same false as one that failed, so render_page simply
    // moves on to its next method. The lookup reads argv and so has to come before the move below;
    // argv must hold at least the program name.
    if (!core::find_program(argv.front())) return false;
    core::ProcessSpec spec;
    spec.argv = std::move(argv);
    auto ran = core::run_process(spec, deadline);
    // A run cut off by the deadline counts as failed whatever its exit code says.
    return ran && !ran->timed_out && ran->exit_code == 0;
}

// The last resort of render_page: a blank page encoded by the codec, so that the page numbering of
// the stored PDF has no gap.
core::Result<std::string> white_page() {
    auto table = codecs::codec_table();
    if (!table) return core::fail("Failed to encode PNG: " + table.error());
    ::codecs::Pixels pixels;
    pixels.width = kPageWidth;
    pixels.height = kPageHeight;
    pixels.bands = 4;
    // Every band of every pixel is set to 255. The cast comes first so that the product is
    // computed as size_t: 2480 x 3508 x 4 is 34,799,360 bytes for one page.
    pixels.data.assign(static_cast<std::size_t>(kPageWidth) * kPageHeight * 4, '\xff');
    auto png = (*table)->pixels_to_png(pixels);
    if (!png) return core::fail("Failed to encode PNG: " + png.error());
    return std::move(*png);
}

// Counts pages by asking the codec for the text of each page and taking the length of the list;
// the texts are dropped. It is used to vet a PDF before anything is stored, and again before a
// white page is accepted.
core::Result<int> count_pdf_pages(const fs::path& pdf) {
    auto table = codecs::codec_table();
    if (!table) return core::fail("Failed to load PDF: " + table.error());
    auto pages = (*table)->pdf_page_texts(pdf);
    if (!pages) return core::fail("Failed to load PDF: " + pages.error());
    return static_cast<int>(pages->size());
}

// Returns the PNG bytes of one page, counted from 1. It tries pdftoppm, then convert, then the
// white page. Each tool gets the full deadline, so a slow page can use it up twice. The temporary
// folder goes away on every return, after the bytes have been read into memory.
core::Result<std::string> render_page(const fs::path& source, int page, std::chrono::milliseconds deadline) {
    core::print_line("Rendering PDF page " + std::to_string(page) + " from: " + source.string());
    TempFolder temp;
    if (temp.path().empty()) return core::fail("Failed to create a temporary folder");
    const std::string number = std::to_string(page);
    // The same number for -f and -l limits the run to this one page. The last argument is a
    // prefix, to which pdftoppm adds the page number and ".png".
    if (run_renderer({"pdftoppm", "-png", "-f", number, "-l", number, "-scale-to", std::to_string(kPageWidth),
                      source.string(), (temp.path() / "output").string()},
                     deadline)) {
        const fs::path out = temp.path() / ("output-" + number + ".png");
        // Status 0 is not enough: without a file under this name the code goes on to convert. A
        // file that is there but cannot be read ends the page with an error instead.
        if (fs::exists(out)) {
            auto bytes = core::read_whole_file(out);
            if (!bytes) return core::fail("Failed to read generated image: " + bytes.error());
            return std::move(*bytes);
        }
    } else {
        core::print_line("pdftoppm not available or failed");
    }
    const fs::path converted = temp.path() / ("page_" + number + ".png");
    // ImageMagick counts pages from 0, so page 3 is asked for as "file.pdf[2]". The density stands
    // before the input because it governs how the PDF is rasterised on reading; the background and
    // alpha options come after it and flatten transparency onto white.
    if (run_renderer({"convert", "-density", "300", source.string() + "[" + std::to_string(page - 1) + "]",
                      "-background", "white", "-alpha", "remove", "-quality", "90", converted.string()},
                     deadline)) {
        if (fs::exists(converted)) {
            auto bytes = core::read_whole_file(converted);
            if (!bytes) return core::fail("Failed to read converted image: " + bytes.error());
            return std::move(*bytes);
        }
    } else {
        core::print_line("ImageMagick convert not available or failed");
    }
    core::print_line("Using fallback PDF extraction method");
    // Tells a PDF that cannot be read from one that merely has no working renderer: the first
    // fails the page, the second gets a white one.
    if (auto pages = count_pdf_pages(source); !pages) return core::fail(pages.error());
    core::print_line("Warning: Using fallback white page for page " + number +
                     ". Install pdftoppm or ImageMagick for proper PDF rendering.");
    return white_page();
}

// Answers with the id of the folder, not of a page, and with a path relative to the image tree,
// where store_image gives the full file path. It adds no transfer entry itself.
core::Result<core::Json> store_pdf(platform::AppHandle app, const ExtractedFile& file) {
    core::print_line("Detected PDF file, processing as PDF");
    const std::string name = pdf_upload_name(file.name);
    auto rendered = render_pdf_upload_pages(app, file.content, name);
    if (!rendered) return core::fail("Failed to process PDF: " + rendered.error());
    core::print_line("PDF upload complete: " + name + " with " + std::to_string(rendered->pages) + " pages");
    return core::Json{{"id", rendered->folder_id}, {"filePath", "documents/" + name}, {"name", name}};
}

// Goes from cheap checks to lasting effects: type, pixel cap, decoding, file, database row,
// transfer entry. Each failure returns at once, so a refused upload leaves neither file nor row.
core::Result<core::Json> store_image(platform::AppHandle app, const fs::path& data_dir, const ExtractedFile& file) {
    const std::string_view detected = detect_media_type(file.content);
    if (!detected.empty()) {
        // The content outranks the name: a ZIP archive called "photo.jpg" is refused here as
        // application/zip, and its extension is not looked at.
        if (!detected.starts_with("image/")) {
            return core::fail("Uploaded file is not an image or PDF. Detected type: " + std::string(detected));
        }
        core::print_line("Detected file type: " + std::string(detected));
    } else {
        // Reached only when no signature matched. The extension is what follows the last dot:
        // "scan.v2.PNG" gives "PNG", lowered to "png" below. It merely lets the file through to
        // the decoder, which still has to read it.
        const std::size_t dot = file.name.rfind('.');
        std::string extension = dot == std::string::npos ? "" : file.name.substr(dot + 1);
        // The parameter is unsigned char because tolower is undefined for negative values, which a
        // plain char can hold for non-ASCII names.
        std::ranges::transform(extension, extension.begin(),
                               [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        static constexpr std::string_view kExtensions[] = {"jpg", "jpeg", "png", "gif", "webp", "tiff", "bmp"};
        if (dot == std::string::npos || std::ranges::find(kExtensions, extension) == std::end(kExtensions)) {
            return core::fail("Could not determine file type");
        }
        core::print_line("Assuming image type from extension: " + extension);
    }

    // One id serves as the row's key and as part of the file name, so two uploads both called
    // "image.jpg" do not overwrite each other. The phone's own name is not kept for pictures.
    const std::string id = core::uuid_v4();
    const std::string file_name = "image_" + id + ".jpg";
    // The pixel cap is checked from the header before anything is decoded.
    if (auto checked = folder::check_raster(file.content, folder::ImageLimits::from_environment()); !checked) {
        return core::fail("Failed to process image: Failed to load image: " + checked.error());
    }
    // Pictures of any accepted format are stored as JPEG, which is why the file name can end in
    // ".jpg" before the content is converted.
    auto jpeg = folder::image_bytes_to_jpeg(file.content);
    if (!jpeg) return core::fail("Failed to process image: " + jpeg.error());

    const fs::path path = data_dir / "user" / "images" / file_name;
    core::print_line("Saving JPEG file to: " + path.string());
    // The file is written before the row is inserted, so the tree does not list a picture whose
    // file is not there yet.
    if (auto written = core::write_file_atomic(path, *jpeg); !written) {
        return core::fail("Failed to write file: " + written.error());
    }
    const std::string relative = "user/images/" + file_name;
    core::print_line("Creating database entry for image at path: " + relative);
    const std::string answer = image_tree::insert_image_entry(
        db::ImageEntry{.id = id, .parent_id = "0", .path = relative, .name = file_name, .entry_type = "file"});
    // The insert answers with text: any answer other than "SUCCESS" is treated as the cause of the
    // failure.
    if (answer != "SUCCESS") {
        core::print_line("Failed to create database entry: " + answer);
        return core::fail("Failed to create image entry: " + answer);
    }
    core::print_line("File upload complete: " + file_name);
    // Looks the state up without creating it; if there is none, the upload still succeeds and just
    // has no transfer entry. The size recorded is that of the stored JPEG, not of what the phone
    // sent.
    if (auto server = app.states().get<WifiServer>()) {
        server->put_transfer(TransferInfo{id, file_name, jpeg->size(), 100.0f});
    }
    core::Json payload{{"id", id}, {"filePath", path.string()}, {"name", file_name}};
    core::print_line("Emitting file_complete event with payload: " + payload.dump());
    return payload;
}

// Prepares the folders, extracts the file and picks the PDF or picture path. `name` is written
// only once a file has been extracted, so after an earlier failure the caller still has its
// default.
core::Result<core::Json> store_upload(platform::AppHandle app, const std::string& data, const std::string& boundary,
                                      std::string& name) {
    core::print_line("Starting background file processing");
    core::print_line("Processing upload with content size: " + std::to_string(data.size()) +
                     " bytes, boundary: " + boundary);
    auto data_dir = app.data_dir();
    if (!data_dir) return core::fail("App data directory not found");
    core::print_line("Creating directories at: " + (*data_dir / "user" / "images").string());
    std::error_code error;
    // Folders that already exist are no error here. The two levels are made separately so that
    // each has its own failure text.
    fs::create_directories(*data_dir / "user", error);
    if (error) return core::fail("Failed to create user directory: " + error.message());
    fs::create_directories(*data_dir / "user" / "images", error);
    if (error) return core::fail("Failed to create images directory: " + error.message());

    const std::optional<ExtractedFile> file = extract_multipart_file(data, boundary);
    if (!file) {
        // Logs at most 200 bytes of a body that could not be parsed, as uploads can be large.
        if (data.size() <= 200) {
            core::print_line("All bytes of failed upload: " + data);
        } else {
            core::print_line("First 200 bytes of failed upload: " + data.substr(0, 200));
        }
        return core::fail("Could not extract file from multipart data");
    }
    name = file->name;
    core::print_line("Extracted file: " + file->name + ", size: " + std::to_string(file->content.size()) + " bytes");
    if (file->content.empty()) return core::fail("Extracted file has zero bytes");
    // This test has to come before store_image, which refuses content detected as application/pdf.
    if (folder::is_pdf_upload(file->content, file->name)) return store_pdf(app, *file);
    return store_image(app, *data_dir, *file);
}

}  // namespace

std::optional<std::size_t> find_subslice(std::string_view buffer, std::string_view sought) {
    if (sought.size() > buffer.size()) return std::nullopt;
    const std::size_t at = buffer.find(sought);
    if (at == std::string_view::npos) return std::nullopt;
    return at;
}

// Works on offsets into `data` and copies out just the name and the content. Only the headers of
// the first part are searched: if they hold no filename, the result is none and later parts are
// not tried.
std::optional<ExtractedFile> extract_multipart_file(std::string_view data, std::string_view boundary) {
    const std::string delimiter = "--" + std::string(boundary);
    const std::string end_marker = delimiter + "--";
    core::print_line("Attempting to extract file from " + std::to_string(data.size()) + " bytes of data with boundary '" +
                     std::string(boundary) + "'");
    const auto found = find_subslice(data, delimiter);
    // A delimiter with nothing after it is refused too, so the substr at headers_start below stays
    // within the data.
    if (!found || *found + delimiter.size() >= data.size()) {
        core::print_line("Could not find boundary marker in the data");
        return std::nullopt;
    }
    const std::size_t headers_start = *found + delimiter.size();
    // This offset counts from headers_start, not from the start of the data, so headers_start is
    // added again when the content's start is worked out.
    const auto headers_end = find_subslice(data.substr(headers_start), "\r\n\r\n");
    if (!headers_end) {
        core::print_line("Could not find end of headers");
        return std::nullopt;
    }
    const std::string_view headers = data.substr(headers_start, *headers_end + 4);
    core::print_line("Found headers: " + std::string(headers));
    const std::size_t name_at = headers.find("filename=\"");
    if (name_at == std::string_view::npos) {
        core::print_line("No filename found in headers");
        return std::nullopt;
    }
    // 10 is the length of filename=" with its opening quote, so name_start is the first character
    // of the name.
    const std::size_t name_start = name_at + 10;
    const std::size_t name_end = headers.find('"', name_start);
    if (name_end == std::string_view::npos) {
        core::print_line("Could not find closing quote for filename");
        return std::nullopt;
    }
    ExtractedFile file;
    file.name = std::string(headers.substr(name_start, name_end - name_start));
    core::print_line("Found filename: " + file.name);

    const std::size_t start = headers_start + *headers_end + 4;
    const std::string_view rest = data.substr(std::min(start, data.size()));
    std::size_t end = data.size();
    if (auto marker = find_subslice(rest, end_marker)) {
        end = start + *marker;
    } else if (auto next = find_subslice(rest, delimiter)) {
        end = start + *next;
    }
    // The line break before the marker belongs to the multipart framing, not to the file. With
    // start at 100 and "hi\r\n--B--" following, the marker is found at 4, end is 104, and this
    // takes it to 102, leaving the two bytes "hi".
    if (end >= 2 && data.substr(end - 2, 2) == "\r\n") end -= 2;
    core::print_line("Content found from position " + std::to_string(start) + " to " + std::to_string(end) + " (" +
                     std::to_string(end > start ? end - start : 0) + " bytes)");
    // An empty part ends here as well: once its line break is dropped, end equals start.
    if (start >= end || start >= data.size() || end > data.size()) {
        core::print_line("Invalid content range: start=" + std::to_string(start) + ", end=" + std::to_string(end) +
                         ", data_len=" + std::to_string(data.size()));
        return std::nullopt;
    }
    file.content = std::string(data.substr(start, end - start));
    core::print_line("Successfully extracted file: " + file.name + " (" + std::to_string(file.content.size()) +
                     " bytes)");
    return file;
}

// The image codec is asked first and the table after it, in order, with the first match winning.
std::string_view detect_media_type(std::string_view bytes) {
    if (const std::string_view raster = folder::raster_format(bytes); !raster.empty()) {
        return media_type_of_raster(raster);
    }
    for (const Signature& signature : kSignatures) {
        // The length test must come first: substr throws when the offset lies past the end, as it
        // would for a three-byte upload and an offset of 4.
        if (bytes.size() >= signature.offset + signature.bytes.size() &&
            bytes.substr(signature.offset, signature.bytes.size()) == signature.bytes) {
            return signature.media_type;
        }
    }
    return {};
}

// The two endings are stripped in turn, not mixed: "a.PDF.pdf" becomes "a", but "a.pdf.PDF"
// becomes "a.pdf". Other spellings such as ".Pdf" stay.
std::string pdf_upload_name(std::string_view file_name) {
    while (file_name.ends_with(".pdf")) file_name.remove_suffix(4);
    while (file_name.ends_with(".PDF")) file_name.remove_suffix(4);
    return std::string(file_name);
}

// Counts the pages first, so an unreadable or empty PDF fails before a folder is created. Then
// come the folder, the original and the pages in order; the first page that fails ends the run.
core::Result<RenderedPdf> render_pdf_upload_pages(platform::AppHandle app, const std::string& pdf_bytes,
                                                  const std::string& name) {
    core::print_line("Processing PDF: " + name);
    int count = 0;
    {
        // The codec reads from a path, so the bytes are put into a temporary file. The inner block
        // removes that copy as soon as the count is known, before the long rendering starts.
        TempFolder temp;
        if (temp.path().empty()) return core::fail("Failed to load PDF: no temporary folder");
        const fs::path copy = temp.path() / "upload.pdf";
        if (auto written = core::write_file_atomic(copy, pdf_bytes); !written) {
            return core::fail("Failed to load PDF: " + written.error());
        }
        auto pages = count_pdf_pages(copy);
        if (!pages) return core::fail(pages.error());
        count = *pages;
    }
    core::print_line("PDF has " + std::to_string(count) + " pages");
    if (count == 0) return core::fail("PDF has no pages");

    auto folder_id = documents::create_pdf_folder(name);
    if (!folder_id) return core::fail("Failed to create PDF folder: " + folder_id.error());
    core::print_line("Created PDF folder with ID: " + *folder_id);
    auto original = documents::save_original_pdf(app, as_bytes(pdf_bytes), name);
    if (!original) return core::fail("Failed to save original PDF: " + original.error());
    core::print_line("Saved original PDF to: " + *original);
    auto data_dir = app.data_dir();
    if (!data_dir) return core::fail("App data directory not found");
    // The renderers read the stored original. Its path is put together from the name here, not
    // taken from `original`, so it has to agree with where save_original_pdf puts the file.
    const fs::path source = *data_dir / "user" / "images" / "documents" / name / (name + ".pdf");
    // Read once, so all pages of this PDF are rendered under the same limit.
    const auto deadline = WifiSettings::from_environment().render_timeout;

    // Pages count from 1, both for the renderers and in the stored page number.
    for (int page = 1; page <= count; ++page) {
        core::print_line("Processing page " + std::to_string(page) + " of " + std::to_string(count));
        auto png = render_page(source, page, deadline);
        if (!png) return core::fail("Failed to render page " + std::to_string(page) + ": " + png.error());
        auto saved = documents::save_pdf_page_image(app, as_bytes(*png), name, static_cast<std::uint64_t>(page),
                                                    *folder_id);
        if (!saved) return core::fail("Failed to save page " + std::to_string(page) + ": " + saved.error());
        core::print_line("Saved page " + std::to_string(page));
    }
    core::print_line("PDF conversion complete: " + std::to_string(count) + " pages");
    return RenderedPdf{*folder_id, name, count};
}

// The entry point of the background task. Every result of store_upload, good or bad, goes through
// report, so the app hears about each upload that returns.
void process_wifi_upload(platform::AppHandle app, const std::string& data, const std::string& boundary) {
    std::string name = "upload";
    const core::Result<core::Json> outcome = store_upload(app, data, boundary, name);
    // On success the name logged is the stored one from the payload, such as "image_<id>.jpg"; on
    // failure it is the phone's name, or "upload" if none was extracted.
    report(app, outcome ? outcome->value("name", name) : name, outcome);
}

}  // namespace handlers::wifi
