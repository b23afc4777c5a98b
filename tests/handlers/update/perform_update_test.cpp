// perform_update through the dispatcher: a files host on loopback, packages signed by minisign,
// transfers cut mid-way by a raw server.
#include <gtest/gtest.h>

#include <future>
#include <mutex>

#include <nlohmann/json.hpp>

#include "fakes/update_host.h"
#include "kit/raw_http_server.h"
#include "kit/scoped_env.h"
#include "kit/temp_dir.h"
#include "kit/test_app.h"
#include "handlers/update/update_lock.h"

namespace {

namespace fs = std::filesystem;
using core::Json;

const std::string kArchive = "DozezaViv_1.5.213.tar.gz";

std::string package_bytes(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + (i * 7) % 26);
    return bytes;
}

std::string http_reply(const std::string& status_line, const std::vector<std::string>& headers, const std::string& body) {
    std::string out = "HTTP/1.1 " + status_line + "\r\nConnection: close\r\n";
    for (const std::string& header : headers) out += header + "\r\n";
    return out + "\r\n" + body;
}

// The whole package, or its first `sent` bytes while announcing all of them (a cut).
testkit::RawReply full(const std::string& body) {
    return {http_reply("200 OK", {"Content-Length: " + std::to_string(body.size())}, body)};
}
testkit::RawReply cut(const std::string& body, std::size_t sent) {
    return {http_reply("200 OK", {"Content-Length: " + std::to_string(body.size())}, body.substr(0, sent))};
}
// The tail from byte `from` as a 206, cut after `sent` bytes when given.
testkit::RawReply part(const std::string& body, std::size_t from, std::size_t sent = std::string::npos) {
    return {http_reply("206 Partial Content",
                       {"Content-Length: " + std::to_string(body.size() - from),
                        "Content-Range: bytes " + std::to_string(from) + "-" + std::to_string(body.size() - 1) + "/" +
                            std::to_string(body.size())},
                       body.substr(from, sent))};
}

class PerformUpdateTest : public ::testing::Test {
protected:
    testkit::TempDir keys_dir_;
    testkit::MinisignKeys keys_{keys_dir_.path()};
    testkit::FakeUpdateHost host_;
    testkit::ScopedEnv base_{"DOZEZAVIV_UPDATE_BASE_URL", host_.base_url()};
    testkit::ScopedEnv key_{"DOZEZAVIV_UPDATE_PUBLIC_KEY", keys_.public_key()};
    testkit::TestApp app_;
    std::string package_ = package_bytes(200000);

    fs::path updates() const { return app_.data_dir() / "updates"; }

    // The signature of `bytes` as minisign makes it.
    std::string signature_of(const std::string& bytes, bool legacy = false) {
        const fs::path file = keys_dir_.path() / "to-sign";
        testkit::write_file(file, bytes);
        return keys_.sign(file, legacy);
    }

    Json perform() {
        const core::Result<Json> reply = app_.invoke("perform_update");
        EXPECT_TRUE(reply) << reply.error();
        return reply.value_or(Json());
    }
};

Json reply(const std::string& message, float progress, const std::optional<fs::path>& file = {}) {
    return {{"message", message}, {"progress", progress}, {"file_path", file ? Json(file->string()) : Json(nullptr)}};
}

TEST_F(PerformUpdateTest, DownloadsAnArchiveUnchangedAndSavesItsCheckedSignatureBeside) {
    const std::string signature = signature_of(package_);
    host_.put_file("/releases/" + kArchive, package_);
    host_.put_manifest("linux_latest.json",
                       testkit::release_manifest("1.5.213", host_.base_url() + "releases/" + kArchive, signature));
    EXPECT_EQ(perform(), reply("Update downloaded successfully", 100, updates() / kArchive));
    EXPECT_EQ(testkit::read_file(updates() / kArchive), package_);
    EXPECT_EQ(testkit::read_file(updates() / (kArchive + ".sig")), signature);

    host_.put_manifest("linux_latest.json", testkit::release_manifest("1.5.212", "unused"));
    EXPECT_EQ(perform(), reply("Already running the latest version", 1));
}

