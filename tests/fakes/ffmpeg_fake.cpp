#include "fakes/ffmpeg_fake.h"

#include <fstream>

namespace testkit {

void write_fake_ffmpeg(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    const auto program = folder / "ffmpeg";
    std::ofstream(program) << R"sh(#!/bin/sh
case "$*" in
  *-encoders*) echo " V....D libx265              libx265 H.265 / HEVC (codec hevc)" ;;
  *-version*) echo "ffmpeg version fake-1" ;;
  *segment*)
    for last; do :; done
    dir=$(dirname "$last")
    if [ -n "$FAKE_FFMPEG_FAIL" ]; then echo "cannot open device" >&2; exit 1; fi
    head -c 2048 /dev/zero > "$dir/seg_000.mp4"
    echo $$ > "$dir/fake.pid"
    if [ -n "$FAKE_FFMPEG_STUBBORN" ]; then
      trap '' INT
      while :; do sleep 1; done
    fi
    read line
    ;;
esac
exit 0
)sh";
    std::filesystem::permissions(program, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                              std::filesystem::perms::group_exec);
}

}  // namespace testkit
