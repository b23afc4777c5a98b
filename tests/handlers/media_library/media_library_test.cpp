// The media library through the dispatcher on a real resource folder: the scan tree, file paths
// by kind, the flat and podcast searches with durations of WAV and MP3 files that ffmpeg makes
// here, and paths that would leave the resource folder.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/json.h"
#include "handlers/media_library/audio_duration.h"
#include "kit/test_app.h"

namespace {

namespace fs = std::filesystem;
using core::Json;

// Creates missing parents and replaces earlier content. The stream is a temporary that closes at
// the end of its statement, so the file is complete on return. The default content is no real
// media, which is enough where the extension decides.
void touch(const fs::path& file, const std::string& text = "x") {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
}

// A tone of `seconds` at 8 kHz, written by ffmpeg in the format the extension names.
void make_tone(const fs::path& file, int seconds) {
    fs::create_directories(file.parent_path());
    // -nostdin keeps ffmpeg from reading the test runner's input, and -y overwrites without
    // asking. The quotes keep a path with spaces in one piece for the shell.
    const std::string command = "ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=frequency=440:sample_rate=8000:duration=" +
                                std::to_string(seconds) + " '" + file.string() + "'";
    // A failed ASSERT leaves this helper but not the calling test, so the failing command is
    // printed here, where the cause is known.
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

class MediaLibrary : public ::testing::Test {
protected:
    fs::path resources() const { return app.data_dir() / "user/resources"; }
    // Runs a command that should succeed. On failure it records the error and returns a null
    // value, so the test goes on to its own checks. The error text is read only when the
    // expectation fails.
    Json call(const std::string& name, Json args = Json::object()) {
        auto answer = app.invoke(name, std::move(args));
        EXPECT_TRUE(answer) << name << ": " << answer.error();
        return answer ? *answer : Json();
    }
    // The counterpart of call() for commands that should fail: it returns the error text, or an
    // empty string after recording an unexpected success.
    std::string rejection(const std::string& name, Json args) {
        auto answer = app.invoke(name, std::move(args));
        EXPECT_FALSE(answer) << name << " resolved with " << (answer ? answer->dump() : "");
        return answer ? std::string() : answer.error();
    }
    // Lets tests look entries up without relying on their order. Entries with equal names collapse
    // into the last one, so the tests count the answered array before using the map.
    static std::map<std::string, Json> by_name(const Json& entries) {
        std::map<std::string, Json> out;
        for (const auto& entry : entries) out[entry["name"]] = entry;
        return out;
    }
    // gtest builds a new fixture object for every test, so each one starts with its own app and
    // data folder.
    testkit::TestApp app;
};

TEST(AudioDurationFormat, MinutesAndSecondsWithTwoDigitsAtLeast) {
    using handlers::media_library::format_audio_duration;
    // The arguments are a frame count and a sample rate: 187 * 44100 frames at 44100 Hz are 187
    // seconds, which is 3 minutes and 7 seconds.
    EXPECT_EQ(format_audio_duration(187 * 44100, 44100), "03:07");
    // Minutes are not carried into hours, so 7500 seconds print as 125 minutes.
    EXPECT_EQ(format_audio_duration(125 * 60 * 8000, 8000), "125:00");
    // A rate of 0 is treated as 44100. The count is one frame short of 60 seconds, and the
    // fraction is cut off rather than rounded up to "01:00".
    EXPECT_EQ(format_audio_duration(59 * 44100 + 44099, 0), "00:59");
    EXPECT_EQ(format_audio_duration(0, 48000), "00:00");
}

TEST_F(MediaLibrary, ScanGivesATreeOfTheKindsFiles) {
    const fs::path tutorials = resources() / "tutorials";
    touch(tutorials / "Intro_Video.MP4");
    touch(tutorials / "notes.txt");
    touch(tutorials / "Part_One/clip.webm");
    touch(tutorials / "Part_One/song.mp3");
    // A folder without a matching file gives no entry at all, and a folder whose name starts with
    // a dot is skipped along with its video.
    touch(tutorials / "only_text/readme.txt");
    touch(tutorials / ".hidden/secret.mp4");
    // Left out in spite of its video extension: the tree below has just two entries, the intro and
    // the Part_One folder.
    touch(tutorials / "output_1.mp4");
    touch(tutorials / "meta.json");
    const Json tree = call("scan_media_directory", {{"path", "tutorials"}, {"fileType", "video"}});
    ASSERT_EQ(tree.size(), 2u) << tree.dump();
    auto items = by_name(tree);
    // The whole object is compared, so duration and children must be present as null rather than
    // missing. The shown name drops the extension and turns underscores into spaces, while id and
    // path keep the name on disk.
    EXPECT_EQ(items["Intro Video"], Json({{"id", "Intro_Video.MP4"}, {"name", "Intro Video"}, {"path", "Intro_Video.MP4"},
                                          {"isFolder", false}, {"type", "video"}, {"duration", nullptr}, {"children", nullptr}}));
    const Json& folder = items["Part One"];
    EXPECT_EQ(folder["path"], "Part_One");
    EXPECT_EQ(folder["isFolder"], true);
    ASSERT_EQ(folder["children"].size(), 1u);
    // Paths count from the scanned folder, not from the entry's parent, so a nested file carries
    // its folder's name.
    EXPECT_EQ(folder["children"][0]["path"], "Part_One/clip.webm");
    EXPECT_EQ(folder["children"][0]["name"], "clip");

    EXPECT_EQ(call("scan_media_directory", {{"path", "tutorials"}, {"fileType", "audio"}}).size(), 1u);
    // An unknown file type matches nothing and is not an error.
    EXPECT_EQ(call("scan_media_directory", {{"path", "tutorials"}, {"fileType", "pictures"}}), Json::array());
    // Scanning a folder that does not exist creates it and answers an empty list.
    EXPECT_EQ(call("scan_media_directory", {{"path", "fm/new"}, {"fileType", "audio"}}), Json::array());
    EXPECT_TRUE(fs::is_directory(resources() / "fm/new"));
}

TEST_F(MediaLibrary, PathsOutsideTheResourceFolderAreRefusedBeforeAnythingIsMade) {
    fs::create_directories(resources());
    // This link lies inside the resource folder but leads out of it, so "escape/made" looks
    // harmless as text and is caught only if links are resolved.
    fs::create_directory_symlink(app.temp().path(), resources() / "escape");
    // In "fm/../../x" the first ".." cancels "fm" and the second leaves the folder. The last path
    // needs its explicit length of 3, since a plain literal would end at the zero byte.
    for (const std::string& path : std::vector<std::string>{"../outside", "/tmp/media", "fm/../../x", "escape/made", std::string("a\0b", 3)}) {
        for (const std::string command : {"scan_media_directory", "search_media_files"}) {
            // One set of arguments serves both commands: the scan takes fileType, the search takes
            // query, and neither minds the extra key.
            Json args = {{"path", path}, {"fileType", "audio"}, {"query", ""}};
            EXPECT_EQ(rejection(command, args), "Path outside the resource folder: " + path) << command << " " << path;
        }
    }
    // These are the places where "../outside" and "escape/made" would have landed had a folder
    // been created before the check.
    EXPECT_FALSE(fs::exists(app.data_dir() / "user/outside"));
    EXPECT_FALSE(fs::exists(app.temp().path() / "made"));
}

TEST_F(MediaLibrary, FilePathsByKind) {
    touch(resources() / "fm/show/ep1.MP3");
    touch(resources() / "fm/show/ep2.flac");
    touch(resources() / "tutorials/intro.mov");
    // From the fm folder, "../../secret.mp3" leads exactly to this file. Because it exists, the
    // refusal must come from the path check and not from a missing file.
    touch(app.data_dir() / "user/secret.mp3");
    struct Case {
        std::string type;
        std::string file;
        std::string answer;  // resolved path relative to resources, or the rejection
        bool resolves;
    };
    // Audio paths start at fm and video paths at tutorials. A leading slash does not make the path
    // absolute: "/show/ep1.MP3" is still looked up below fm.
    const Case cases[] = {
        {"audio", "/show/ep1.MP3", "fm/show/ep1.MP3", true},
        {"video", "intro.mov", "tutorials/intro.mov", true},
        {"audio", "show/ep2.flac", "Invalid audio file type: flac", false},
        {"audio", "show", "Path is a directory", false},
        {"audio", "show/missing.mp3", "File not found: " + (resources() / "fm/show/missing.mp3").string(), false},
        {"pictures", "a.png", "Invalid media type", false},
        {"audio", "../../secret.mp3", "Invalid file path: ../../secret.mp3", false},
    };
    for (const Case& c : cases) {
        auto answer = app.invoke("get_media_file_path", {{"mediaType", c.type}, {"filePath", c.file}});
        if (c.resolves) {
            ASSERT_TRUE(answer) << c.file << ": " << answer.error();
            EXPECT_EQ(*answer, (resources() / c.answer).string());
        } else {
            ASSERT_FALSE(answer) << c.file;
            EXPECT_EQ(answer.error(), c.answer);
        }
    }
}

TEST_F(MediaLibrary, SearchListsMatchingFoldersAndMp4AndMp3FilesFlat) {
    const fs::path library = resources() / "library";
    make_tone(library / "Talks/Long_Talk.mp3", 187);
    touch(library / "Talks/Clip.MP4");
    touch(library / "Talks/voice.wav");
    // Thumbs.db is a folder here, and the file in it would match by extension, so the skip must
    // cover the contents too.
    touch(library / "Thumbs.db/hidden.mp3");
    touch(library / ".DS_Store");
    const Json all = call("search_media_files", {{"path", "library"}, {"query", ""}});
    auto items = by_name(all);
    // The three are the Talks folder, the clip and the talk; voice.wav is not listed by this
    // search. Names are lower case and keep their extension, while paths keep the case on disk.
    ASSERT_EQ(all.size(), 3u) << all.dump();
    EXPECT_EQ(items["talks"]["type"], "folder");
    EXPECT_EQ(items["talks"]["path"], "Talks");
    EXPECT_EQ(items["clip.mp4"]["type"], "video");
    // The clip holds no real video, and the duration is null rather than an error.
    EXPECT_TRUE(items["clip.mp4"]["duration"].is_null());
    EXPECT_EQ(items["long_talk.mp3"]["type"], "audio");
    EXPECT_EQ(items["long_talk.mp3"]["path"], "Talks/Long_Talk.mp3");
    EXPECT_EQ(items["long_talk.mp3"]["duration"], "03:07");

    // The query ignores case and is held against each entry's own name: "talks" and
    // "long_talk.mp3" match, but clip.mp4 does not, although it lies in Talks.
    const Json again = call("search_media_files", {{"path", "library"}, {"query", "TALK"}});
    EXPECT_EQ(again.size(), 2u);
    // Ids are made anew for each search, so an id from an earlier answer cannot be used to
    // recognise an entry.
    EXPECT_NE(by_name(again)["talks"]["id"], items["talks"]["id"]);
    EXPECT_EQ(call("search_media_files", {{"path", "nowhere"}, {"query", ""}}), Json::array());
}

TEST_F(MediaLibrary, PodcastsNeedTheirFolderAndListFoldersWithTheirAudio) {
    // Unlike the scan, this search does not create its folder, so initialize_podcast_directories
    // has to run first. The second call to it shows that repeating it does no harm.
    EXPECT_EQ(rejection("search_podcast_files", {{"query", ""}}), "Failed to search directory: No such file or directory");
    EXPECT_TRUE(call("initialize_podcast_directories").is_null());
    EXPECT_TRUE(call("initialize_podcast_directories").is_null());
    const fs::path podcasts = resources() / "podcasts";
    make_tone(podcasts / "Science_Hour/episode_one.wav", 65);
    make_tone(podcasts / "Science_Hour/science_extra.mp3", 125);
    touch(podcasts / "Science_Hour/cover.png");
    // An audio extension is enough to be listed. Content that cannot be read as audio costs the
    // entry its duration, not its place.
    touch(podcasts / "Science_Hour/broken.mp3", "not audio");
    touch(podcasts / "other.opus", "not audio");

    // Two entries match: the folder and science_extra.mp3. A matching folder brings its audio
    // files whether or not their own names match, so episode_one and broken are among the children
    // and cover.png is not.
    const Json found = call("search_podcast_files", {{"query", "SCIENCE"}});
    auto items = by_name(found);
    ASSERT_EQ(found.size(), 2u) << found.dump();
    const Json& folder = items["Science Hour"];
    // Folders have the type "audio" here and are told apart by isFolder, whereas the flat search
    // gives them the type "folder".
    EXPECT_EQ(folder["type"], "audio");
    EXPECT_EQ(folder["isFolder"], true);
    auto children = by_name(folder["children"]);
    ASSERT_EQ(children.size(), 3u);
    EXPECT_EQ(children["episode one"]["duration"], "01:05");
    EXPECT_EQ(children["episode one"]["path"], "Science_Hour/episode_one.wav");
    EXPECT_EQ(children["science extra"]["duration"], "02:05");
    EXPECT_TRUE(children["broken"]["duration"].is_null());
    // A matching file inside a matching folder comes once more on its own.
    EXPECT_EQ(items["science extra.mp3"]["path"], "Science_Hour/science_extra.mp3");
    EXPECT_EQ(items["science extra.mp3"]["duration"], "02:05");

    EXPECT_EQ(call("search_podcast_files", {{"query", "other"}}).size(), 1u);
}

}  // namespace
