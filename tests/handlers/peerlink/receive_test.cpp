// Receiving tickets end to end on loopback: the sender program serves real files, the app fetches
// them, checks them against their hash and stores them; faulty providers and the size cap fail
// with "download failed: " and leave nothing behind.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "core/atomic_file.h"
#include "core/whole_file.h"
#include "fakes/peerlink_fakes.h"
#include "handlers/memory_pages/page_fixtures.h"
#include "handlers/peerlink/receive.h"
#include "kit/scoped_env.h"
#include "kit/temp_dir.h"
#include "kit/test_app.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace peerlink = handlers::peerlink;

// The check for existence comes first because the recursive iterator throws on a missing
// directory; a directory that was not created counts as 0 files. Each entry adds 1 if it is a
// regular file and 0 otherwise, so empty subdirectories do not count.
std::size_t files_under(const fs::path& dir) {
    std::size_t count = 0;
    if (!fs::exists(dir)) return 0;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) count += entry.is_regular_file();
    return count;
}

class ReceiveTest : public ::testing::Test {
protected:
    // Writes the bytes to a file of their own (f0, f1 and so on, by the number of senders so far)
    // and starts a sender for it. The sender is kept in senders_ because it has to outlive this
    // call: the ticket is fetched after the return.
    std::string serve(const std::string& bytes) {
        const auto file = files_.path() / ("f" + std::to_string(senders_.size()));
        // EXPECT_TRUE and not ASSERT_TRUE, since a fatal assertion returns without a value and
        // does not compile in a function that returns a string.
        EXPECT_TRUE(core::write_file_atomic(file, bytes).has_value());
        senders_.push_back(std::make_unique<peerlink_fakes::Sender>(DZ_PEERLINK_SEND_TOOL, file));
        return senders_.back()->ticket();
    }
    platform::AppHandle app() { return app_.shell().app(); }
    // Counts both places a received file can end up, at any depth, so 0 also means that no partial
    // file was left in them.
    std::size_t stored() {
        return files_under(app_.data_dir() / "peerlink-incoming") + files_under(app_.data_dir() / "user" / "images");
    }

    testkit::TempDir files_;
    testkit::TestApp app_;
    // Declared last and so destroyed first: the senders go before the app and before the directory
    // holding the files they serve.
    std::vector<std::unique_ptr<peerlink_fakes::Sender>> senders_;
};

TEST_F(ReceiveTest, ImagesBecomeJpegsWithARowAndTheEventCarriesTheAnswer) {
    const std::string png = memory_pages_test::picture(40, 30);
    auto received = peerlink::download_blob_ticket(app(), serve(png), "scan.png");
    ASSERT_TRUE(received.has_value()) << received.error();
    // The name is built from the id alone; nothing of the sent "scan.png" remains, and the
    // extension follows the new format.
    EXPECT_EQ(received->name, "image_" + received->id + ".jpg");
    EXPECT_EQ(fs::path(received->path), app_.data_dir() / "user" / "images" / received->name);
    const auto stored_bytes = core::read_whole_file(received->path);
    ASSERT_TRUE(stored_bytes.has_value());
    // FF D8 FF opens a JPEG, so this shows that the PNG was converted and not merely renamed.
    EXPECT_TRUE(stored_bytes->starts_with("\xff\xd8\xff"));
    auto rows = app_.invoke("list_images");
    ASSERT_TRUE(rows.has_value()) << rows.error();
    // The row holds the path relative to the data directory, while received->path is the full one.
    EXPECT_NE(rows->dump().find("user/images/" + received->name), std::string::npos) << rows->dump();
    const auto event = app_.shell().wait_for_emitted("file_complete", 5s);
    ASSERT_TRUE(event.has_value());
    // Comparing the complete dumps makes an extra, missing or renamed member fail. The path is
    // called "filePath" in the event but path in the returned value.
    EXPECT_EQ(event->payload.dump(), core::Json({{"id", received->id}, {"filePath", received->path},
                                                 {"name", received->name}}).dump());
}

