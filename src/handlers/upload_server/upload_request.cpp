// Storing the files of one phone upload and answering the upload page.
#include "handlers/upload_server/upload_request.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/logging.h"
#include "core/text.h"
#include "core/uuid.h"
#include "handlers/image_tree/image_tree.h"
#include "handlers/image_tree/upload_names.h"
#include "platform/data_folder.h"

namespace handlers::upload_server {

namespace fs = std::filesystem;

namespace {

// Stores the "file" parts of a parsed form in the images folder and builds the JSON answer. Each
// part's sent name is first cleaned and split, then its extension is checked, a free name is
// reserved, the data is written, the image tree gets its entry and the app's shell is told. The
// order matters: the event goes out only when both file and entry exist, and a failed write or
// insert removes the file again. Extensions are listed in lower case without a dot, as
// split_sent_file_name returns them.
constexpr std::array<std::string_view, 6> kAcceptedExtensions = {"png", "jpg", "jpeg", "gif", "webp", "pdf"};
// Counted in bytes, not characters. Common file systems allow 255 bytes for a name, which leaves
// 55 for whatever follows the stem.
constexpr std::size_t kMaxStemBytes = 200;
// Must stay without a leading slash: joining an absolute path with "/" would discard the data
// folder in front of it.
constexpr std::string_view kImagesFolder = "user/images/";

core::Json error_reply(std::string message) {
    core::Json reply = core::Json::object();
    reply["status"] = "error";
    reply["message"] = std::move(message);
    return reply;
}

// Length of the UTF-8 sequence a lead byte announces, 1 for a byte that cannot lead one.
std::size_t sequence_length(unsigned char lead) {
    // Tested from the largest down, so 0xC3 gives 2 and a continuation byte such as 0xA9 gives 1.
    // This is only a guess at the length; clean_text validates the sequence itself.
    if (lead >= 0xF0) return 4;
    if (lead >= 0xE0) return 3;
    if (lead >= 0xC0) return 2;
    return 1;
}

// Valid UTF-8 with every control character dropped and every stray byte turned into "_".
std::string clean_text(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            if (byte >= 0x20 && byte != 0x7F) out += static_cast<char>(byte);
            ++i;
            continue;
        }
        const std::size_t length = sequence_length(byte);
        // The length test keeps a sequence cut off at the end of the text out of the validation:
        // "a" followed by a lone 0xC3 becomes "a_".
        if (length > 1 && i + length <= text.size() && core::is_valid_utf8(text.substr(i, length))) {
            out.append(text.substr(i, length));
            i += length;
        } else {
            out += '_';
            ++i;
        }
    }
    return out;
}

// The longest prefix of valid UTF-8 `text` that fits in `limit` bytes without splitting a character.
std::string cut_at_character(std::string text, std::size_t limit) {
    if (text.size() <= limit) return text;
    // text[end] is the first byte to be dropped. If it is a continuation byte, the cut would split
    // a character, so end moves back to the lead byte: with limit 200 and a two-byte character at
    // 199 and 200, 199 bytes stay.
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    text.resize(end);
    return text;
}

std::string ascii_lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

core::Json entry_payload(const std::string& id, const std::string& name, const std::string& path) {
    core::Json entry = core::Json::object();
    entry["id"] = id;
    entry["parent_id"] = "0";
    entry["path"] = path;
    entry["name"] = name;
    entry["is_folder"] = false;
    entry["type"] = "file";
    return entry;
}

// Writes `data` over the empty file unique_upload_filename made. Fails with the reply's text.
core::Result<void> write_upload(const fs::path& file, std::string_view data) {
    // There is no O_CREAT, so the file must already exist, and O_NOFOLLOW makes the open fail if
    // the name is a symbolic link.
    const int fd = ::open(file.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return core::fail("Failed to write file: " + std::string(std::strerror(errno)));
    std::size_t written = 0;
    // write may take only part of the data, so the loop goes on from what was written. Empty data
    // skips it and leaves an empty file.
    while (written < data.size()) {
        const ssize_t n = ::write(fd, data.data() + written, data.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // The text is taken before close, which may change errno.
            const std::string cause = n < 0 ? std::strerror(errno) : "nothing written";
            ::close(fd);
            return core::fail("Failed to write file: " + cause);
        }
        written += static_cast<std::size_t>(n);
    }
    // Some file systems report a failed write only at close, so its result counts as well.
    if (::close(fd) != 0) return core::fail("Failed to flush file: " + std::string(std::strerror(errno)));
    return {};
}

}  // namespace

