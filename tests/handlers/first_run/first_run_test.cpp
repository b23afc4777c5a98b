// The first-run setup on resources folders built here, and the two downloads from a fake server.
#include <fstream>
#include <future>

#include <gtest/gtest.h>

#include "core/whole_file.h"
#include "db/store.h"
#include "db/tables_accounts.h"
#include "handlers/content_test_support.h"
#include "handlers/first_run/initial_setup.h"
#include "handlers/import/bundle_builder.h"
#include "kit/fake_http_server.h"
#include "kit/raw_http_server.h"
#include "kit/temp_dir.h"

namespace fs = std::filesystem;
using bundle_test::file;
using bundle_test::folder;

namespace {

// Each test builds its own world: the first fixture lays out an assets folder in a temporary
// directory, runs the setup on it and then reads back the copied files, the state file and the
// system row. What setup() does depends on what an earlier call left in resources(), so the order
// of calls within a test matters. The second fixture leaves that folder out, serves bytes from a
// local HTTP server and invokes the download commands by name, checking the answer text and the
// files on disk.
class FirstRunSetup : public handlers_test::ContentTest {
protected:
    // A resources folder: the archive (unless `with_archive` is false), medium.onnx, 3D, podcasts
    // and a model file.
    void build_resources(bool with_archive) {
        const fs::path assets = base_.path() / "assets";
        fs::create_directories(assets / "3D");
        fs::create_directories(assets / "podcasts");
        fs::create_directories(assets / "model");
        std::ofstream(assets / "medium.onnx") << "onnx";
        std::ofstream(assets / "3D" / "cube.glb") << "glb";
        std::ofstream(assets / "model" / "m.gguf") << "gguf";
        if (with_archive) {
            // The entries carry their own pack/ prefix, so unpacking straight into resources()
            // must give pack/a.png there.
            bundle_test::write_zip(assets / "assets_V6.zip", {folder("pack/"), file("pack/a.png", "png")});
        }
    }
    // The installation row the setup marks.
    void system_row() {
        ASSERT_TRUE(db::with_connection([](db::Connection& conn) { return db::get_or_create_system_config(conn); }));
    }
    // Can be called repeatedly in one test: base_ stays the source and resources() the target, so
    // a second call sees the state left by the first.
    core::Result<std::string> setup() {
        return handlers::first_run::run_initial_setup(platform::AppHandle(app.shell()), resources(), base_.path());
    }
    fs::path resources() const { return app.data_dir() / "user" / "resources"; }
    std::string state() { return core::read_whole_file(resources() / "setup_state.txt").value_or("<none>"); }

