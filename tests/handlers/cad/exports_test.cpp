// 3D exports through the fake engine, the producer-name rewrite and the file commands.
#include <csignal>

#include <sys/resource.h>
#include <sys/stat.h>

#include "core/base64.h"
#include "core/whole_file.h"
#include "handlers/cad/cad_fixture.h"
#include "handlers/cad/exports.h"

namespace {

using cadtest::CadEngineTest;
namespace fs = std::filesystem;

std::string read(const fs::path& path) { return core::read_whole_file(path).value(); }

// The entries of a zip as Python's zipfile reads them: [name, deflated, unix mode, content].
core::Json zip_entries(const fs::path& archive) {
    // The upper 16 bits of external_attr hold the unix mode. Decoding as latin-1 turns every byte
    // into one character, so binary entries pass through JSON unchanged.
    const auto ran = testkit::run_with_deadline(
        {"python3", "-c",
         "import json, sys, zipfile\n"
         "z = zipfile.ZipFile(sys.argv[1])\n"
         "print(json.dumps([[i.filename, i.compress_type == zipfile.ZIP_DEFLATED, i.external_attr >> 16,"
         " z.read(i).decode('latin-1')] for i in z.infolist()]))\n",
         archive.string()});
    EXPECT_TRUE(ran && ran->exit_code == 0) << (ran ? ran->err : ran.error());
    return core::parse_json(ran->out).value();
}

TEST_F(CadEngineTest, ExportsEveryFormatThroughTheEngineWithTheProductsName) {
    const std::string id = open();
    // The initialized notice is recorded after the open answers; the record is cleared only after.
    ASSERT_TRUE(eventually([&] { return records().size() == 3; }));
    const fs::path scratch = app_.data_dir() / "cad" / "sessions" / id;
    // A binary STL starts with an 80-byte header and a 4-byte triangle count. The 20 characters of
    // the name are padded with 60 spaces, and four zero bytes follow, 84 bytes in all.
    std::string binary = "Duzive 3D STL export";
    binary.resize(80, ' ');
    binary += std::string(4, '\0');
    struct Case {
        const char* format;
        const char* dest;
        const char* engine_format;
        const char* scratch_name;
        std::string expected;  // empty: a 3MF checked entry by entry
    };
    // The format is matched without regard to case and reaches the engine in lower case. It also
    // picks the scratch name, so STLA and 3MF-tagged give export.stl and export.3mf, while the
    // destination keeps its own extension, as model.bin shows. None of the destination folders
    // exist beforehand.
    const std::vector<Case> cases = {
        {"STLA", "out/model.bin", "stla", "export.stl", "solid Duzive 3D\nendsolid Duzive 3D\n"},
        {"stl", "out/binary.stl", "stl", "export.stl", binary},
        {"Step", "out/part.step", "step", "export.step",
         "ISO-10303-21;\nFILE_NAME('part','',(''),(''),'Duzive 3D','Duzive 3D','');\n"},
        {"obj", "deeper/still/mesh.obj", "obj", "export.obj", "# Duzive 3D mesh\nv 0 0 0\n"},
        {"3MF-tagged", "out/print.3mf", "3mf-tagged", "export.3mf", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        // With the record emptied, entry 0 is the request of this export.
        fs::remove(record_file());
        const fs::path dest = files_ / c.dest;
        EXPECT_EQ(app_.invoke("cad_export", {{"sessionId", id}, {"format", c.format}, {"dest", dest.string()}}),
                  core::Json(dest.string()));
        const auto asked = core::parse_json(records().at(0)["line"].get<std::string>()).value()["params"];
        EXPECT_EQ(asked, core::Json({{"name", "export"},
                                     {"arguments", {{"path", (scratch / c.scratch_name).string()},
                                                    {"format", c.engine_format}}}}));
        // The engine writes into the session's scratch folder, and the export must not leave that
        // copy behind once the destination has it.
        EXPECT_FALSE(fs::exists(scratch / c.scratch_name));
        if (!c.expected.empty()) {
            EXPECT_EQ(read(dest), c.expected);
            continue;
        }
        // 33188 is octal 0100644, a regular file that its owner may write and others may read. The
        // name is replaced at each place in the text entries, twice in notes.txt, but the PNG
        // keeps its bytes, since a replacement of another length would damage an image.
        const core::Json expected = core::Json::parse(R"([
            ["[Content_Types].xml", true, 33188, "<Types><!-- Duzive 3D --></Types>"],
            ["_rels/.rels", true, 33188, "<Relationships><!-- made by Duzive 3D --></Relationships>"],
            ["3D/3dmodel.model", true, 33188, "<model><metadata name=\"Application\">Duzive 3D 1.0</metadata></model>"],
            ["Metadata/thumbnail.png", true, 33188, "\u0089PNG\r\n\u001a\nPlintor pixels"],
            ["Metadata/notes.txt", true, 33188, "Duzive 3D and Duzive 3D"]])");
        EXPECT_EQ(zip_entries(dest), expected);
    }
}

TEST_F(CadEngineTest, RefusesAnUnknownFormatWithoutAskingTheEngine) {
    const std::string id = open();
    // The engine records the initialized notice after the open has answered: wait for it, so the
    // count below sees only what the export asks.
    ASSERT_TRUE(eventually([&] { return records().size() == 3; }));  // argv, initialize, initialized
    const auto before = records().size();
    // The message shows the format in lower case, so it was folded before it was looked up.
    EXPECT_EQ(app_.invoke("cad_export", {{"sessionId", id}, {"format", "GLTF"}, {"dest", (files_ / "x").string()}})
                  .error(),
              "Unsupported export format: gltf");
    EXPECT_EQ(records().size(), before);
    EXPECT_EQ(app_.invoke("cad_export", {{"sessionId", "gone"}, {"format", "stl"}, {"dest", "x"}}).error(),
              "This 3D document is no longer open");
}

TEST_F(CadEngineTest, ExportAndMeshFailuresAndEmptyDocuments) {
    struct Case {
        // The document's first line tells the fake engine how to behave: what follows "fail:"
        // comes back as its error text.
        const char* document;
        core::Result<core::Json> exported;
        core::Result<core::Json> mesh;
    };
    const auto fails = [](const char* text) { return core::Result<core::Json>(std::unexpected(std::string(text))); };
    // A mesh is asked for even when there is nothing to show, so errors that speak of nothing,
    // empty or no bodies, in any letter case, become an empty mesh, while the export passes the
    // same text on. Other errors fail both, and an error without text gets a default one for each
    // command. In the last case the mesh still carries the engine's own name, as the rewrite
    // applies to exports only.
    const std::vector<Case> cases = {
        {"fail-empty", fails("Export failed"), fails("Mesh export failed")},
        {"fail:NoThInG to show", fails("NoThInG to show"), core::Json("")},
        {"fail:The body list is Empty", fails("The body list is Empty"), core::Json("")},
        {"fail:No bodies yet", fails("No bodies yet"), core::Json("")},
        {"fail:Engine Exploded", fails("Engine Exploded"), fails("Engine Exploded")},
        {"no-file", fails("Nothing to export yet"), core::Json("")},
        {"plain", core::Json((files_ / "ok.step").string()), core::Json("# Plintor mesh\nv 0 0 0\n")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.document);
        const std::string id = open(c.document);
        // The cases share one destination, but only the last of them writes it.
        EXPECT_EQ(app_.invoke("cad_export",
                              {{"sessionId", id}, {"format", "step"}, {"dest", (files_ / "ok.step").string()}}),
                  c.exported);
        EXPECT_EQ(app_.invoke("cad_mesh", {{"sessionId", id}}), c.mesh);
    }
}

TEST(CadExportRewrite, RewritesEachKindAndKeepsWhatItCannotRead) {
    // 84 bytes are exactly a header and a triangle count, and 79 are too few for the header alone.
    std::string binary84(84, '\x01');
    std::string header = "Duzive 3D STL export";
    header.resize(80, ' ');
    const std::string binary79(79, '\x01');
    struct Case {
        const char* kind;
        std::string in;
        std::string out;
    };
    // For the 84 bytes only the first 80 are replaced and the count stays. The 79 bytes come back
    // as they were, as do a 3MF that is no zip and a kind without a rewrite such as glb. In a STEP
    // file the byte FF is not valid UTF-8 and comes out as the replacement character EF BF BD.
    const std::vector<Case> cases = {
        {"stl", binary84, header + std::string(4, '\x01')},
        {"stl", binary79, binary79},
        {"stl", "solid Plintor\n", "solid Duzive 3D\n"},
        {"step", "Plintor \xff", "Duzive 3D \xef\xbf\xbd"},
        {"obj", "o Plintor", "o Duzive 3D"},
        {"3mf", "not a zip Plintor", "not a zip Plintor"},
        {"glb", "Plintor", "Plintor"},
    };
    for (const Case& c : cases) {
        // The parentheses build a std::string first; adding the literal straight to c.kind would
        // be adding two pointers, which does not compile.
        SCOPED_TRACE(c.kind + (":" + c.in.substr(0, 12)));
        EXPECT_EQ(handlers::cad::rewrite_export_producer(c.kind, c.in), c.out);
    }
}

class CadFiles : public ::testing::Test {
protected:
    testkit::TempDir dir_;
    testkit::TestApp app_;
};

TEST_F(CadFiles, ReadsAndWritesFilesForThePage) {
    // Neither new nor folder exists yet, so the write has to create both.
    const fs::path text_file = dir_ / "new" / "folder" / "doc.txt";
    EXPECT_EQ(app_.invoke("cad_write_text", {{"path", text_file.string()}, {"text", "héllo"}}).value(), nullptr);
    EXPECT_EQ(app_.invoke("cad_read_text", {{"path", text_file.string()}}).value(), "héllo");
    const fs::path bytes_file = dir_ / "bytes.bin";
    EXPECT_TRUE(app_.invoke("cad_write_bytes", {{"path", bytes_file.string()}, {"base64", "/wAB"}}));
    // The length is given because the zero byte would end a plain literal early. "/wAB" stands for
    // the values 63, 48, 0 and 1 of six bits each, which make the bytes FF 00 01.
    EXPECT_EQ(read(bytes_file), std::string("\xff\x00\x01", 3));
    EXPECT_EQ(app_.invoke("cad_read_bytes", {{"path", bytes_file.string()}}).value(), "/wAB");
    EXPECT_EQ(app_.invoke("cad_read_text", {{"path", bytes_file.string()}}).error(),
              "Open failed: stream did not contain valid UTF-8");
    EXPECT_EQ(app_.invoke("cad_write_bytes", {{"path", bytes_file.string()}, {"base64", "@@"}}).error(),
              "Bad data: Invalid base64");

    const fs::path step = dir_ / "export.step";
    // The extension is accepted with its dot and in capitals. It selects the rewrite, so the same
    // content is changed for STEP and kept for glb below.
    EXPECT_TRUE(app_.invoke("cad_write_export",
                            {{"path", step.string()}, {"ext", ".STEP"}, {"base64", core::base64_encode("Plintor")}}));
    EXPECT_EQ(read(step), "Duzive 3D");
    const fs::path glb = dir_ / "model.glb";
    EXPECT_TRUE(app_.invoke("cad_write_export",
                            {{"path", glb.string()}, {"ext", "glb"}, {"base64", core::base64_encode("Plintor")}}));
    EXPECT_EQ(read(glb), "Plintor");

    // A link keeps pointing at its file, which gets the content and keeps its mode.
    const fs::path real = dir_ / "real.txt";
    // The temporary stream closes at the end of the statement, so the content is on disk before
    // the next line.
    std::ofstream(real) << "old";
    fs::permissions(real, fs::perms(0640));
    fs::create_symlink(real, dir_ / "link.txt");
    // Renaming a new file onto the link's path would replace the link and lose the mode of the
    // file behind it, so the checks below look at both.
    EXPECT_TRUE(app_.invoke("cad_write_text", {{"path", (dir_ / "link.txt").string()}, {"text", "new"}}));
    EXPECT_TRUE(fs::is_symlink(dir_ / "link.txt"));
    EXPECT_EQ(read(real), "new");
    EXPECT_EQ(fs::status(real).permissions(), fs::perms(0640));
}

TEST_F(CadFiles, ReadsRefuseWhatIsNotARegularFile) {
    // Opening a pipe for reading normally blocks until a writer comes, and none does here, so the
    // refusal must come without such a wait.
    const fs::path fifo = dir_ / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const char* command : {"cad_read_text", "cad_read_bytes"}) {
        SCOPED_TRACE(command);
        EXPECT_EQ(app_.invoke(command, {{"path", fifo.string()}}).error(), "Open failed: Not a regular file");
        EXPECT_EQ(app_.invoke(command, {{"path", dir_.path().string()}}).error(), "Open failed: Is a directory");
        EXPECT_EQ(app_.invoke(command, {{"path", (dir_ / "missing").string()}}).error(),
                  "Open failed: No such file or directory");
    }
}

