// The 3D engine tests' common ground: the app, the fake engine planted in a lookup folder, and the
// file in which it records its arguments and every line it reads.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/json.h"
#include "kit/child.h"
#include "kit/scoped_env.h"
#include "kit/temp_dir.h"
#include "kit/test_app.h"

namespace cadtest {

namespace fs = std::filesystem;

class CadEngineTest : public ::testing::Test {
protected:
    CadEngineTest() {
        fs::create_symlink(testkit::bin_dir() / "fakes" / "dz_fake_cad_engine", engines_ / "duzive-3d-engine");
    }
    ~CadEngineTest() override {
        for (const std::string& id : opened_) app_.invoke("cad_close", {{"sessionId", id}});
    }

    // Opens a session, with a document whose first line is `document` when given.
    std::string open(const std::optional<std::string>& document = std::nullopt) {
        core::Json args = core::Json::object();
        if (document) {
            const fs::path design = files_ / "designs" / ("doc" + std::to_string(opened_.size()) + ".fcstd");
            fs::create_directories(design.parent_path());
            std::ofstream(design) << *document << "\n";
            args["designPath"] = design.string();
        }
        const auto opened = app_.invoke("cad_open", args);
        EXPECT_TRUE(opened) << (opened ? "" : opened.error());
        if (!opened) return {};
        opened_.push_back((*opened)["session_id"].get<std::string>());
        return opened_.back();
    }

    core::Result<core::Json> call(const std::string& id, const std::string& tool, core::Json args = core::Json::object()) {
        return app_.invoke("cad_call", {{"sessionId", id}, {"tool", tool}, {"args", std::move(args)}});
    }

    // Every record the fake engines wrote, in order.
    std::vector<core::Json> records() const {
        std::vector<core::Json> out;
        std::ifstream in(record_file());
        for (std::string line; std::getline(in, line);) out.push_back(core::parse_json(line).value());
        return out;
    }
    fs::path record_file() const { return files_ / "engine-record.jsonl"; }

    static bool eventually(const std::function<bool()>& condition) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!condition()) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

    testkit::TempDir engines_;
    testkit::TempDir files_;
    testkit::ScopedEnv engine_dir_{"DOZEZAVIV_CAD_ENGINE_DIR", engines_.path().string()};
    testkit::ScopedEnv record_{"FAKE_CAD_RECORD", (files_.path() / "engine-record.jsonl").string()};
    testkit::TestApp app_;
    std::vector<std::string> opened_;
};

}  // namespace cadtest
