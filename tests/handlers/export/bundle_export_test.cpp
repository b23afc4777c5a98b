// Template and component bundle exports (and export_as_vrq, which builds a template bundle):
// opened again with the large-file key and Python's zipfile, staging checked after each run; and
// the four export commands driven as the page drives them, with hostile destinations and image
// lists that name the store.
#include "handlers/export/bundle_export.h"

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/json.h"
#include "core/process.h"
#include "handlers/export/template_export.h"
#include "core/full_path.h"
#include "kit/temp_dir.h"
#include "kit/test_app.h"
#include "secure_store/large_file_cipher.h"

namespace {

namespace fs = std::filesystem;
using handlers::exporter::export_custom_in;
using handlers::exporter::export_template_in;

// The destination as the commands take it.
core::FullPath full(const fs::path& path) { return core::FullPath::make(path.string()).value(); }

// Entry name -> content ("" for folders) of a bundle file, read by Python's zipfile.
std::map<std::string, std::string> open_bundle(const fs::path& bundle) {
    // The decrypted archive lives in a folder of its own, away from the places the tests list
    // afterwards. Entries are handed back in memory, so nothing depends on that folder once the
    // function returns.
    testkit::TempDir dir;
    auto key = secure_store::decode_large_file_key();
    auto nonce = secure_store::decode_large_file_nonce();
    // The function returns a value, and the ASSERT macros work only in functions returning void.
    // So each step records a failure with EXPECT or ADD_FAILURE and then returns an empty map.
    EXPECT_TRUE(key && nonce);
    if (!key || !nonce) return {};
    if (auto opened = secure_store::decrypt_large_file(bundle, dir / "bundle.zip", *key, *nonce); !opened) {
        ADD_FAILURE() << opened.error();
        return {};
    }
    // Contents travel as hex because JSON text cannot carry arbitrary bytes. Folder entries read
    // as zero bytes and therefore come out as empty strings.
    const char* script =
        "import json, sys, zipfile\n"
        "z = zipfile.ZipFile(sys.argv[1])\n"
        "print(json.dumps({i.filename: z.read(i).hex() for i in z.infolist()}))\n";
    // The archive's path is an argument of its own, read as sys.argv[1], so no quoting is needed
    // for it inside the script.
    auto run = core::run_process({.argv = {"python3", "-c", script, (dir / "bundle.zip").string()}}, std::chrono::minutes(1));
    EXPECT_TRUE(run && run->exit_code == 0) << (run ? run->err : run.error());
    if (!run || run->exit_code != 0) return {};
    std::map<std::string, std::string> entries;
    const core::Json listing = core::Json::parse(run->out);
    for (auto it = listing.begin(); it != listing.end(); ++it) {
        const std::string name = it.key();
        std::string bytes;
        const std::string h = it->get<std::string>();
        // Two hex digits make one byte: "50" becomes 80, the letter P.
        for (std::size_t i = 0; i + 1 < h.size(); i += 2) bytes.push_back(static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16)));
        entries[name] = bytes;
    }
    return entries;
}

std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    std::error_code error;
    // With the error code given, a folder that does not exist yields an empty set instead of an
    // exception. Tests that expect no staging at all rely on this.
    for (const auto& e : fs::recursive_directory_iterator(folder, error)) {
        names.insert(fs::relative(e.path(), folder).generic_string());
    }
    return names;
}

// These tests call the export functions directly on a bare data folder, without the dispatcher.
// Inputs go below the data folder with put, bundles go to the temp folder with out, and staging
// lists everything an export left under data. Comparing that list after a run shows whether it
// cleaned up.
class BundleExport : public testkit::DataDirTest {
protected:
    void put(const std::string& relative, const std::string& content) { testkit::write_file(data_dir() / relative, content); }
    fs::path out(const std::string& name = "bundle.vrq") const { return temp_.path() / name; }
    std::set<std::string> staging() const { return names_in(data_dir() / "data"); }
};