SentFileName split_sent_file_name(std::string_view sent_name) {
    // Cleaning comes before the path and dot tests, so ".." followed by a control character is
    // still recognised as "..". `C:\pics\Photo.JPG` gives the stem "Photo" and the extension
    // "jpg".
    std::string name = clean_text(sent_name);
    while (!name.empty() && (name.back() == '/' || name.back() == '\\')) name.pop_back();
    if (const std::size_t slash = name.find_last_of("/\\"); slash != std::string::npos) name.erase(0, slash + 1);
    if (name.empty() || name == "." || name == "..") return {"upload", ""};

    SentFileName out;
    const std::size_t dot = name.rfind('.');
    // A leading dot starts no extension: ".png" is all stem and is later refused as an unsupported
    // type. "a.tar.gz" splits at its last dot into "a.tar" and "gz".
    if (dot == std::string::npos || dot == 0) {
        out.stem = name;
    } else {
        out.stem = name.substr(0, dot);
        out.extension = ascii_lower(name.substr(dot + 1));
    }
    out.stem = cut_at_character(std::move(out.stem), kMaxStemBytes);
    if (out.stem.empty()) out.stem = "upload";
    return out;
}

bool is_accepted_upload_extension(std::string_view extension) {
    for (std::string_view accepted : kAcceptedExtensions) {
        if (accepted == extension) return true;
    }
    return false;
}

core::Json handle_upload_request(const ParsedForm& form, platform::AppHandle app) {
    const core::Result<platform::DataFolder> data = platform::data_folder(app);
    if (!data) {
        core::print_line("❌ Upload: " + data.error());
        return error_reply(data.error());
    }
    const fs::path folder = data->path / kImagesFolder;
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) {
        core::print_line("❌ Upload: Failed to create directory: " + ec.message());
        return error_reply("Failed to create directory: " + ec.message());
    }

    // The answer when no part is named "file". Each "file" part replaces it, so with several files
    // the reply tells of the last one handled.
    core::Json reply = error_reply("No file found in upload");

    // A part whose data never ended is the last one read; it is refused at the read step.
    std::vector<const FormPart*> parts;
    for (const FormPart& part : form.parts) parts.push_back(&part);
    if (form.cut_off) parts.push_back(&*form.cut_off);

    for (const FormPart* part : parts) {
        if (part->name != "file") continue;
        // A part without a file name becomes "unknown", which has no extension and is therefore
        // refused below.
        const SentFileName sent = split_sent_file_name(part->file_name.value_or("unknown"));
        core::print_line("📤 Upload: received " + sent.stem + (sent.extension.empty() ? "" : "." + sent.extension));
        if (!is_accepted_upload_extension(sent.extension)) {
            reply = error_reply("Unsupported file type: " + sent.extension);
            continue;
        }
        // Compares addresses, not contents: only the pointer added from cut_off matches. It comes
        // before a name is reserved, so an incomplete file leaves nothing on disk.
        if (form.cut_off && part == &*form.cut_off) {
            reply = error_reply("Failed to read file: the upload ended before the file did");
            continue;
        }
        auto stored = image_tree::unique_upload_filename(folder, sent.stem, sent.extension);
        if (!stored) {
            core::print_line("❌ Upload: " + stored.error());
            // Ends the whole request, unlike the other failures, which go on to the next part;
            // files stored earlier stay.
            return error_reply(stored.error());
        }
        const fs::path file = folder / stored->file_name;
        if (auto written = write_upload(file, part->data); !written) {
            // The error_code overload does not throw, and a failed removal does not change the
            // reply.
            fs::remove(file, ec);
            reply = error_reply(written.error());
            continue;
        }
        const std::string id = core::uuid_v4();
        const std::string answer =
            image_tree::insert_image_entry({id, "0", stored->relative_path, stored->file_name, std::string("file")});
        if (answer != "SUCCESS") {
            fs::remove(file, ec);  // a file the image tree does not know would never be listed
            reply = error_reply("Failed to process upload: " + answer);
            continue;
        }
        app.shell().emit("upload-complete", entry_payload(id, stored->file_name, stored->relative_path));
        core::print_line("✅ Upload: saved " + stored->relative_path);

        reply = core::Json::object();
        reply["status"] = "success";
        reply["message"] = "File '" + stored->file_name + "' uploaded and saved to database";
        core::Json result = core::Json::object();
        result["id"] = id;
        result["name"] = stored->file_name;
        result["path"] = stored->relative_path;
        result["entry_type"] = "file";
        reply["result"] = std::move(result);
    }
    if (reply["status"] != "success") core::print_line("❌ Upload: " + reply["message"].get<std::string>());
    return reply;
}

}  // namespace handlers::upload_server
