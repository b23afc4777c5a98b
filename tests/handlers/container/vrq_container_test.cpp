// The sealed-file format pinned to golden vectors (fixed nonce) and to an independent reader, its
// failure modes, and the container archive's layout as Python's zipfile sees it.
#include "handlers/container/vrq_container.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/crypto.h"
#include "kit/scoped_env.h"
#include "kit/temp_dir.h"
#include "handlers/container/container_python.h"

namespace {

namespace fs = std::filesystem;
using handlers::container::ContainerWriter;
using handlers::container::seal_file;
using handlers::container::unseal_file;

// The text is 39 bytes long, its line feed included. Sealed it takes 4 magic, 12 nonce and 16 tag
// bytes more, 71 in all, so the hex vector below has 142 digits.
constexpr std::string_view kGoldenPlain = "Golden vector of the project container\n";
// Computed independently (python3-cryptography) with the default passphrase and nonce 00 01 .. 0b.
constexpr std::string_view kGoldenSealed =
    "56525132000102030405060708090a0b5bab6ddaef923f1fd917f359d0455284f7e842bdced02c91fd767bd340b7988463e0"
    "9efdd3c4523af28b967e48e493af95b8b24a620927";
// Sealing nothing still yields the magic, the nonce and the tag: 4 + 12 + 16 = 32 bytes, or 64 hex
// digits.
constexpr std::string_view kGoldenSealedEmpty = "56525132000102030405060708090a0b3556458f38425760bc3974c2882346df";
// The legacy layout has no magic and stores no nonce. The reader assumes twelve zero bytes for it,
// so the 39-byte text grows just by the 16-byte tag, to 55 bytes.
constexpr std::string_view kGoldenLegacy =
    "e718890b6bddaf53c96f0c8938b1e02cf7a5a2ef1f8b61924b827843c5773a1ec8dda2a652ff5cfdaf60f7c5a5911cfdc046"
    "cae3784a94";

// Reading through unsigned char makes each byte a number from 0 to 255, and the zero padding keeps
// two digits per byte, so 0x0b gives "0b". The digits are lower case like those of the vectors and
// of Python's hex(), which lets the tests compare the texts directly.
std::string to_hex(std::string_view bytes) {
    std::string out;
    for (const unsigned char c : bytes) out += fmt::format("{:02x}", c);
    return out;
}

// Takes two digits at a time, so "0b" becomes the byte 11. An odd last digit is dropped without
// notice, and a pair such as "zz" makes std::stoi throw, so pass it well-formed hex.
std::string from_hex(std::string_view hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    }
    return out;
}

// Pins the nonce to 00 01 .. 0b for the scope.
struct FixedNonce {
    // The count starts at 0 again for each request, so two seals in one scope get the same nonce.
    // That repetition is what makes the output comparable with a stored vector.
    FixedNonce() {
        core::override_random_source([](std::span<std::uint8_t> out) {
            for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(i);
        });
    }
    // Runs on a failed ASSERT's early return too. Were the fixed source left in place, a later
    // test that expects two seals of one file to differ would fail.
    ~FixedNonce() { core::override_random_source({}); }
};

// The key is asked for twice in one process with the variable changed in between, so a key kept
// from the first call would fail the second half.
TEST(VrqContainerKey, IsTheSha256OfThePassphraseSetting) {
    {
        // The inner block ends this override before the next one starts. With the variable absent,
        // the key must come from the built-in default passphrase.
        testkit::ScopedEnv unset("DOZEZAVIV_VRQ_PASSPHRASE", std::nullopt);
        const auto key = handlers::container::container_key();
        EXPECT_EQ(to_hex(std::string_view(reinterpret_cast<const char*>(key.data()), key.size())),
                  "d62695e6166711fdbc188fd76522d6f644e6fcc44e7551924859ad2ca4f0f275");
    }
    testkit::ScopedEnv other("DOZEZAVIV_VRQ_PASSPHRASE", "00000000-0000-4000-8000-000000000000");
    EXPECT_EQ(handlers::container::container_passphrase(), "00000000-0000-4000-8000-000000000000");
    EXPECT_EQ(handlers::container::container_key(), core::sha256("00000000-0000-4000-8000-000000000000"));
}

