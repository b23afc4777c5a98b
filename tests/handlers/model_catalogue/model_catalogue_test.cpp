// The local model catalogue: built-in entries merged with the `models` rows, the row filters, and
// the check of a downloaded model folder by family.
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "handlers/content_test_support.h"
#include "handlers/model_catalogue/model_catalogue.h"
#include "kit/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Adds nothing to its base, which supplies call, rejection, exec and app; the class gives these
// tests their suite name.
class ModelCatalogue : public handlers_test::ContentTest {};

TEST_F(ModelCatalogue, BuiltInEntriesMergeWithTheRows) {
    core::Json built_in = call("get_llm_models");
    ASSERT_EQ(built_in.size(), 7U);
    EXPECT_EQ(built_in[0]["created_at"], "2023-04-12T00:00:00");
    EXPECT_EQ(built_in[2]["id"], "qwen2-1.5b");
    // The creation date is not one constant shared by the whole list: entry 0 has this date and
    // entry 2 another.
    EXPECT_NE(built_in[2]["created_at"], "2023-04-12T00:00:00");
    EXPECT_EQ(built_in[6]["model_url"], "deepseek-ai/DeepSeek-R1-Distill-Llama-8B");

    exec("INSERT INTO models (id, path, url, name, extension, inserted_at) VALUES "
         "('9', 'p/q', 'u/q', 'Qwen2 1.5B', 'gguf', '2025-01-02 03:04:05'), (NULL, NULL, NULL, NULL, NULL, NULL)");
    // Seven built-in entries and two rows give 8, not 9, because the row named "Qwen2 1.5B" takes
    // the place of the built-in qwen2-1.5b. Rows come first in the merged list.
    const core::Json merged = call("get_llm_models");
    ASSERT_EQ(merged.size(), 8U);
    // Comparing the dumped text fixes the order of the keys as well as their values. The row's
    // name also serves as its description.
    EXPECT_EQ(merged[0].dump(),
              R"({"id":"9","created_at":"2025-01-02 03:04:05","model_url":"u/q","model_name":"Qwen2 1.5B","model_description":"Qwen2 1.5B","path":"p/q"})");
    // In an all-NULL row, id and path stay null, the other text fields become empty strings and
    // the missing time reads "Unknown".
    EXPECT_EQ(merged[1].dump(),
              R"({"id":null,"created_at":"Unknown","model_url":"","model_name":"","model_description":"","path":null})");
    // Starts at 2 because the two rows hold places 0 and 1.
    for (std::size_t i = 2; i < merged.size(); ++i) EXPECT_NE(merged[i]["id"], "qwen2-1.5b");

    const core::Json images = call("get_image_models");
    ASSERT_EQ(images.size(), 3U);
    EXPECT_EQ(images[2].dump(),
              R"({"id":"2","created_at":"2021-09-01T00:00:00","model_vers":"Turbo","model_name":"stabilityai/sdxl-turbo","is_active":true})");
}

TEST_F(ModelCatalogue, ListModelsFiltersBindEveryGivenField) {
    exec("INSERT INTO models (id, path, url, name, extension) VALUES ('1','a','u1','chair','glb'),"
         "('2','b','u2','chair','obj'),('3','c','u3','table','glb')");
    // A null filter counts as one not given. Given filters must all hold: "chair" alone finds 1
    // and 2, and adding url u2 leaves 2. The last name is compared as plain text, quotes included,
    // so no row matches.
    const std::vector<std::pair<core::Json, std::vector<std::string>>> cases{
        {core::Json::object(), {"1", "2", "3"}},
        {{{"extension", "glb"}}, {"1", "3"}},
        {{{"name", "chair"}}, {"1", "2"}},
        {{{"url", nullptr}, {"name", nullptr}, {"path", nullptr}, {"extension", nullptr}}, {"1", "2", "3"}},
        {{{"url", "u2"}, {"name", "chair"}, {"path", "b"}, {"extension", "obj"}}, {"2"}},
        {{{"name", "chair' OR '1'='1"}}, {}},
    };
    for (const auto& [args, ids] : cases) {
        SCOPED_TRACE(args.dump());
        std::vector<std::string> found;
        for (const auto& row : call("list_models", args)) found.push_back(row["id"]);
        EXPECT_EQ(found, ids);
    }
    EXPECT_EQ(call("get_downloaded_models").size(), 3U);
    // Has to follow the successful calls, since the three below rely on the query failing. The
    // last of them is compared by its prefix because more text follows the colon.
    exec("DROP TABLE models");
    EXPECT_EQ(rejection("list_models"), "Error loading models");
    EXPECT_EQ(rejection("get_downloaded_models"), "Error loading models");
    EXPECT_TRUE(rejection("get_llm_models").starts_with("Error loading models from database: "));
}

