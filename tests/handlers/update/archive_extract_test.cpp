// Unpacking update archives that python's zipfile and tarfile write, as release tools do.
#include "handlers/update/archive_extract.h"

#include <gtest/gtest.h>

#include "core/process.h"
#include "handlers/update/installer_files.h"
#include "kit/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Runs a python3 script with the folder as its working folder.
void python(const fs::path& folder, const std::string& script) {
    core::ProcessSpec spec;
    spec.argv = {"python3", "-c", script};
    spec.cwd = folder;
    const core::Result<core::ProcessOutput> ran = core::run_process(spec, std::chrono::seconds(30));
    ASSERT_TRUE(ran) << ran.error();
    ASSERT_EQ(ran->exit_code, 0) << ran->err;
}

constexpr const char* kZip = R"(
import zipfile
with zipfile.ZipFile('DozezaViv.zip', 'w') as z:
    i = zipfile.ZipInfo('app/bin/DozezaViv'); i.external_attr = 0o104777 << 16
    z.writestr(i, '#!/bin/sh\necho updated\n')
    i = zipfile.ZipInfo('../escape.txt'); i.external_attr = 0o100644 << 16
    z.writestr(i, 'x')
)";

constexpr const char* kTar = R"(
import io, tarfile
with tarfile.open('DozezaViv.tar.gz', 'w:gz') as t:
    def add(name, data, mode, kind=tarfile.REGTYPE, link=''):
        i = tarfile.TarInfo(name); i.mode = mode; i.type = kind; i.linkname = link; i.size = len(data)
        t.addfile(i, io.BytesIO(data) if data else None)
    add('app/bin/DozezaViv', b'#!/bin/sh\necho updated\n', 0o4777)
    add('app/lib/run', b'', 0o777, tarfile.SYMTYPE, '../bin/DozezaViv')
    add('app/lib/out', b'', 0o777, tarfile.SYMTYPE, '../../../outside')
    add('/abs.txt', b'a', 0o644)
    add('app/../../up.txt', b'u', 0o644)
)";

TEST(UpdateArchives, AZipAndATarGzUnpackARunnableProgramAndSkipWhatWouldLeave) {
    testkit::TempDir temp;
    python(temp.path(), kZip);
    python(temp.path(), kTar);
    for (const char* archive : {"DozezaViv.zip", "DozezaViv.tar.gz"}) {
        SCOPED_TRACE(archive);
        const fs::path into = temp.path() / (std::string(archive) + ".out") / "extracted";
        const core::Result<void> done = handlers::update::extract_archive(temp.path() / archive, into);
        ASSERT_TRUE(done) << done.error();
        const fs::path program = into / "app/bin/DozezaViv";
        EXPECT_EQ(fs::status(program).permissions() & fs::perms::mask, fs::perms(0755));
        core::ProcessSpec run;
        run.argv = {program.string()};
        const core::Result<core::ProcessOutput> ran = core::run_process(run, std::chrono::seconds(30));
        ASSERT_TRUE(ran) << ran.error();
        EXPECT_EQ(ran->out, "updated\n");
        EXPECT_FALSE(fs::exists(into.parent_path() / "escape.txt"));
        EXPECT_FALSE(fs::exists(into.parent_path() / "up.txt"));
        EXPECT_FALSE(fs::exists(into / "abs.txt"));
        EXPECT_FALSE(fs::exists(fs::path("/abs.txt")));
        EXPECT_FALSE(fs::exists(fs::symlink_status(into / "app/lib/out")));
    }
    EXPECT_TRUE(fs::is_symlink(temp.path() / "DozezaViv.tar.gz.out/extracted/app/lib/run"));
    EXPECT_EQ(handlers::update::extract_archive(temp.path() / "DozezaViv.rar", temp.path() / "x").error(),
              "Unsupported file format on Unix: " + (temp.path() / "DozezaViv.rar").string());
}

TEST(UpdateArchives, FindsPackagesByNameAndRanksDiskImagesFirstThenLaterVersions) {
    testkit::TempDir temp;
    for (const char* name : {"DozezaViv_1.5.212_x86_64.squashfs", "DozezaViv_1.5.213_x86_64.squashfs", "DozezaViv.deb",
                             "other.squashfs", "DozezaViv.TAR.GZ", "sub/DozezaViv.zip"}) {
        fs::create_directories((temp.path() / name).parent_path());
        testkit::write_file(temp.path() / name, "p");
    }
    const auto found = handlers::update::find_installer_files(temp.path());
    ASSERT_TRUE(found) << found.error();
    std::vector<std::string> names;
    for (const fs::path& path : *found) names.push_back(path.filename().string());
    EXPECT_EQ(names, (std::vector<std::string>{"DozezaViv_1.5.213_x86_64.squashfs", "DozezaViv_1.5.212_x86_64.squashfs",
                                               "DozezaViv.deb", "DozezaViv.zip"}));
}

}  // namespace