    testkit::TempDir base_;
};

TEST_F(FirstRunSetup, WithAndWithoutTheArchive) {
    for (bool with_archive : {true, false}) {
        SCOPED_TRACE(with_archive);
        // Both trees must go between the rounds. A leftover setup state would end the second round
        // with "Setup already completed", and a leftover pack/a.png would break the check made
        // without the archive.
        fs::remove_all(resources());
        fs::remove_all(base_.path() / "assets");
        build_resources(with_archive);
        system_row();
        // The first round leaves the row marked 'true'; without this reset the check on the row
        // below would pass in the second round even if the setup never touched it.
        exec("UPDATE system SET initial = 'false'");
        EXPECT_EQ(*setup(), "Setup completed");
        // The same text is expected in both rounds: "assets_processed" turns true even when there
        // was no archive to unpack.
        EXPECT_EQ(state(), R"({"assets_processed": true, "medium_onnx": true, "fm_folder": true, "tutorials": false})");
        EXPECT_EQ(fs::exists(resources() / "pack" / "a.png"), with_archive);
        EXPECT_TRUE(fs::exists(resources() / "3D" / "cube.glb"));
        EXPECT_TRUE(fs::is_directory(resources() / "imported_bundles"));
        EXPECT_TRUE(fs::exists(resources() / "model" / "m.gguf"));
        EXPECT_EQ(core::read_whole_file(resources() / "models_state.txt").value_or(""), "models_initialized");
        // group_concat joins the values of all rows, so "true" also proves that there is a single
        // row; two rows would read "true,true".
        EXPECT_EQ(text_of("SELECT group_concat(initial) FROM system"), "true");
        EXPECT_EQ(*setup(), "Setup already completed");
    }
}

TEST_F(FirstRunSetup, AFailedStoreUpdateIsRunAgainWithoutUnpacking) {
    build_resources(true);
    system_row();
    // Updates of the table keep failing until the trigger is dropped below, so the first setup()
    // gets through the file work and stops at the store.
    fail_every("UPDATE", "system");
    EXPECT_EQ(setup().error(), "Failed to update system state");
    // The bare marker, not yet the JSON text, is what tells the next run that the unpacking is
    // done.
    EXPECT_EQ(state(), "assets_processed");
    exec("DROP TRIGGER inject_UPDATE_system");
    // Removing the unpacked folder makes a second unpacking visible: if the retry opened the
    // archive again, pack would be back.
    fs::remove_all(resources() / "pack");
    EXPECT_EQ(*setup(), "Setup completed");
    EXPECT_FALSE(fs::exists(resources() / "pack"));
    EXPECT_EQ(state(), R"({"assets_processed": true, "medium_onnx": true, "fm_folder": true, "tutorials": false})");
}

TEST_F(FirstRunSetup, TwoRunsAtOnceTakeTurns) {
    build_resources(true);
    // std::launch::async gives each run its own thread. The default policy may defer the call
    // until get(), and the two runs would then never overlap.
    auto first = std::async(std::launch::async, [&] { return setup(); });
    auto second = std::async(std::launch::async, [&] { return setup(); });
    std::vector<std::string> answers{*first.get(), *second.get()};
    // Which run wins is not fixed, so the answers are sorted before comparing; "already" sorts
    // before "completed".
    std::ranges::sort(answers);
    EXPECT_EQ(answers, (std::vector<std::string>{"Setup already completed", "Setup completed"}));
}

class FileDownloads : public handlers_test::ContentTest {
protected:
    fs::path assets() const { return app.data_dir() / "user" / "resources" / "assets"; }
    // Failures of this command, such as a 404 or a bad archive, come back as ordinary answer text,
    // so one helper serves both outcomes.
    std::string fetch(const std::string& path) {
        return call("fetch_and_unzip_assets_from_url", {{"url", server_.base_url() + path}}).get<std::string>();
    }
    testkit::FakeHttpServer server_;
};

TEST_F(FileDownloads, AssetArchivesAreUnpackedIndexedAndDeleted) {
    fs::create_directories(assets());
    const fs::path zip = app.temp().path() / "pack.zip";
    // The archive is unpacked into a folder named after the file without its extension, so
    // pack_a/x.png lands in assets/pack/pack_a/x.png.
    bundle_test::write_zip(zip, {folder("pack_a/"), file("pack_a/x.png", "png"), file("top.txt", "t")});
    server_.on("GET", "/files/pack.zip", testkit::Reply{.body = *core::read_whole_file(zip)});
    EXPECT_EQ(fetch("/files/pack.zip"), "File successfully downloaded and unzipped to '" + (assets() / "pack").string() + "'.");
    EXPECT_TRUE(fs::exists(assets() / "pack" / "pack_a" / "x.png"));
    EXPECT_FALSE(fs::exists(assets() / "pack.zip"));

    // The good entry comes first on purpose: an extraction that met the bad path only on reaching
    // it, and left its earlier output behind, would leave good.txt.
    bundle_test::write_zip(zip, {file("good.txt", "g"), file("../evil.txt", "e")});
    server_.on("GET", "/files/evil.zip", testkit::Reply{.body = *core::read_whole_file(zip)});
    EXPECT_EQ(fetch("/files/evil.zip"), "File downloaded but failed to unzip: Invalid file path in archive");
    EXPECT_FALSE(fs::exists(assets() / "evil" / "good.txt"));
    EXPECT_FALSE(fs::exists(assets().parent_path() / "evil.txt"));

    // A file that is not an archive stays under its own name, and the answer does not mention
    // unzipping.
    server_.on("GET", "/font.ttf", testkit::Reply{.body = "ttf"});
    EXPECT_EQ(fetch("/font.ttf"), "File successfully downloaded to '" + (assets() / "font.ttf").string() + "'.");
    EXPECT_EQ(fetch("/missing.zip"), "Failed to download file: HTTP Error 404 Not Found");
}

TEST_F(FileDownloads, ModelFilesSendPercentagesOnChangeThenRunTheSetup) {
    // The chunks add up to the declared 400 bytes. The running totals 100, 101, 200 and 400 are
    // 25, 25, 50 and 100 as whole percentages, so the one-byte chunk must not send a second 25.
    server_.on("GET", "/m/model.gguf",
               testkit::Reply{.headers = {{"Content-Length", "400"}},
                              .chunks = {std::string(100, 'a'), std::string(1, 'b'), std::string(99, 'c'),
                                         std::string(200, 'd')}});
    // The space and the slash in the name become underscores in the folder, my_model_x, and the id
    // "dl 1" becomes the event name dl_1.
    EXPECT_EQ(call("downloading_files", {{"name", "my model/x"}, {"url", server_.base_url() + "/m/model.gguf"}, {"id", "dl 1"}}),
              "File unzipped successfully to");
    EXPECT_EQ(fs::file_size(app.data_dir() / "user" / "model" / "my_model_x" / "model.gguf"), 400U);
    std::vector<int> sent;
    for (const auto& emitted : app.shell().emitted()) {
        if (emitted.event == "dl_1") sent.push_back(emitted.payload.get<int>());
    }
    EXPECT_TRUE(std::ranges::is_sorted(sent));
    // Sorted and without equal neighbours together mean strictly rising, so no percentage was sent
    // twice.
    EXPECT_EQ(std::ranges::adjacent_find(sent), sent.end());
    EXPECT_EQ(sent.back(), 100);
    // The new row, then marked by the setup that ran after the download.
    EXPECT_EQ(text_of("SELECT verified || initial FROM system"), "falsetrue");
    EXPECT_TRUE(fs::exists(app.data_dir() / "user" / "resources" / "setup_state.txt"));

    // The header promises 100 bytes but only the four of "half" follow, so the transfer breaks off
    // in the body, after a successful status. The partial file must not remain.
    testkit::RawHttpServer cut({.bytes = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nhalf"});
    const std::string error =
        rejection("downloading_files", {{"name", "cut"}, {"url", cut.base_url() + "/c.bin"}, {"id", "dl2"}});
    EXPECT_TRUE(error.starts_with("Failed to download chunk: ")) << error;
    EXPECT_FALSE(fs::exists(app.data_dir() / "user" / "model" / "cut" / "c.bin"));
}

}  // namespace