TEST_F(BundleExport, TemplateBundleHoldsTheDocumentAsGivenAndAnEmptyImagesFolder) {
    // The uneven spaces are deliberate: parsing the document and writing it out again would lose
    // them, and the comparison would fail.
    const std::string document = "{\"store\": {\"x\": 1},  \"keep\": \"spacing\"}";
    EXPECT_EQ(export_template_in(data_dir(), document, {}, full(out()), "vrq"), "Export successful");
    const auto entries = open_bundle(out());
    EXPECT_EQ(entries, (std::map<std::string, std::string>{
                           {"assets/", ""}, {"assets/data.json", document}, {"assets/images/", ""}}));
    // The resources folder stays after an export but is empty, since the listing is recursive and
    // would name its contents too.
    EXPECT_EQ(staging(), (std::set<std::string>{"resources"}));
}

TEST_F(BundleExport, TemplateBundleKeepsImagesOfTheSameNameUnderFreshNames) {
    put("user/images/a/photo.png", "first");
    put("user/images/b/photo.png", "second");
    // One image is given relative to the data folder and the other by its full path; both forms
    // are accepted.
    ASSERT_EQ(export_template_in(data_dir(), "{}", {"user/images/a/photo.png", (data_dir() / "user/images/b/photo.png").string()},
                                 full(out()), "encrypted"),
              "Export successful");
    // The fresh names cannot be foretold, so the contents are compared without order. A multiset
    // also shows an image that was packed twice.
    std::multiset<std::string> contents;
    for (const auto& [name, content] : open_bundle(out())) {
        if (!name.starts_with("assets/images/photo_")) continue;
        EXPECT_TRUE(name.ends_with(".png")) << name;
        // Between photo_ and the 4 characters of .png stand 36 more, which keep two images named
        // photo.png apart.
        EXPECT_EQ(name.size(), std::string("assets/images/photo_").size() + 36 + 4) << name;
        contents.insert(content);
    }
    EXPECT_EQ(contents, (std::multiset<std::string>{"first", "second"}));
}

TEST_F(BundleExport, AnswersEachFailureAndLeavesTheStagingEmpty) {
    put("user/images/noext", "x");
    struct Case {
        std::vector<std::string> images;
        std::string kind;
        std::string answer_prefix;
    };
    // The first two cases fail on an image, one without an extension and one that does not exist.
    // The last fails on the kind, which becomes part of a staging file's name, as assets.glm shows
    // further down, so path separators in it are refused.
    const Case cases[] = {
        {{"user/images/noext"}, "vrq", "Failed to get extension"},
        {{"user/images/missing.png"}, "vrq", "Error copying image user/images/missing.png: "},
        {{}, "../../escape", "Invalid bundle kind: ../../escape"},
    };
    for (const Case& c : cases) {
        const std::string answer = export_template_in(data_dir(), "{}", c.images, full(out()), c.kind);
        EXPECT_EQ(answer.rfind(c.answer_prefix, 0), 0u) << answer;
        EXPECT_FALSE(fs::exists(out()));
        // All cases share one data folder, so something left by an earlier case would show up in
        // the later checks as well.
        EXPECT_EQ(staging(), (std::set<std::string>{"resources"})) << c.answer_prefix;
    }
    EXPECT_FALSE(fs::exists(data_dir().parent_path() / "escape"));
}

// In this mode nothing is written: the document is parsed and the answer tells whether it has the
// expected form. Even the staging folder is not created, so the destination is accepted but stays
// without a file.
TEST_F(BundleExport, PdfModeOnlyChecksTheScanDocument) {
    const std::string scan = R"({"images": [], "meta": {"type": "folder", "path": "/x"}})";
    EXPECT_EQ(export_template_in(data_dir(), scan, {}, full(out()), "pdf"), "PDF export successful");
    EXPECT_EQ(export_template_in(data_dir(), "{}", {}, full(out()), "pdf").rfind("Invalid PDF export data: ", 0), 0u);
    EXPECT_FALSE(fs::exists(out()));
    EXPECT_FALSE(fs::exists(data_dir() / "data"));
}

TEST_F(BundleExport, AnotherKindIsWrittenAndItsStagingFileStays) {
    // The kind changes the name of the staging file, not the format: the bundle opens with the
    // same key as a vrq one.
    EXPECT_EQ(export_template_in(data_dir(), "{}", {}, full(out("b.glm")), "glm"), "Export successful");
    EXPECT_TRUE(open_bundle(out("b.glm")).contains("assets/data.json"));
    // Unlike a vrq export, this one leaves assets.glm in the staging folder. A change to the
    // clean-up would have to change this expectation too.
    EXPECT_EQ(staging(), (std::set<std::string>{"resources", "assets.glm"}));
}