TEST(CadFileWrites, AWriteThatFailsLeavesTheEarlierFileWhole) {
    testkit::TempDir dir;
    const fs::path dest = dir / "design.fcstd";
    std::ofstream(dest) << "the user's document";
    // Files may grow to 1 MiB only, as on a full disk: writing 2 MiB fails part way.
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default SIGXFSZ ends the process when a write passes the limit. Ignored, it lets the
    // write fail with EFBIG, the "File too large" expected below.
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit is lowered, because a process without privileges could not raise the
    // hard one again.
    rlimit small = saved;
    small.rlim_cur = 1 << 20;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const auto written = handlers::cad::cad_write_text(dest.string(), std::string(2 << 20, 'x'));
    ::setrlimit(RLIMIT_FSIZE, &saved);
    // The limit is lifted before the handler returns, so no write can meet the small limit with
    // the default action in place.
    std::signal(SIGXFSZ, old_handler);
    EXPECT_EQ(written.error(), "Save failed: File too large");
    EXPECT_EQ(read(dest), "the user's document");
    // One entry means that only design.fcstd is there and the half-written temp file is gone.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);

    // The rename itself fails: a folder with content holds the name. It and what it holds stay,
    // and no temp file is left beside it.
    const fs::path held = dir / "held.fcstd";
    fs::create_directories(held);
    std::ofstream(held / "inside") << "kept";
    const auto renamed = handlers::cad::cad_write_text(held.string(), "new text");
    ASSERT_FALSE(renamed.has_value());
    EXPECT_EQ(renamed.error(), "Save failed: Is a directory");
    EXPECT_EQ(read(held / "inside"), "kept");
    // The two entries are design.fcstd from the first part and the folder held.fcstd.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
}

}  // namespace