// Sealing is normally random, so its exact output can be pinned only while the nonce is fixed.
// Both rounds use the same paths, so the second seal also has to replace an existing target.
TEST(VrqSealedFile, SealsToTheGoldenVectorsWithAFixedNonce) {
    testkit::TempDir dir;
    FixedNonce fixed;
    struct Case {
        std::string_view plain;
        std::string_view sealed_hex;
    };
    for (const Case& c : {Case{kGoldenPlain, kGoldenSealed}, Case{"", kGoldenSealedEmpty}}) {
        testkit::write_file(dir / "plain", c.plain);
        ASSERT_TRUE(seal_file(dir / "plain", dir / "sealed"));
        const std::string sealed = testkit::read_file(dir / "sealed");
        // The overhead is the same for any length: 39 bytes become 71, and 0 bytes become 32.
        EXPECT_EQ(sealed.size(), c.plain.size() + 32);
        EXPECT_EQ(to_hex(sealed), c.sealed_hex);
    }
}

// The caller never names the layout; unseal_file has to tell it from the data. The 71-byte and
// 32-byte vectors begin with the magic, the 55-byte one does not.
TEST(VrqSealedFile, OpensTheCurrentAndTheLegacyLayouts) {
    testkit::TempDir dir;
    struct Case {
        std::string_view sealed_hex;
        std::string_view plain;
    };
    // The rounds share one target. The empty case runs after the 39-byte one, so text left over
    // from the first round would show up as a mismatch.
    for (const Case& c : {Case{kGoldenSealed, kGoldenPlain}, Case{kGoldenSealedEmpty, ""},
                          Case{kGoldenLegacy, kGoldenPlain}}) {
        testkit::write_file(dir / "sealed", from_hex(c.sealed_hex));
        ASSERT_TRUE(unseal_file(dir / "sealed", dir / "plain")) << c.sealed_hex;
        EXPECT_EQ(testkit::read_file(dir / "plain"), c.plain);
    }
}

TEST(VrqSealedFile, OpensWhatTheIndependentWriterSealed) {
    testkit::TempDir dir;
    std::string plain(70000, '\0');
    // The low byte of i * 7 + 3 runs through all 256 values, zero and line ends among them, so
    // handling the data as text would damage it.
    for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<char>(i * 7 + 3);
    testkit::write_file(dir / "plain", plain);
    for (const std::string form : {"vrq2", "legacy"}) {
        // The helper's answer is not needed here. If the script fails, the helper itself records
        // the failure, so a sealed file left from the previous round can't turn the test green.
        testkit::run_container_python({"seal", (dir / "plain").string(), (dir / "sealed").string(), form});
        ASSERT_TRUE(unseal_file(dir / "sealed", dir / "out")) << form;
        EXPECT_EQ(testkit::read_file(dir / "out"), plain) << form;
    }
}

TEST(VrqSealedFile, RoundTripsAFileLargerThanTheBufferWithFreshNonces) {
    testkit::TempDir dir;
    // That is 3145735 bytes. The odd 7 bytes at the end keep the length from being a multiple of a
    // power-of-two buffer, so the last read is a short one.
    std::string plain((std::size_t{3} << 20) + 7, '\0');
    // Bits 13 to 20 of the product form the byte, which gives a pattern that repeats after 2 MiB
    // rather than after 256 bytes. Swapped or doubled blocks of a smaller buffer would therefore
    // change the result.
    for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<char>((i * 2654435761u) >> 13);
    testkit::write_file(dir / "plain", plain);
    ASSERT_TRUE(seal_file(dir / "plain", dir / "a"));
    ASSERT_TRUE(seal_file(dir / "plain", dir / "b"));
    const std::string a = testkit::read_file(dir / "a");
    EXPECT_EQ(a.size(), plain.size() + 32);
    // The plain text and key are the same, so the files can differ only through their nonces.
    // AES-GCM needs this: a nonce must not be used twice under one key.
    EXPECT_NE(a, testkit::read_file(dir / "b"));
    for (const char* sealed : {"a", "b"}) {
        ASSERT_TRUE(unseal_file(dir / sealed, dir / "out"));
        EXPECT_EQ(testkit::read_file(dir / "out"), plain);
    }
}