TEST_F(BundleExport, ImagesFromOutsideTheDataFolderAreNotPacked) {
    testkit::write_file(temp_.path() / "secret.png", "SECRET");
    fs::create_directories(data_dir() / "user/images");
    // The link itself lies inside the data folder while its target does not, so a check of the
    // path's text alone would let it through.
    fs::create_symlink(temp_.path() / "secret.png", data_dir() / "user/images/link.png");
    put("user/images/ok.png", "fine");
    // The NUL entry needs its length spelled out, 18 characters of path plus the NUL and the x, or
    // the literal would end at the NUL and be just ok.png.
    const std::vector<std::string> images = {"../secret.png", (temp_.path() / "secret.png").string(),
                                             "user/images/link.png", std::string("user/images/ok.png\0x", 20),
                                             "user/images/ok.png"};
    // Images from outside are passed over and the export still succeeds, whereas a missing image
    // inside the data folder makes it fail.
    EXPECT_EQ(export_template_in(data_dir(), "{}", images, full(out()), "vrq"), "Export successful");
    EXPECT_EQ(export_custom_in(data_dir(), "{}", images, full(out("c.vrq"))), "sucess");
    for (const auto& bundle : {out(), out("c.vrq")}) {
        int packed = 0;
        for (const auto& [name, content] : open_bundle(bundle)) {
            EXPECT_NE(content, "SECRET") << name;
            if (content == "fine") ++packed;
        }
        // One copy of ok.png is expected. Template images get fresh names, so a path cut off at
        // its NUL would be packed as a second copy and make this 2.
        EXPECT_EQ(packed, 1) << bundle;
    }
}

TEST_F(BundleExport, ComponentBundlePacksOnlyThisExportsImages) {
    put("user/images/a.png", "a");
    put("user/images/sub/a.png", "sub a");
    put("user/images/b.png", "b");
    // Component images keep their file name, so two named a.png share one entry and the later one
    // in the list wins. Template bundles keep both.
    ASSERT_EQ(export_custom_in(data_dir(), "[1]", {"user/images/a.png", "user/images/sub/a.png"}, full(out())), "sucess");
    EXPECT_EQ(open_bundle(out()), (std::map<std::string, std::string>{{"components/", ""},
                                                                      {"components/components.json", "[1]"},
                                                                      {"components/images/", ""},
                                                                      {"components/images/a.png", "sub a"}}));
    // The second export must not carry over a.png from the first, which would happen if the images
    // folder were reused without being emptied.
    ASSERT_EQ(export_custom_in(data_dir(), "[2]", {"user/images/b.png"}, full(out())), "sucess");
    EXPECT_EQ(open_bundle(out()), (std::map<std::string, std::string>{{"components/", ""},
                                                                      {"components/components.json", "[2]"},
                                                                      {"components/images/", ""},
                                                                      {"components/images/b.png", "b"}}));
    // The staging copy of the bundle is gone once it has been delivered.
    EXPECT_FALSE(fs::exists(data_dir() / "data/components.vrq"));
}

TEST_F(BundleExport, AFailedComponentExportLeavesNoStagingAndNoPartialFile) {
    // The destination's folder does not exist, so the export gets as far as the final copy and
    // fails there. By then staging has been used and has to be cleared on this path too, and the
    // missing folder must not be created.
    const std::string answer = export_custom_in(data_dir(), "[]", {}, full(temp_.path() / "missing" / "c.vrq"));
    EXPECT_EQ(answer.rfind("Failed to copy encrypted file to downloads directory: ", 0), 0u) << answer;
    EXPECT_TRUE(staging().empty());
    EXPECT_FALSE(fs::exists(temp_.path() / "missing"));
}

