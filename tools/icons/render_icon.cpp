// dozezaviv-render-icon: renders the app icon (an SVG) as square PNGs of the sizes the desktop's
// icon theme wants, so the packaged icons always come from the one picture.
//
//   dozezaviv-render-icon web/logo.svg out/ 16 32 48 64 128 256 512
//   -> out/16x16/apps/app.duzive.Product.png, ...
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gdk-pixbuf/gdk-pixbuf.h>

// Loads the picture afresh for each size on the command line and saves it as a PNG in that size's
// own folder. Sizes are handled in order and the first problem ends the run, so icons already
// written stay on disk. A bad argument exits with 2, a failed read or write with 1.
int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s ICON.svg OUT_DIR SIZE...\n", argv[0]);
        return 2;
    }
    const std::filesystem::path out = argv[2];
    for (int i = 3; i < argc; ++i) {
        const int size = std::atoi(argv[i]);
        // atoi gives 0 for text that does not start with a number, so such text is refused here
        // too.
        if (size <= 0 || size > 4096) {
            std::fprintf(stderr, "not a size: %s\n", argv[i]);
            return 2;
        }
        GError* error = nullptr;
        // The aspect ratio is kept, so the PNG is square only if the picture is.
        GdkPixbuf* picture = gdk_pixbuf_new_from_file_at_size(argv[1], size, size, &error);
        if (picture == nullptr) {
            std::fprintf(stderr, "cannot read %s: %s\n", argv[1], error != nullptr ? error->message : "unknown error");
            g_clear_error(&error);
            return 1;
        }
        const std::string dimension = std::to_string(size) + "x" + std::to_string(size);
        const std::filesystem::path folder = out / dimension / "apps";
        std::filesystem::create_directories(folder);
        const std::string file = (folder / "app.duzive.Product.png").string();
        const bool saved = gdk_pixbuf_save(picture, file.c_str(), "png", &error, nullptr) != FALSE;
        // Released before the result is checked, so the failure path does not leak it.
        g_object_unref(picture);
        if (!saved) {
            std::fprintf(stderr, "cannot write %s: %s\n", file.c_str(), error != nullptr ? error->message : "unknown error");
            g_clear_error(&error);
            return 1;
        }
    }
    return 0;
}