// Each damaged input must fail with the error of the layout it was taken for, and the target must
// keep its earlier content, so the plain text can't be put in place before the tag has been
// checked.
TEST(VrqSealedFile, RefusesDamagedDataAndLeavesTheTargetAsItWas) {
    testkit::TempDir dir;
    const std::string good = from_hex(kGoldenSealed);
    struct Case {
        std::string name;
        std::string data;
        std::string error_prefix;
    };
    // The lengths sit at the edges of the layouts. Sixteen bytes without the magic are just a tag
    // with no data; twenty with it leave 4 bytes after the nonce, too few for a tag. An empty file
    // has no magic and so counts as legacy.
    std::vector<Case> cases = {
        {"16 bytes", std::string(16, 'x'), "Failed to decrypt (legacy): "},
        {"20 bytes with the magic", "VRQ2" + std::string(16, 'x'), "Failed to decrypt (VRQ2): "},
        {"empty", "", "Failed to decrypt (legacy): "},
        {"cut tag", good.substr(0, good.size() - 1), "Failed to decrypt (VRQ2): "},
        {"plain file", std::string(kGoldenPlain), "Failed to decrypt (legacy): "},
    };
    // Adds 71 cases, one for each byte of the vector. Flipping a bit in bytes 0 to 3 breaks the
    // magic, so the file is tried as legacy; from byte 4 on the nonce, the ciphertext or the tag
    // is hit and the VRQ2 check fails.
    for (std::size_t i = 0; i < good.size(); ++i) {
        std::string flipped = good;
        flipped[i] = static_cast<char>(flipped[i] ^ 0x01);
        cases.push_back({fmt::format("byte {} flipped", i), flipped,
                         i < 4 ? "Failed to decrypt (legacy): " : "Failed to decrypt (VRQ2): "});
    }
    for (const Case& c : cases) {
        testkit::write_file(dir / "sealed", c.data);
        // Written anew in each round, so a target changed by one case can't affect the verdict on
        // the next.
        testkit::write_file(dir / "target", "earlier content");
        const auto opened = unseal_file(dir / "sealed", dir / "target");
        ASSERT_FALSE(opened) << c.name;
        // Searching backwards from position 0 can match only at the start, so a result of 0 means
        // that the error begins with the prefix. The text after it is left open.
        EXPECT_EQ(opened.error().rfind(c.error_prefix, 0), 0u) << c.name << ": " << opened.error();
        EXPECT_EQ(testkit::read_file(dir / "target"), "earlier content") << c.name;
    }
    // No temp file of the failed attempts is left beside the target.
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path())) names.insert(e.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"sealed", "target"}));
}

// A wrong key shows itself only through the tag check, so the error is the same as for damaged
// data. The target did not exist before and must not exist afterwards, not even empty.
TEST(VrqSealedFile, AnotherPassphraseDoesNotOpenIt) {
    testkit::TempDir dir;
    testkit::write_file(dir / "sealed", from_hex(kGoldenSealed));
    testkit::ScopedEnv other("DOZEZAVIV_VRQ_PASSPHRASE", "00000000-0000-4000-8000-000000000000");
    const auto opened = unseal_file(dir / "sealed", dir / "plain");
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), "Failed to decrypt (VRQ2): authentication failed");
    EXPECT_FALSE(fs::exists(dir / "plain"));
}

TEST(VrqSealedFile, ReportsFileErrorsWithTheirStep) {
    testkit::TempDir dir;
    testkit::write_file(dir / "plain", "x");
    testkit::write_file(dir / "sealed", from_hex(kGoldenSealed));
    struct Case {
        std::string name;
        core::Result<void> result;
        std::string error;
    };
    // The calls run here, in order, while the array is being filled. The loop below just compares
    // their results, and the two checks after it see the folder as all six calls left it.
    const Case cases[] = {
        {"seal missing source", seal_file(dir / "missing", dir / "out"),
         "Failed to read file: No such file or directory"},
        {"seal a folder", seal_file(dir.path(), dir / "out"), "Failed to read file: Is a directory"},
        {"seal into a missing folder", seal_file(dir / "plain", dir / "no" / "out"),
         "Failed to write encrypted file: No such file or directory"},
        {"seal onto its own source", seal_file(dir / "plain", dir / "plain"),
         "Failed to write encrypted file: the target is the source file"},
        {"unseal missing source", unseal_file(dir / "missing", dir / "out"),
         "Failed to read encrypted file: No such file or directory"},
        {"unseal into a missing folder", unseal_file(dir / "sealed", dir / "no" / "out"),
         "Failed to write decrypted file: No such file or directory"},
    };
    for (const Case& c : cases) {
        ASSERT_FALSE(c.result) << c.name;
        EXPECT_EQ(c.result.error(), c.error) << c.name;
    }
    EXPECT_FALSE(fs::exists(dir / "out"));
    // Sealing a file onto itself has to be refused before anything is written, or the source would
    // be lost.
    EXPECT_EQ(testkit::read_file(dir / "plain"), "x");
}