TEST_F(ReceiveTest, EverythingElseGoesToTheInboxUnchangedUnderItsCleanedName) {
    // A real picture under a .PDF name: it lands in the inbox byte for byte, so picture content
    // alone does not lead to the image path.
    const std::string jpeg = memory_pages_test::picture(20, 20, {1, 2, 3, 255}, ".jpg");
    struct Case {
        std::string bytes;
        std::optional<std::string> name;
        std::string stored_suffix;  // after "<id8>-"; empty: "blob-<id8>.bin"
    };
    // Cleaning drops slashes and spaces and keeps dots and letter case: "../Report 1.pdf" becomes
    // "..Report1.pdf", which has no separator left to lead out of the inbox. "/ /" cleans to
    // nothing and is then treated like a missing name.
    const std::vector<Case> cases = {
        {jpeg, "x.PDF", "x.PDF"},
        {"plain text, not a picture\n", "notes.txt", "notes.txt"},
        {"%PDF-1.4 no name", std::nullopt, ""},
        {"%PDF-1.4 fake", "../Report 1.pdf", "..Report1.pdf"},
        {"just text", "/ /", ""},
    };
    for (const Case& c : cases) {
        auto received = peerlink::download_blob_ticket(app(), serve(c.bytes), c.name);
        ASSERT_TRUE(received.has_value()) << received.error();
        // With an id that begins 1a2b3c4d, notes.txt is stored as "1a2b3c4d-notes.txt", and a file
        // without a usable name as "1a2b3c4d-blob-1a2b3c4d.bin".
        const std::string id8 = received->id.substr(0, 8);
        const std::string suffix = c.stored_suffix.empty() ? "blob-" + id8 + ".bin" : c.stored_suffix;
        EXPECT_EQ(received->name, id8 + "-" + suffix);
        EXPECT_EQ(fs::path(received->path), app_.data_dir() / "peerlink-incoming" / received->name);
        EXPECT_EQ(core::read_whole_file(received->path).value_or(""), c.bytes);
    }
    // None of these cases may even create the image directory.
    EXPECT_FALSE(fs::exists(app_.data_dir() / "user" / "images"));
}

TEST_F(ReceiveTest, TwoTicketsForOneContentGiveTwoFiles) {
    // Both tickets name the same hash and the same file name. The stored names still differ
    // through their id prefix, so the second receive neither replaces the first file nor is
    // skipped as already present.
    const std::string ticket = serve("same content");
    auto first = peerlink::download_blob_ticket(app(), ticket, "a.txt");
    auto second = peerlink::download_blob_ticket(app(), serve("same content"), "a.txt");
    ASSERT_TRUE(first.has_value() && second.has_value());
    EXPECT_NE(first->id, second->id);
    EXPECT_EQ(files_under(app_.data_dir() / "peerlink-incoming"), 2u);
}

TEST_F(ReceiveTest, FaultyProvidersFailAndWriteNothing) {
    testkit::ScopedEnv stall("DOZEZAVIV_PEERLINK_STALL_TIMEOUT_MS", "300");
    testkit::ScopedEnv cap("DOZEZAVIV_PEERLINK_MAX_BLOB_BYTES", "1000");
    // 900 bytes stay under the cap of 1000, so the cases below fail for their own fault and not
    // for their size.
    const std::string content(900, 'c');
    struct Case {
        peerlink_fakes::Fault fault;
        std::string reason;  // within the error
    };
    const std::vector<Case> cases = {
        {peerlink_fakes::Fault::WrongKey, "the provider is not the endpoint the ticket names"},
        {peerlink_fakes::Fault::WrongBytes, "the bytes do not match the hash"},
        {peerlink_fakes::Fault::Stall, "no progress for 300 ms"},
        {peerlink_fakes::Fault::EarlyClose, "the provider closed the connection early"},
    };
    for (const Case& c : cases) {
        peerlink_fakes::FaultyProvider provider(content, c.fault);
        auto received = peerlink::download_blob_ticket(app(), provider.ticket(), "f.txt");
        ASSERT_FALSE(received.has_value());
        EXPECT_TRUE(received.error().starts_with("download failed: ")) << received.error();
        EXPECT_NE(received.error().find(c.reason), std::string::npos) << received.error();
    }
    // One byte over the cap, from a real sender with no fault, so the size is the sole reason to
    // refuse it.
    auto too_big = peerlink::download_blob_ticket(app(), serve(std::string(1001, 'b')), "big.txt");
    ASSERT_FALSE(too_big.has_value());
    EXPECT_NE(too_big.error().find("download failed: "), std::string::npos) << too_big.error();
    EXPECT_NE(too_big.error().find("1001 bytes is above the limit of 1000 bytes"), std::string::npos);
    // Checked after all five failures together: a file left by any one of them shows up here.
    EXPECT_EQ(stored(), 0u);
    EXPECT_FALSE(app_.shell().wait_for_emitted("file_complete", 1ms).has_value());

    peerlink_fakes::FaultyProvider wrong(content, peerlink_fakes::Fault::WrongBytes);
    // Here the outcome is read from the file_error event and not from a return value; the text
    // carries the same "download failed: " prefix.
    peerlink::receive_cloud_share_ticket(app(), wrong.ticket(), "f.txt");
    const auto event = app_.shell().wait_for_emitted("file_error", 5s);
    ASSERT_TRUE(event.has_value());
    EXPECT_TRUE(event->payload.at("error").get<std::string>().starts_with("download failed: "));
    EXPECT_EQ(stored(), 0u);
}

TEST_F(ReceiveTest, AnInvalidTicketFailsBeforeAnyFetch) {
    // The prefix must be lower case. The error begins with "invalid ticket: " and not "download
    // failed: ", which tells a ticket that could not be read from a fetch that went wrong.
    auto received = peerlink::download_blob_ticket(app(), "BLOBAAAA", "x");
    ASSERT_FALSE(received.has_value());
    EXPECT_EQ(received.error(), "invalid ticket: ticket does not begin with \"blob\"");
}

}  // namespace
