// The model folders, their pointer files, listing, deletion and start-up tidying; the catalogues;
// the stored settings texts.
#include <fstream>
#include <map>
#include <set>

#include <gtest/gtest.h>

#include "handlers/local_servers/model_downloads.h"
#include "handlers/local_servers/model_folders.h"
#include "kit/test_app.h"
#include "local_server_support.h"

namespace fs = std::filesystem;
namespace ls = handlers::local_servers;

namespace {

// Lays out small files in temporary folders, runs the folder commands or the start-up tidying over
// them, and compares what is on disk afterwards. Commands go through a test app, while tidying and
// moving are called directly on a bare folder. A custom model folder is remembered in a text file
// in the data folder, which the set commands write and the tidying reads. The last tests compare
// the two catalogues and the stored settings texts. `touch` creates the parent folders first,
// because opening a stream for writing doesn't.
void touch(const fs::path& file, const std::string& text = "x") {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
}

TEST(ModelFolders, PointerFilesMoveTheBaseAndRefuseWhatCannotBeUsed) {
    testkit::TestApp app;
    const fs::path custom = app.temp().path() / "Models";
    // The blanks around the path must be gone from both the answer and the pointer file. The two
    // hold different folders: for a choice of `/t/Models` the pointer file says `/t/Models`, while
    // the models live in `/t/Models/ziver`.
    auto info = app.invoke("set_llama_models_dir", {{"path", "  " + custom.string() + "  "}});
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ(*info, (core::Json{{"path", (custom / "ziver").string()},
                                 {"default_path", (app.data_dir() / "ziver").string()},
                                 {"is_custom", true}}));
    EXPECT_EQ(*core::read_text_file(app.data_dir() / "llama_models_dir.txt"), custom.string());
    EXPECT_TRUE(fs::is_directory(custom / "ziver"));
    // Writability is tried out with a file of this name, which must not stay behind.
    EXPECT_FALSE(fs::exists(custom / ".duzive_write_test"));

    // One case for each stage: the form of the path, creating the folder, and writing into it.
    struct Case {
        std::string path;
        std::string error_start;
    } refused[] = {
        {"relative/dir", "Models folder must be an absolute path."},
        {(app.temp().path() / "file").string() + "/sub", "Cannot create models folder: "},
        {(app.temp().path() / "probe-blocked").string(), "Folder not writable: "},
    };
    // A regular file used as a parent makes creating `file/sub` fail.
    touch(app.temp().path() / "file");
    // A directory that already has the probe's name keeps the probe file from being opened. Unlike
    // permission bits, this also works when the tests run as root.
    fs::create_directories(app.temp().path() / "probe-blocked" / ".duzive_write_test");
    for (const Case& c : refused) {
        SCOPED_TRACE(c.path);
        auto answer = app.invoke("set_sd_models_dir", {{"path", c.path}});
        ASSERT_FALSE(answer);
        EXPECT_TRUE(answer.error().starts_with(c.error_start)) << answer.error();
        // The pointer file may be written only after the folder has passed the checks, so a
        // refused choice leaves the earlier setting in force.
        EXPECT_FALSE(fs::exists(app.data_dir() / "sd_models_dir.txt"));
    }
    // Without a path the command goes back to the default by removing the pointer file.
    auto reset = app.invoke("set_llama_models_dir");
    ASSERT_TRUE(reset);
    EXPECT_EQ((*reset)["is_custom"], false);
    EXPECT_FALSE(fs::exists(app.data_dir() / "llama_models_dir.txt"));
}

TEST(ModelFolders, ListsModelsWithTheirProjectors) {
    testkit::TestApp app;
    const fs::path ziver = app.data_dir() / "ziver";
    // `c.gguf` has a projector of its own name; for `d.gguf` only the unattached `mmproj-F16.gguf`
    // can account for `vision`. Projectors aren't listed as models, and `b.GGUF` is left out
    // because the extension is matched by case.
    for (const char* name : {"c.gguf", "c.mmproj.gguf", "mmproj-F16.gguf", "notes.txt", "b.GGUF", "d.gguf"}) {
        touch(ziver / name);
    }
    auto listed = app.invoke("list_llama_models");
    ASSERT_TRUE(listed);
    std::map<std::string, bool> vision;
    for (const core::Json& entry : *listed) vision[entry["name"]] = entry["vision"];
    EXPECT_EQ(vision, (std::map<std::string, bool>{{"c.gguf", true}, {"d.gguf", true}}));

    const fs::path image = app.data_dir() / "image";
    for (const char* name : {"a.gguf", "b.safetensors", "c.ckpt", "d.sft", "e.bin", "f.part"}) touch(image / name);
    std::set<std::string> names;
    // The list is copied to a local first. Looping straight over the dereferenced result would
    // leave the loop with a reference into a temporary that is already destroyed.
    const core::Json images = *app.invoke("list_sd_models");
    for (const core::Json& entry : images) names.insert(entry["name"]);
    EXPECT_EQ(names, (std::set<std::string>{"a.gguf", "b.safetensors", "c.ckpt", "d.sft"}));
}

TEST(ModelFolders, DeletesOnlyPlainNamesOfRegularFiles) {
    testkit::TestApp app;
    const fs::path ziver = app.data_dir() / "ziver";
    touch(ziver / "m.gguf");
    touch(ziver / "m.mmproj.gguf");
    // `../x.gguf` has to lead to a real file, so that its survival shows the refusal worked.
    touch(app.data_dir() / "x.gguf");
    // Directories with a valid model name are refused because only regular files may be deleted.
    fs::create_directories(ziver / "folder.gguf");
    fs::create_directories(app.data_dir() / "image" / "folder.gguf");
    for (const char* hostile : {"../x.gguf", "", ".", "..", "a/b.gguf", "folder.gguf"}) {
        SCOPED_TRACE(hostile);
        EXPECT_EQ(app.invoke("delete_llama_model", {{"filename", hostile}}).error(), "invalid model filename");
        EXPECT_EQ(app.invoke("delete_sd_model", {{"filename", hostile}}).error(), "invalid model filename");
    }
    EXPECT_TRUE(fs::exists(app.data_dir() / "x.gguf"));
    // Deleting a model takes its projector along and answers with null.
    EXPECT_EQ(*app.invoke("delete_llama_model", {{"filename", "m.gguf"}}), core::Json());
    EXPECT_FALSE(fs::exists(ziver / "m.gguf"));
    EXPECT_FALSE(fs::exists(ziver / "m.mmproj.gguf"));
    // A valid name with no file behind it is a success, not an error.
    EXPECT_TRUE(app.invoke("delete_sd_model", {{"filename", "missing.gguf"}}));
}

TEST(ModelFolders, StartUpMovesModelFilesIntoTheirFolders) {
    testkit::TempDir temp;
    const fs::path data = temp.path();
    // Loose files in the data folder are sorted by name: this one goes to `image`, `llama-3.gguf`
    // to `ziver`.
    touch(data / "flux1-schnell-q4_0.gguf");
    touch(data / "llama-3.gguf");
    // When the name is taken at the destination, the loose file stays where it is.
    touch(data / "taken.gguf", "new");
    touch(data / "ziver" / "taken.gguf", "old");
    // For files in the older folders the folder decides, so even `anything.bin` goes to `image`.
    touch(data / "models-sd" / "anything.bin");
    touch(data / "models" / "old-llm.gguf");
    ls::reconcile_model_folders(data);
    EXPECT_TRUE(fs::exists(data / "image" / "flux1-schnell-q4_0.gguf"));
    EXPECT_TRUE(fs::exists(data / "image" / "anything.bin"));
    EXPECT_TRUE(fs::exists(data / "ziver" / "llama-3.gguf"));
    EXPECT_TRUE(fs::exists(data / "ziver" / "old-llm.gguf"));
    EXPECT_EQ(*core::read_text_file(data / "taken.gguf"), "new");

    // A custom image base keeps files that only look like image models by their name.
    const fs::path documents = temp.path() / "Documents";
    // Both names contain `vae`, but only the one with a model extension is moved, into `image`
    // below the custom base.
    touch(documents / "notes-vae.txt");
    touch(documents / "vae-model.safetensors");
    std::ofstream(data / "sd_models_dir.txt") << documents.string();
    ls::reconcile_model_folders(data);
    EXPECT_TRUE(fs::exists(documents / "notes-vae.txt"));
    EXPECT_TRUE(fs::exists(documents / "image" / "vae-model.safetensors"));
}

TEST(ModelFolders, AFailedCopyKeepsTheSource) {
    testkit::TempDir temp;
    touch(temp.path() / "a.gguf", "model");
    ls::FileMoves moves = ls::default_file_moves();
    // A rename that fails, as it does between file systems, forces the move to fall back on
    // copying.
    moves.rename = [](const fs::path&, const fs::path&) { return false; };
    moves.copy = [](const fs::path&, const fs::path& to) {
        // Leaves a partial file behind, which the move has to clean up itself.
        std::ofstream(to) << "half";
        return false;
    };
    ls::move_file(temp.path() / "a.gguf", temp.path() / "b.gguf", moves);
    EXPECT_EQ(*core::read_text_file(temp.path() / "a.gguf"), "model");
    // A single entry means that only the source is left: no `b.gguf` and no temporary file with
    // the half copy.
    EXPECT_EQ(std::distance(fs::directory_iterator(temp.path()), fs::directory_iterator()), 1);

    // The rename still fails here but the real copy works, and only then may the source go.
    ls::move_file(temp.path() / "a.gguf", temp.path() / "b.gguf", {moves.rename, ls::default_file_moves().copy});
    EXPECT_FALSE(fs::exists(temp.path() / "a.gguf"));
    EXPECT_EQ(*core::read_text_file(temp.path() / "b.gguf"), "model");
}

TEST(ModelCatalogues, TheLlmCatalogueAndTheImageCatalogueWithItsBuildGate) {
    testkit::TestApp app;
    auto llms = app.invoke("get_llama_catalog");
    ASSERT_EQ(llms->size(), 16U);
    for (const core::Json& entry : *llms) {
        EXPECT_TRUE(entry["url"].get<std::string>().ends_with("/resolve/main/" + entry["file"].get<std::string>() +
                                                              "?download=true"));
        EXPECT_EQ(entry["vision"], true);
    }
    const fs::path first = app.data_dir() / "server-sd";
    // The build number in the tag limits the list: 675 gives 3 rows, 676 gives 5. No tag, or one
    // of another form such as `b1234`, limits nothing.
    struct Case {
        const char* tag;
        std::size_t rows;
    } cases[] = {{nullptr, 5}, {"master-675-abc", 3}, {"master-676", 5}, {"b1234", 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag ? c.tag : "none");
        // Removes the tag of the previous case, so the order of the rows in the table doesn't
        // matter.
        fs::remove_all(first);
        if (c.tag) touch(first / ".sd-tag", c.tag);
        auto catalogue = app.invoke("get_sd_catalog");
        ASSERT_EQ(catalogue->size(), c.rows);
        EXPECT_EQ((*catalogue)[0]["recommended"], true);
        // The mark is absent rather than false on other rows, while `components` is present even
        // when empty, so a reader can loop over it without a check.
        EXPECT_FALSE((*catalogue)[1].contains("recommended"));
        EXPECT_EQ((*catalogue)[1]["components"], core::Json::array());
    }
}

TEST(LocalServerSettings, DefaultsAreExactAndSavedTextsComeBackUnchanged) {
    testkit::TestApp app;
    // The settings come back as one string, so key order and number format (`7.0`) count as well.
    EXPECT_EQ(*app.invoke("get_llama_config"),
              R"({"model_path":"","host":"127.0.0.1","port":8080,"ctx_size":8192,"n_gpu_layers":-1,"auto_start":false,"backend":"auto","extra_args":[]})");
    EXPECT_EQ(*app.invoke("get_sd_config"),
              R"({"model_path":"","model_kind":"single","vae_path":"","clip_l_path":"","clip_g_path":"","t5xxl_path":"","llm_path":"","uncond_diffusion_path":"","host":"127.0.0.1","port":8081,"steps":20,"cfg_scale":7.0,"sampling_method":"","negative_prompt":"","threads":-1,"diffusion_fa":false,"offload_to_cpu":false,"backend":"auto","extra_args":[]})");
    // Saved text is neither parsed nor trimmed.
    ASSERT_TRUE(app.invoke("save_llama_config", {{"config", " not json "}}));
    EXPECT_EQ(*app.invoke("get_llama_config"), " not json ");
    // Blank text is the exception: reading it back gives the defaults.
    ASSERT_TRUE(app.invoke("save_sd_config", {{"config", "   "}}));
    EXPECT_TRUE(app.invoke("get_sd_config")->get<std::string>().starts_with(R"({"model_path":"")"));
}

}  // namespace