TEST(VrqContainerArchive, SizesAboveTheDeflateBoundNeedZip64) {
    struct Case {
        std::uint64_t size;
        bool fits;
    };
    // The last size that fits lies 1310332 bytes below 4294967295, the most a 32-bit zip size
    // field can hold. The gap is needed because deflate can make data that does not compress
    // slightly larger, and the final size is not known beforehand.
    for (const Case c : {Case{0, true}, Case{4293656963u, true}, Case{4293656964u, false},
                         Case{std::uint64_t{1} << 32, false}}) {
        EXPECT_EQ(handlers::container::fits_without_zip64(c.size), c.fits) << c.size;
    }
}

// A project folder with a document, nested assets and an empty folder.
void make_project(const fs::path& project) {
    // The set covers the special cases of the walk: a name with a space, a nested folder, a file
    // of zero bytes, and an empty folder that can reach the archive only through a directory entry
    // of its own.
    testkit::write_file(project / "project.json", "{\"metadata\": null}");
    testkit::write_file(project / "assets" / "a b.png", std::string(5000, 'p'));
    testkit::write_file(project / "assets" / "models" / "m.glb", "glb");
    testkit::write_file(project / "assets" / "zero.txt", "");
    fs::create_directories(project / "assets" / "empty");
}

TEST(VrqContainerArchive, LaysOutTheProjectFolderAsTheIndependentReaderExpects) {
    testkit::TempDir dir;
    make_project(dir / "project");
    fs::create_directories(dir / "staging");
    auto writer = ContainerWriter::create(dir / "out.vrq");
    ASSERT_TRUE(writer) << writer.error();
    // With the project folder passed for both of the first two arguments, entry names start below
    // it: "assets/a b.png", not "project/assets/a b.png".
    ASSERT_TRUE(writer->zip_sealed_tree(dir / "project", dir / "project", dir / "staging"));
    // The archive is complete at its output path only after finish(), so it has to come before the
    // report is read.
    ASSERT_TRUE(writer->finish());

    const core::Json report = testkit::inspect_container(dir / "out.vrq");
    EXPECT_EQ(report["comment"], "");
    EXPECT_EQ(report["zip64"], false);
    std::map<std::string, core::Json> entries;
    for (const auto& e : report["entries"]) entries[e["name"].get<std::string>()] = e;
    const std::map<std::string, std::string> files = {
        {"project.json", "{\"metadata\": null}"},
        {"assets/a b.png", std::string(5000, 'p')},
        {"assets/models/m.glb", "glb"},
        {"assets/zero.txt", ""},
    };
    const std::set<std::string> folders = {"assets/", "assets/models/", "assets/empty/"};
    // Four files and three folders make seven entries; the project folder itself gets none.
    EXPECT_EQ(entries.size(), files.size() + folders.size());
    for (const auto& [name, plain] : files) {
        ASSERT_TRUE(entries.contains(name)) << name;
        const core::Json& e = entries[name];
        EXPECT_EQ(e["dir"], false) << name;
        // Method 8 is deflate; the folders below use 0, stored.
        EXPECT_EQ(e["method"], 8) << name;
        // The encryption lies inside the entry's data and not in zip's own scheme, so an ordinary
        // zip reader can list and extract the sealed files.
        EXPECT_EQ(e["encrypted_flag"], false) << name;
        // This is the size before deflate, which is that of the sealed file: 5000 bytes of text
        // give 5032.
        EXPECT_EQ(e["size"], plain.size() + 32) << name;
        ASSERT_TRUE(e.contains("plain_hex")) << name << e.dump();
        EXPECT_EQ(e["plain_hex"].get<std::string>(), to_hex(plain)) << name;
    }
    for (const auto& name : folders) {
        ASSERT_TRUE(entries.contains(name)) << name;
        EXPECT_EQ(entries[name]["dir"], true) << name;
        EXPECT_EQ(entries[name]["method"], 0) << name;
        EXPECT_EQ(entries[name]["size"], 0) << name;
    }
    // The temp ".enc" files are gone, the staging folder keeps only their emptied folders.
    for (const auto& e : fs::recursive_directory_iterator(dir / "staging")) EXPECT_TRUE(e.is_directory()) << e.path();
}