TEST_F(PerformUpdateTest, DerivesTheDiskImageBesideAnInstallerPackageAndChecksItsSigFromTheHost) {
    const std::string image = "DozezaViv_1.5.213_x86_64.squashfs";
    host_.put_file("/rel/" + image, package_);
    host_.put_file("/rel/" + image + ".sig", signature_of(package_, true));
    host_.put_manifest("linux_latest.json",
                       testkit::release_manifest("1.5.213", host_.base_url() + "rel/DozezaViv_1.5.213_amd64.deb?x=1",
                                                 "not the image's signature"));
    EXPECT_EQ(perform(), reply("Update downloaded successfully", 100, updates() / image));
    EXPECT_EQ(testkit::read_file(updates() / image), package_);
}

TEST_F(PerformUpdateTest, TriesTheDiskImageFirstAndFallsBackToTheArchiveWhenItIsMissing) {
    host_.put_file("/" + kArchive, package_);
    Json manifest = testkit::release_manifest("1.5.213", host_.base_url() + kArchive, signature_of(package_));
    manifest["platforms"]["linux-x86_64"]["app_download_url"] = host_.base_url() + "DozezaViv_1.5.213_x86_64.squashfs";
    host_.put_manifest("linux_latest.json", manifest);
    EXPECT_EQ(perform(), reply("Update downloaded successfully", 100, updates() / kArchive));
    std::vector<std::string> paths;
    for (const auto& request : host_.server().requests()) paths.push_back(request.path);
    EXPECT_EQ(paths, (std::vector<std::string>{"/linux_latest.json", "/DozezaViv_1.5.213_x86_64.squashfs", "/" + kArchive}));
}

