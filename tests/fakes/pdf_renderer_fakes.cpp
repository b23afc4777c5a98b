// The fake PDF page renderers (see pdf_renderer_fakes.h).
#include "fakes/pdf_renderer_fakes.h"

#include <sys/stat.h>

#include <fstream>
#include <string>

namespace testkit {

namespace {

void write_script(const std::filesystem::path& path, const std::string& body) {
    std::ofstream(path) << "#!/bin/sh\n" << body;
    ::chmod(path.c_str(), 0755);
}

std::string record_line(const std::filesystem::path& folder, const char* name) {
    return "echo \"$*\" >> '" + (folder / (std::string(name) + ".args")).string() + "'\n";
}

}  // namespace

void write_fake_pdftoppm(const std::filesystem::path& folder, const std::filesystem::path& page_png, bool fail) {
    // pdftoppm -png -f <i> -l <i> -scale-to <px> <source> <out>
    write_script(folder / "pdftoppm", record_line(folder, "pdftoppm") +
                                          (fail ? "exit 1\n" : "/bin/cp '" + page_png.string() + "' \"$9-$3.png\"\n"));
}

void write_fake_convert(const std::filesystem::path& folder, const std::filesystem::path& page_png, bool fail) {
    // convert -density 300 <source>[<i-1>] -background white -alpha remove -quality 90 <out>
    write_script(folder / "convert", record_line(folder, "convert") +
                                         (fail ? "exit 1\n" : "eval \"out=\\${$#}\"\n/bin/cp '" + page_png.string() +
                                                                  "' \"$out\"\n"));
}

}  // namespace testkit