TEST(VrqContainerArchive, WithFixedNoncesAndTimeTheContainerIsTheSameByteForByte) {
    testkit::TempDir dir;
    testkit::write_file(dir / "project" / "project.json", kGoldenPlain);
    fs::create_directories(dir / "project" / "assets");
    FixedNonce fixed;
    // Zip entries carry a modification time, so it is fixed along with the nonce; otherwise two
    // runs could differ in their headers.
    constexpr std::time_t kTime = 1'700'000'000;
    for (const char* name : {"a.vrq", "b.vrq"}) {
        auto writer = ContainerWriter::create(dir / name, kTime);
        ASSERT_TRUE(writer);
        // The staging folder was not created beforehand here, and the second round finds it as the
        // first one left it. Both have to work.
        ASSERT_TRUE(writer->zip_sealed_tree(dir / "project", dir / "project", dir / "staging"));
        ASSERT_TRUE(writer->finish());
    }
    EXPECT_EQ(testkit::read_file(dir / "a.vrq"), testkit::read_file(dir / "b.vrq"));
    // The entry's data is the golden sealed file.
    const core::Json report = testkit::inspect_container(dir / "a.vrq");
    bool found = false;
    for (const auto& e : report["entries"]) {
        if (e["name"] != "project.json") continue;
        found = true;
        EXPECT_EQ(e["sealed_hex"], kGoldenSealed);
    }
    // Without this flag the loop would pass silently if the entry were missing.
    EXPECT_TRUE(found);
}

TEST(VrqContainerArchive, DirectoryEntriesComeBeforeWhatTheyHold) {
    testkit::TempDir dir;
    make_project(dir / "project");
    auto writer = ContainerWriter::create(dir / "out.vrq");
    ASSERT_TRUE(writer);
    ASSERT_TRUE(writer->zip_sealed_tree(dir / "project", dir / "project", dir / "staging"));
    ASSERT_TRUE(writer->finish());
    std::set<std::string> seen;
    for (const auto& e : testkit::inspect_container(dir / "out.vrq")["entries"]) {
        const std::string name = e["name"];
        // Starting two from the end steps over a folder's own closing slash. For "assets/models/"
        // the slash at 6 is found and the parent is "assets/"; "assets/" itself has no other slash
        // and counts as top level.
        const auto slash = name.find_last_of('/', name.size() - 2);
        if (slash != std::string::npos) {
            EXPECT_TRUE(seen.contains(name.substr(0, slash + 1))) << name;
        }
        seen.insert(name);
    }
}

TEST(VrqContainerArchive, AFailedWriteLeavesTheEarlierOutputAndNoPartialFile) {
    testkit::TempDir dir;
    make_project(dir / "project");
    testkit::write_file(dir / "out" / "c.vrq", "earlier container");
    // A plain file in the staging folder's place makes the walk fail after the writer has already
    // been created.
    testkit::write_file(dir / "staging", "a file where the staging folder should be");
    {
        // The block destroys the writer without finish() before the checks below, so they also
        // cover its clean-up.
        auto writer = ContainerWriter::create(dir / "out" / "c.vrq");
        ASSERT_TRUE(writer);
        EXPECT_FALSE(writer->zip_sealed_tree(dir / "project", dir / "project", dir / "staging"));
    }
    EXPECT_EQ(testkit::read_file(dir / "out" / "c.vrq"), "earlier container");
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir / "out")) names.insert(e.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"c.vrq"}));
}

TEST(VrqContainerArchive, RefusesOutputsThatCannotBeCreated) {
    testkit::TempDir dir;
    // The second path is an existing folder. Both errors must come from create(), before any file
    // has been sealed.
    for (const fs::path& output : {dir / "missing" / "c.vrq", dir.path()}) {
        const auto writer = ContainerWriter::create(output);
        ASSERT_FALSE(writer) << output;
        EXPECT_EQ(writer.error().rfind("Failed to create zip file: ", 0), 0u) << writer.error();
    }
}

TEST(VrqContainerArchive, ANameThatIsNotUtf8FailsTheWalkWithAText) {
    testkit::TempDir dir;
    // The byte 0xff never occurs in UTF-8, while Linux file systems accept it in a name.
    testkit::write_file(dir / "project" / "assets" / "bad\xff.png", "x");
    auto writer = ContainerWriter::create(dir / "out.vrq");
    ASSERT_TRUE(writer);
    const auto walked = writer->zip_sealed_tree(dir / "project", dir / "project", dir / "staging");
    ASSERT_FALSE(walked);
    // The expected text stops before the bad byte, so how that byte is shown in the message is
    // left open.
    EXPECT_EQ(walked.error().rfind("Invalid file name encoding: assets/bad", 0), 0u) << walked.error();
}

}  // namespace
