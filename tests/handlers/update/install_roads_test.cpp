// The install roads on a real installed root in a temp prefix whose name holds quotes, blanks, a
// "$(touch x)" and a line break: packages made by mksquashfs, tar and zip, signed by minisign, the
// helper scripts run for real with `sleep` as the running app, fake `pkexec`, `xdg-open` and
// `mv` on the PATH.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "core/process.h"
#include "core/whole_file.h"
#include "fakes/install_tools.h"
#include "fakes/update_host.h"
#include "handlers/update/install_roads.h"
#include "handlers/update/installer_files.h"
#include "kit/scoped_env.h"
#include "kit/temp_dir.h"
#include "kit/test_app.h"

namespace {

namespace fs = std::filesystem;
namespace update = handlers::update;
using namespace std::chrono_literals;

void run(const std::vector<std::string>& argv) {
    const auto ran = core::run_process(core::ProcessSpec{.argv = argv}, 60s);
    ASSERT_TRUE(ran && ran->exit_code == 0) << argv[0] << ": " << (ran ? ran->err : ran.error());
}

std::string read(const fs::path& file) { return core::read_whole_file(file).value_or(""); }

void write_program(const fs::path& file, const std::string& text) {
    testkit::write_file(file, text);
    fs::permissions(file, fs::perms::owner_all);
}

bool wait_until(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return condition();
}

class InstallRoadsTest : public ::testing::Test {
protected:
    testkit::TempDir temp_;
    const fs::path prefix_ = temp_.path() / "pre \"fix\" 'q' $(touch x)\nline";
    const fs::path root_ = prefix_ / "opt" / "dozezaviv";
    const fs::path downloads_ = prefix_ / "downloads";
    testkit::InstallToolFakes tools_{temp_.path() / "fakes"};
    testkit::MinisignKeys keys_{temp_.path()};
    testkit::ScopedEnv key_{"DOZEZAVIV_UPDATE_PUBLIC_KEY", keys_.public_key()};
    testkit::ScopedEnv path_{"PATH", tools_.path_value()};
    std::optional<core::Child> running_;
    std::vector<update::ExitVariant> exits_;

    void SetUp() override {
        fs::create_directories(downloads_);
        make_root(root_, "old");
        running_ = core::Child::spawn(core::ProcessSpec{.argv = {"sleep", "60"}}).value();
    }

    // A root whose program records its start with the root's version.
    void make_root(const fs::path& root, const std::string& version) {
        fs::create_directories(root / "bin");
        testkit::write_file(root / update::kInstallMarker, "DozezaViv\n");
        testkit::write_file(root / "version", version);
        write_program(root / "bin" / "DozezaViv",
                      "#!/bin/bash\ncat \"$(dirname \"$0\")/../version\" > \"" + (temp_.path() / "started").string() + "\"\n");
    }

    fs::path sign(const fs::path& file) {
        testkit::write_file(file.string() + ".sig", keys_.sign(file));
        return file;
    }

    update::RunningApp app(bool development_run = false) {
        update::RunningApp running;
        running.executable = root_ / "bin" / "DozezaViv";
        running.pid = running_->pid();
        running.development_run = development_run;
        running.waits = {.probes = 200, .probe_interval = "0.05", .settle = "0", .launch_delay = "0"};
        running.exit = [this](update::ExitVariant variant) {
            exits_.push_back(variant);
            running_.reset();  // the app ends (killed and reaped)
        };
        return running;
    }

    // A new root (version "new") in a folder of its own named `name`.
    fs::path new_root_folder(const std::string& name) {
        const fs::path folder = temp_.path() / "staging" / name;
        make_root(folder, "new");
        return folder;
    }

    fs::path image(const std::string& name) {
        const fs::path out = downloads_ / name;
        run({"mksquashfs", new_root_folder("image-root").string(), out.string(), "-noappend", "-no-progress", "-quiet"});
        return out;
    }

    std::string started() { return read(temp_.path() / "started"); }
    bool swap_settled() { return !fs::exists(root_.string() + ".update") && !fs::exists(root_.string() + ".backup"); }
    void expect_started(const std::string& version) {
        EXPECT_TRUE(wait_until([&] { return started() == version; })) << "started: " << started();
        EXPECT_EQ(read(root_ / "version"), version);
        EXPECT_TRUE(swap_settled());
        EXPECT_FALSE(fs::exists("x"));
        EXPECT_FALSE(fs::exists(prefix_ / "x"));
    }
};

TEST_F(InstallRoadsTest, ImageIsSwappedInAfterTheAppEndsAndTheNewAppStarts) {
    const auto answer = update::launch_installer(sign(image("DozezaViv_1.5.213_x86_64.squashfs")), app());
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, "Update initiated. Application will restart automatically after installation.");
    EXPECT_EQ(exits_, std::vector{update::ExitVariant::short_delay});
    expect_started("new");
}