// This export takes a project document: editor_state becomes data.json, written compactly rather
// than as given. Images lie directly in assets/, and a repeated name gets a number, so the second
// a.png becomes a_1.png. The missing image and the path outside the data folder are skipped
// without an error.
TEST_F(BundleExport, ExportAsVrqWritesATemplateBundleFromTheProjectInput) {
    put("user/images/a.png", "a1");
    put("user/images/sub/a.png", "a2");
    const std::string data = R"({"metadata": {"author_name": "A", "author_email": "a@x", "created_at": "now",
                                              "project_name": "P", "version": "1"},
                                 "editor_state": {"store": {"k": "v"}},
                                 "assets": ["user/images/a.png", "user/images/sub/a.png", "user/images/missing.png", "../x.png"]})";
    const auto reply = handlers::exporter::export_as_vrq_in(data_dir(), data, full(out()));
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(*reply, "Export successful");
    EXPECT_EQ(open_bundle(out()), (std::map<std::string, std::string>{{"assets/", ""},
                                                                      {"assets/data.json", R"({"store":{"k":"v"}})"},
                                                                      {"assets/a.png", "a1"},
                                                                      {"assets/a_1.png", "a2"}}));
    EXPECT_EQ(staging(), (std::set<std::string>{"resources"}));

    // Several metadata fields are absent here, and the error names author_email alone. Parsing
    // stops at the first gap, before anything is exported.
    const auto missing = handlers::exporter::export_as_vrq_in(
        data_dir(), R"({"metadata": {"author_name": "A"}, "editor_state": {}, "assets": []})", full(out()));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "Failed to parse export data: missing field `author_email`");
}

// The four commands that write an export file, as the page calls them. `export` and
// `export_custom` answer every failure as their value; the project exports reject.
struct ExportCommand {
    std::string name;
    // The commands name their destination argument differently: path, name or outputPath. The run
    // helper puts the destination under this key.
    std::string path_key;
    std::string success;  // the answer begins with it
    bool rejects;
    core::Json args;      // without the destination
};

// The smallest project input the two project exports accept: the five metadata fields, an empty
// editor state and no assets.
const std::string kVrqInput = R"({"metadata": {"author_name": "A", "author_email": "a@x", "created_at": "now",
                                               "project_name": "P", "version": "1"},
                                  "editor_state": {}, "assets": []})";

// A new list is built on each call, so a test can loop over it without seeing changes made by
// another. A further export command added here is covered by each test that loops over the list.
std::vector<ExportCommand> export_commands() {
    return {
        {"export", "path", "Export successful", false,
         {{"jsonData", "{}"}, {"images", core::Json::array()}, {"dataType", "vrq"}}},
        {"export_custom", "name", "sucess", false, {{"data", "[]"}, {"images", core::Json::array()}}},
        {"export_vrq_project", "outputPath", "Export completed.", true, {{"data", kVrqInput}}},
        {"export_as_vrq", "outputPath", "Export successful", true, {{"data", kVrqInput}}},
    };
}

// These tests go through the app's dispatcher with named arguments, so the checks on the
// destination are part of what is tested. The store and the data folder are those of a running
// TestApp, while user stands for a folder of the user's outside the data folder.
class ExportCommands : public ::testing::Test {
protected:
    // The answer or rejection text of `command` writing to `destination`.
    std::string run(const ExportCommand& command, const std::string& destination, core::Json args = nullptr) {
        // Null means the command's own valid arguments. They are copied, so setting the
        // destination below does not change the command's list entry.
        if (args.is_null()) args = command.args;
        args[command.path_key] = destination;
        const core::Result<core::Json> answer = app.invoke(command.name, std::move(args));
        // Both ways of failing end up as one text, so callers compare them alike. A rejection from
        // a command that should answer its failures as a value is still recorded as a test
        // failure.
        if (!answer) {
            EXPECT_TRUE(command.rejects) << command.name << " rejected: " << answer.error();
            return answer.error();
        }
        return answer->is_string() ? answer->get<std::string>() : answer->dump();
    }

    fs::path store() const { return app.data_dir() / "db" / "database.sqlite"; }
    fs::path user() const { return app.temp().path() / "user"; }

    testkit::TestApp app;
};