void write_file(const fs::path& path, std::size_t bytes) {
    // An output stream does not create missing folders, so they are made first.
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << std::string(bytes, 'x');
}

TEST(ModelFolderCheck, FamiliesFilesAndSizes) {
    const std::vector<std::string> gemma{"model-00001-of-00002.safetensors", "model-00002-of-00002.safetensors",
                                         "config.json", "tokenizer.json", "tokenizer_config.json"};
    const std::vector<std::string> phi{"model.safetensors", "config.json", "tokenizer.json", "tokenizer_config.json"};
    struct Case {
        std::string name;
        std::string model;
        // Receives a path that does not exist yet; each case decides what, if anything, is put
        // there.
        std::function<void(const fs::path&)> fill;
        bool complete;
    };
    // The weight size goes to each safetensors file, and other files get 10 bytes. Two gemma
    // shards of 999,999 bytes total 1,999,998 and still fail, so the minimum applies per file.
    // Names and size are captured by copy because the returned function outlives this call.
    const auto files = [](std::vector<std::string> names, std::size_t weights) {
        return [names, weights](const fs::path& folder) {
            for (const auto& name : names) write_file(folder / name, name.find("safetensors") != std::string::npos ? weights : 10);
        };
    };
    // The phi files fail for deepseek and pass for phi. The name with both families gets a full
    // gemma set, so its failure shows the deepseek rule winning. For other names one entry in the
    // folder is enough, even an empty subfolder.
    const std::vector<Case> cases{
        {"gemma weights of 999,999 bytes", "gemma-2b-it", files(gemma, 999'999), false},
        {"gemma weights of 1,000,000 bytes", "gemma-2b-it", files(gemma, 1'000'000), true},
        {"deepseek without generation_config", "deepseek-r1-llama-8b", files(phi, 1'000'000), false},
        {"phi without generation_config", "Phi-3.5-mini", files(phi, 1'000'000), true},
        {"deepseek comes before gemma", "gemma-2b+deepseek-r1-llama", files(gemma, 1'000'000), false},
        {"generic with an empty subfolder", "other", [](const fs::path& f) { fs::create_directories(f / "sub"); }, true},
        {"generic and empty", "other", [](const fs::path& f) { fs::create_directories(f); }, false},
        {"a plain file in the folder's place", "other", [](const fs::path& f) { write_file(f, 5); }, false},
        {"nothing there", "other", [](const fs::path&) {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new directory per case keeps files of one case from counting in the next.
        testkit::TempDir temp;
        const fs::path folder = temp / "model";
        c.fill(folder);
        EXPECT_EQ(handlers::model_catalogue::model_folder_complete(folder, c.model), c.complete);
    }
}

TEST_F(ModelCatalogue, IsModelDownloadedLooksUnderTheModelFolder) {
    EXPECT_EQ(call("is_model_downloaded", {{"modelName", "x"}}), false);
    write_file(app.data_dir() / "user" / "resources" / "model" / "x" / "w.bin", 3);
    EXPECT_EQ(call("is_model_downloaded", {{"modelName", "x"}}), true);
    // This name leads back to the model folder, which exists by now, so the refusal comes from the
    // name and not from a missing folder.
    EXPECT_EQ(rejection("is_model_downloaded", {{"modelName", "../model"}}), "Invalid model name");
}

}  // namespace