TEST_F(InstallRoadsTest, CorruptImageLeavesTheOldRootAndStartsIt) {
    const fs::path good = image("DozezaViv_1.5.213_x86_64.squashfs");
    std::string bytes = read(good);
    std::fill(bytes.begin() + 96, bytes.end(), '\0');  // the superblock stays, the rest is gone
    testkit::write_file(good, bytes);
    ASSERT_TRUE(update::launch_installer(sign(good), app()));
    expect_started("old");
}

TEST_F(InstallRoadsTest, FailingMoveRestoresTheBackup) {
    const testkit::ScopedEnv fail_move("FAKE_MV_FAIL_FROM", root_.string() + ".update");
    ASSERT_TRUE(update::launch_installer(sign(image("DozezaViv_1.5.213_x86_64.squashfs")), app()));
    expect_started("old");
}

TEST_F(InstallRoadsTest, DevelopmentRunStartsTheHelperAndKeepsRunning) {
    ASSERT_TRUE(update::launch_installer(sign(image("DozezaViv_1.5.213_x86_64.squashfs")), app(true)));
    EXPECT_TRUE(exits_.empty());
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(read(root_ / "version"), "old");  // the helper waits for the app
    running_.reset();
    expect_started("new");
}

TEST_F(InstallRoadsTest, UnsignedOrWronglySignedPackageIsRefusedBeforeAnyHelper) {
    const fs::path unsigned_image = image("DozezaViv_1.5.213_x86_64.squashfs");
    testkit::TempDir other_dir;
    const testkit::MinisignKeys other(other_dir.path());
    const fs::path archive = downloads_ / "DozezaViv.tar.gz";
    run({"tar", "-czf", archive.string(), "-C", new_root_folder("DozezaViv").parent_path().string(), "DozezaViv"});
    testkit::write_file(archive.string() + ".sig", other.sign(archive));
    for (const fs::path& package : {unsigned_image, archive}) {
        const auto answer = update::launch_installer(package, app());
        EXPECT_EQ(answer, core::Result<std::string>(core::fail("The update failed its signature check"))) << package;
    }
    EXPECT_TRUE(exits_.empty());
    EXPECT_FALSE(fs::exists(downloads_ / "extracted"));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(read(root_ / "version"), "old");
    EXPECT_EQ(started(), "");
}

TEST_F(InstallRoadsTest, ArchivesInstallAtTheRunningRootWhateverTheFolderName) {
    struct Case {
        std::string name;
        std::vector<std::string> pack;
    };
    const fs::path staging = new_root_folder("DozezaViv-1.5.213-other-name").parent_path();
    const std::vector<Case> cases = {
        {"DozezaViv_1.5.213.tar.gz", {"tar", "-czf", (downloads_ / "DozezaViv_1.5.213.tar.gz").string(), "-C",
                                      staging.string(), "DozezaViv-1.5.213-other-name"}},
        {"DozezaViv_1.5.213.zip", {"python3", "-c",
                                   "import os,sys,zipfile\n"
                                   "z=zipfile.ZipFile(sys.argv[2],'w')\n"
                                   "for d,_,names in os.walk(sys.argv[1]):\n"
                                   "    for n in names:\n"
                                   "        p=os.path.join(d,n); z.write(p, os.path.relpath(p, os.path.dirname(sys.argv[1])))\n",
                                   (staging / "DozezaViv-1.5.213-other-name").string(),
                                   (downloads_ / "DozezaViv_1.5.213.zip").string()}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        make_root(root_, "old");
        fs::remove(temp_.path() / "started");
        if (!running_) running_ = core::Child::spawn(core::ProcessSpec{.argv = {"sleep", "60"}}).value();
        run(c.pack);
        const auto answer = update::launch_installer(sign(downloads_ / c.name), app());
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_EQ(*answer, "Update initiated. Application will restart automatically.");
        expect_started("new");
        EXPECT_TRUE(wait_until([&] { return !fs::exists(downloads_ / "extracted"); }));
    }
    EXPECT_EQ(exits_, (std::vector{update::ExitVariant::farewell, update::ExitVariant::farewell}));
}

TEST_F(InstallRoadsTest, ArchiveEntriesLeadingOutsideWriteNothing) {
    const fs::path archive = downloads_ / "DozezaViv.tar.gz";
    run({"python3", "-c",
         "import io,sys,tarfile\n"
         "t=tarfile.open(sys.argv[1],'w:gz')\n"
         "i=tarfile.TarInfo('../../escaped'); d=b'x'; i.size=1; t.addfile(i, io.BytesIO(d))\n"
         "t.add(sys.argv[2], arcname='root')\n",
         archive.string(), new_root_folder("root").string()});
    ASSERT_TRUE(update::launch_installer(sign(archive), app()));
    expect_started("new");
    EXPECT_FALSE(fs::exists(prefix_ / "escaped"));
    EXPECT_FALSE(fs::exists(downloads_.parent_path().parent_path() / "escaped"));
}

TEST_F(InstallRoadsTest, ArchiveHoldingOnlyAnImageTakesTheImageRoad) {
    const fs::path inner = image("DozezaViv_1.5.213_x86_64.squashfs");
    const fs::path archive = downloads_ / "DozezaViv_1.5.213.tar.gz";
    run({"tar", "-czf", archive.string(), "-C", downloads_.string(), inner.filename().string()});
    fs::remove(inner);
    const auto answer = update::launch_installer(sign(archive), app());
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, "Update initiated. Application will restart automatically after installation.");
    expect_started("new");
}