TEST_F(ExportCommands, RefuseEveryDestinationInTheDataFolderAndEveryPathThatIsNotFull) {
    // The bytes are kept to compare after each refusal. The header check that follows proves that
    // a real database was read, since two empty texts would compare equal too.
    const std::string store_before = testkit::read_file(store());
    // The header ends in a NUL, which is why the length of 16 is given.
    ASSERT_EQ(store_before.rfind(std::string("SQLite format 3\0", 16), 0), 0u);
    fs::create_directories(user());
    // Both links lie in the user's folder but lead to the store, one directly and one through its
    // parent folder. Refusing them takes resolving the path, not just comparing its beginning.
    fs::create_symlink(store(), user() / "store-link.vrq");
    fs::create_directory_symlink(app.data_dir() / "db", user() / "db-link");
    // A relative path would resolve against the working directory, which other test processes may
    // share, so the process id keeps the name unique.
    const std::string relative = "export-target-relative-" + std::to_string(::getpid()) + ".vrq";
    const std::string d = app.data_dir().string();
    const std::string inside = " is inside the app data directory";

    // A refusal quotes the destination as it was given, not as resolved, even for links and paths
    // with "..". Files that do not exist yet, such as settings-copy.json, are refused as well. The
    // last destination would be cut to "nul" by a system call, so the check must come before the
    // path is used.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {store().string(), "Access denied: " + store().string() + inside},
        {d, "Access denied: " + d + inside},
        {d + "/settings-copy.json", "Access denied: " + d + "/settings-copy.json" + inside},
        {d + "/temp/../db/database.sqlite", "Access denied: " + d + "/temp/../db/database.sqlite" + inside},
        {(user() / "store-link.vrq").string(), "Access denied: " + (user() / "store-link.vrq").string() + inside},
        {(user() / "db-link/database.sqlite").string(),
         "Access denied: " + (user() / "db-link/database.sqlite").string() + inside},
        {relative, "Path must be absolute: " + relative},
        {"", "Path is empty"},
        {(user() / "nul").string() + std::string("\0.vrq", 5), "Path must not contain a NUL character"},
    };
    for (const ExportCommand& command : export_commands()) {
        for (const auto& [destination, refusal] : cases) {
            SCOPED_TRACE(command.name + " to " + destination);
            const std::string answer = run(command, destination);
            // A command may put words of its own before the refusal, so just the end is compared.
            EXPECT_TRUE(answer.ends_with(refusal)) << answer;
            // These checks run after each pair of command and destination, so a failure names the
            // pair that wrote something. The store is compared byte for byte.
            EXPECT_EQ(testkit::read_file(store()), store_before);
            EXPECT_FALSE(fs::exists(fs::current_path() / relative));
            EXPECT_FALSE(fs::exists(user() / "nul"));
            EXPECT_FALSE(fs::exists(app.data_dir() / "settings-copy.json"));
            // A file renamed over the link would replace it and leave the store intact, which the
            // byte comparison cannot notice.
            EXPECT_TRUE(fs::is_symlink(user() / "store-link.vrq"));
        }
    }
}

TEST_F(ExportCommands, WriteIntoTheTempFolderAndUserFoldersReplacingAFileWhole) {
    // The temp folder is the one place below the data folder where exports may write. It has to
    // exist beforehand, like the user's folder.
    fs::create_directories(app.data_dir() / "temp");
    fs::create_directories(user());
    const std::string old_content = "an older file of the user's";
    for (const ExportCommand& command : export_commands()) {
        SCOPED_TRACE(command.name);
        // Both targets are new files, so this covers creation. Replacing a file that is already
        // there is checked separately below.
        for (const fs::path& target : {app.data_dir() / "temp" / (command.name + ".vrq"), user() / (command.name + ".vrq")}) {
            EXPECT_TRUE(run(command, target.string()).starts_with(command.success)) << target;
            EXPECT_TRUE(fs::is_regular_file(target));
        }
        const fs::path existing = user() / "existing.vrq";
        testkit::write_file(existing, old_content);
        EXPECT_TRUE(run(command, existing.string()).starts_with(command.success));
        const std::string written = testkit::read_file(existing);
        EXPECT_NE(written, old_content);
        // The project export writes a plain zip, which begins with PK. The other three write
        // encrypted bundles, so they are opened with the key and recognised by their top folder.
        if (command.name == "export_vrq_project") {
            EXPECT_EQ(written.rfind("PK", 0), 0u);
        } else {
            EXPECT_TRUE(open_bundle(existing).contains(command.name == "export_custom" ? "components/" : "assets/"));
        }
    }
    // Nothing but the written files: every replacement went through a temp file that was renamed.
    EXPECT_EQ(names_in(user()), (std::set<std::string>{"export.vrq", "export_custom.vrq", "export_vrq_project.vrq",
                                                        "export_as_vrq.vrq", "existing.vrq"}));
}