TEST_F(PerformUpdateTest, ABadOrMissingSignatureOrKeyLeavesNoPackage) {
    host_.put_file("/" + kArchive, package_);
    struct Case {
        const char* name;
        std::string signature;
        std::optional<std::string> key;
    };
    const Case cases[] = {
        {"signature of other bytes", signature_of(package_ + "x"), keys_.public_key()},
        {"no signature", "", keys_.public_key()},
        {"no key", signature_of(package_), std::nullopt},
        {"not a signature", "c2lnbmF0dXJl", keys_.public_key()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::ScopedEnv key("DOZEZAVIV_UPDATE_PUBLIC_KEY", c.key);
        host_.put_manifest("linux_latest.json", testkit::release_manifest("1.5.213", host_.base_url() + kArchive, c.signature));
        EXPECT_EQ(perform(), reply("The update failed its signature check", 0));
        EXPECT_FALSE(fs::exists(updates() / kArchive));
        EXPECT_FALSE(fs::exists(updates() / (kArchive + ".sig")));
    }
}

TEST_F(PerformUpdateTest, ResumesCutTransfersAndRestartsWhenTheServerDoesNotContinue) {
    const std::size_t at = package_.size() * 4 / 10;
    const std::string total = std::to_string(package_.size());
    const std::string failed_note = " bytes). Check your connection and try again.";
    struct Case {
        const char* name;
        std::vector<testkit::RawReply> replies;
        Json expected;
        std::size_t requests;
        std::string second_range;
    };
    std::string shifted = part(package_, at).bytes;
    shifted.replace(shifted.find("bytes " + std::to_string(at)), 6 + std::to_string(at).size(), "bytes 5");
    const Case cases[] = {
        {"cut then resumed", {cut(package_, at), part(package_, at)},
         reply("Update downloaded successfully", 100, fs::path("package")), 2, "bytes=" + std::to_string(at) + "-"},
        {"cut then whole again", {cut(package_, at), full(package_)},
         reply("Update downloaded successfully", 100, fs::path("package")), 2, ""},
        {"cut then 416", {cut(package_, at), {http_reply("416 Range Not Satisfiable", {"Content-Length: 0"}, "")}},
         reply("Download failed after 2 attempts (" + std::to_string(at) + " of " + total + failed_note, 0), 2, ""},
        {"four cuts", {cut(package_, at), part(package_, at, 10), part(package_, at + 10, 10), part(package_, at + 20, 10)},
         reply("Download failed after 4 attempts (" + std::to_string(at + 30) + " of " + total + failed_note, 0), 4, ""},
        {"resumed at the wrong byte", {cut(package_, at), {shifted}, full(package_)},
         reply("Update downloaded successfully", 100, fs::path("package")), 3, ""},
        {"short after a restart", {cut(package_, at), full(package_.substr(0, 1000))},
         reply("Update download was incomplete (1000 of " + total + " bytes). Please try again.", 0), 2, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::RawHttpServer files(c.replies);
        const std::string url = files.base_url() + "/" + kArchive;
        host_.put_manifest("linux_latest.json", testkit::release_manifest("1.5.213", url, signature_of(package_)));
        Json expected = c.expected;
        if (expected["progress"] == 100) expected["file_path"] = (updates() / kArchive).string();
        EXPECT_EQ(perform(), expected);
        EXPECT_EQ(files.requests().size(), c.requests);
        if (expected["progress"] == 100) {
            EXPECT_EQ(testkit::read_file(updates() / kArchive), package_);
        } else {
            EXPECT_FALSE(fs::exists(updates() / kArchive));
        }
        if (!c.second_range.empty()) {
            EXPECT_NE(files.requests()[1].find("Range: " + c.second_range + "\r\n"), std::string::npos)
                << files.requests()[1];
        }
    }
}

TEST_F(PerformUpdateTest, ADataFolderWithNothingToBackUpStillGetsItsUpdate) {
    // The open store keeps working from the folder moved aside (its files stay open).
    fs::rename(app_.data_dir() / "db", app_.data_dir() / "db-aside");
    fs::remove_all(app_.data_dir() / "user");
    fs::remove_all(app_.data_dir() / "projects");
    host_.put_file("/" + kArchive, package_);
    host_.put_manifest("linux_latest.json",
                       testkit::release_manifest("1.5.213", host_.base_url() + kArchive, signature_of(package_)));
    EXPECT_EQ(perform(), reply("Update downloaded successfully", 100, updates() / kArchive));
    for (const auto& run : fs::directory_iterator(app_.data_dir() / "backups")) {
        EXPECT_FALSE(fs::exists(run.path() / "backup_manifest.txt"));
    }
}

TEST_F(PerformUpdateTest, ASecondRunWaitsForTheUpdateLock) {
    host_.put_file("/" + kArchive, package_);
    host_.put_manifest("linux_latest.json",
                       testkit::release_manifest("1.5.213", host_.base_url() + kArchive, signature_of(package_)));
    std::unique_lock held(handlers::update::update_lock());
    auto run = std::async(std::launch::async, [this] { return perform(); });
    // While another road holds the lock, the run has not even asked for the manifest.
    EXPECT_FALSE(host_.server().wait_for_requests(1, std::chrono::milliseconds(500)));
    held.unlock();
    EXPECT_EQ(run.get(), reply("Update downloaded successfully", 100, updates() / kArchive));
}

TEST_F(PerformUpdateTest, ABodyWithoutContentLengthIsNeverIncomplete) {
    host_.server().on("GET", "/" + kArchive,
                      testkit::closing(testkit::Reply{.status = 200,
                                                      .content_type = "application/octet-stream",
                                                      .chunks = {package_.substr(0, 1000), package_.substr(1000)}}));
    host_.put_manifest("linux_latest.json",
                       testkit::release_manifest("1.5.213", host_.base_url() + kArchive, signature_of(package_)));
    EXPECT_EQ(perform(), reply("Update downloaded successfully", 100, updates() / kArchive));
}

}  // namespace