TEST_F(InstallRoadsTest, PackageGoesToAptThroughPkexecAndARefusalOpensIt) {
    const fs::path package = downloads_ / "DozezaViv_1.5.213_amd64.deb";
    testkit::write_file(package, "not really a package");
    sign(package);
    for (const std::string status : {"0", "126"}) {
        SCOPED_TRACE(status);
        tools_.forget();
        const testkit::ScopedEnv refusal("FAKE_PKEXEC_STATUS", status);
        if (!running_) running_ = core::Child::spawn(core::ProcessSpec{.argv = {"sleep", "60"}}).value();
        const auto answer = update::launch_installer(package, app());
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_TRUE(wait_until([&] { return !tools_.pkexec_line().empty(); }));
        EXPECT_EQ(tools_.pkexec_line(), "apt-get install -y " + package.string() + "\n");
        if (status == "0") {
            std::this_thread::sleep_for(200ms);
            EXPECT_EQ(tools_.xdg_open_line(), "");
        } else {
            EXPECT_TRUE(wait_until([&] { return tools_.xdg_open_line() == package.string() + "\n"; }));
        }
    }
}

TEST(InstallerSearchTest, LaterImageIsChosenAndNamesMustMatchExactly) {
    testkit::TempDir dir;
    for (const char* name : {"DozezaViv_1.5.212_x86_64.squashfs", "DozezaViv_1.5.213_x86_64.squashfs", "DozezaViv.deb",
                             "other.squashfs", "DozezaViv.TAR.GZ"}) {
        testkit::write_file(dir.path() / name, "x");
    }
    const auto found = update::find_installer_files(dir.path());
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(*found, (std::vector<fs::path>{dir.path() / "DozezaViv_1.5.213_x86_64.squashfs",
                                             dir.path() / "DozezaViv_1.5.212_x86_64.squashfs", dir.path() / "DozezaViv.deb"}));
}

TEST(InstallerSearchTest, GivenPathLosesOneOuterPairOfQuotes) {
    testkit::TempDir dir;
    const std::string path = (dir.path() / "missing.zip").string();
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"\"" + path + "\"", path},
        {"\"\"" + path + "\"\"", "\"" + path + "\""},
        {"\"" + path, "\"" + path},
    };
    for (const auto& [given, used] : cases) {
        EXPECT_EQ(update::relaunch_with(given, {}, {}), core::Result<std::string>(core::fail("File does not exist: " + used)))
            << given;
    }
}

TEST(InstallerSearchTest, EmptyPathSearchesThePlacesInOrder) {
    testkit::TempDir dir;
    testkit::MinisignKeys keys(dir.path() / "keys");
    const testkit::ScopedEnv key("DOZEZAVIV_UPDATE_PUBLIC_KEY", keys.public_key());
    const fs::path data = dir.path() / "data";
    auto places = update::installer_search_places(data);
    ASSERT_EQ(places.size(), 4u);
    places[2].folder = dir.path() / "working";
    places[3].folder = dir.path() / "Downloads";
    EXPECT_EQ(places[0].folder, data / "updates");
    EXPECT_EQ(places[1].folder, data / "updates" / "extracted");
    // A signed package that is no archive fails while unpacking; an unsigned one at its signature.
    const auto put = [&](const fs::path& folder, bool signed_package) {
        fs::create_directories(folder);
        const fs::path file = folder / "DozezaViv.zip";
        testkit::write_file(file, "not a zip");
        if (signed_package) testkit::write_file(file.string() + ".sig", keys.sign(file));
    };
    const std::string none = "Could not find any suitable installer files. Please download and run the update manually.";
    EXPECT_EQ(update::relaunch_with("", places, {}), core::Result<std::string>(core::fail(none)));
    put(dir.path() / "Downloads", true);
    EXPECT_TRUE(update::relaunch_with("", places, {}).error().starts_with("Failed to extract archive: "));
    put(dir.path() / "working", false);
    EXPECT_EQ(update::relaunch_with("", places, {}).error(), "The update failed its signature check");
    put(data / "updates" / "extracted", true);
    EXPECT_TRUE(update::relaunch_with("", places, {}).error().starts_with("Failed to extract archive: "));
}

}  // namespace

namespace {

TEST(RelaunchCommandTest, RejectsAMissingGivenPathThroughTheDispatcher) {
    testkit::TestApp app;
    const fs::path missing = app.data_dir() / "updates" / "DozezaViv_1.5.213_x86_64.squashfs";
    const core::Result<core::Json> reply = app.invoke("relaunch", core::Json{{"filePath", "\"" + missing.string() + "\""}});
    EXPECT_EQ(reply, core::Result<core::Json>(core::fail("File does not exist: " + missing.string())));
}

}  // namespace