TEST_F(ExportCommands, AFailedExportLeavesTheUsersFileUntouched) {
    // This file serves two of the failing cases: it is the image without an extension, and it
    // makes user/images exist, so the component export below is given a real folder in place of an
    // image.
    testkit::write_file(app.data_dir() / "user/images/noext", "x");
    fs::create_directories(user());
    const fs::path existing = user() / "existing.vrq";
    const std::string old_content = "an older file of the user's";
    // Each command fails on its own input while the destination is valid: an image without an
    // extension, a folder as image, a cut-off document, and a project without metadata.
    const std::map<std::string, core::Json> failing = {
        {"export", {{"jsonData", "{}"}, {"images", {"user/images/noext"}}, {"dataType", "vrq"}}},
        {"export_custom", {{"data", "[]"}, {"images", {"user/images/"}}}},
        {"export_vrq_project", {{"data", "{"}}},
        {"export_as_vrq", {{"data", R"({"editor_state": {}})"}}},
    };
    for (const ExportCommand& command : export_commands()) {
        SCOPED_TRACE(command.name);
        // The old file is written anew for each command, so damage done by one does not show up as
        // a failure of the next.
        testkit::write_file(existing, old_content);
        EXPECT_FALSE(run(command, existing.string(), failing.at(command.name)).starts_with(command.success));
        EXPECT_EQ(testkit::read_file(existing), old_content);
    }
    // No temp file may stay beside the user's file after a failure either.
    EXPECT_EQ(names_in(user()), (std::set<std::string>{"existing.vrq"}));
}

TEST_F(ExportCommands, ImageListsThatNameTheStoreOrKeysPackOnlyTheUsersFiles) {
    testkit::write_file(app.data_dir() / "user/images/ok.png", "fine");
    testkit::write_file(app.data_dir() / "secure_sso_session.json", "SESSION");
    fs::create_directories(user());
    // Four entries spell the path of the store: relative, absolute, with a leading dot, and
    // through user/.., which begins like an allowed path. With them go the session file and one
    // image that may be packed.
    const std::vector<std::string> images = {"db/database.sqlite", store().string(), "./db/database.sqlite",
                                             "secure_sso_session.json", "user/../db/database.sqlite",
                                             "user/images/ok.png"};
    // The arguments already hold their destinations, so the commands are invoked directly instead
    // of through run. For export_as_vrq the list is turned into JSON text and set into the
    // document, because its data argument is a string.
    const std::vector<std::pair<std::string, core::Json>> runs = {
        {"export", {{"jsonData", "{}"}, {"images", images}, {"path", (user() / "t.vrq").string()}, {"dataType", "vrq"}}},
        {"export_custom", {{"data", "[]"}, {"images", images}, {"name", (user() / "c.vrq").string()}}},
        {"export_as_vrq",
         {{"data", R"({"metadata": {"author_name": "A", "author_email": "a@x", "created_at": "now",
                                    "project_name": "P", "version": "1"},
                       "editor_state": {}, "assets": )" + core::Json(images).dump() + "}"},
          {"outputPath", (user() / "a.vrq").string()}}},
    };
    for (const auto& [name, args] : runs) {
        SCOPED_TRACE(name);
        const core::Result<core::Json> answer = app.invoke(name, args);
        // Refused images do not fail the command: the bundle is written without them.
        ASSERT_TRUE(answer) << answer.error();
    }
    for (const char* bundle : {"t.vrq", "c.vrq", "a.vrq"}) {
        SCOPED_TRACE(bundle);
        int packed = 0;
        for (const auto& [entry, content] : open_bundle(user() / bundle)) {
            // The store is looked for by entry name and by its header text, because an image may
            // be packed under a new name.
            EXPECT_EQ(entry.find("database"), std::string::npos) << entry;
            EXPECT_EQ(content.find("SQLite format 3"), std::string::npos) << entry;
            EXPECT_NE(content, "SESSION") << entry;
            if (content == "fine") ++packed;
        }
        // Exactly one copy of ok.png proves that the lists were processed at all; an empty bundle
        // would pass the checks above.
        EXPECT_EQ(packed, 1);
    }
}

}  // namespace
