// DozezaViv: the desktop application's entry.
#include <string>
#include <vector>

#include "core/private_files.h"
#include "main/app_main.h"

int main(int argc, char** argv) {
    core::use_private_file_modes();  // everything the app writes is private to the user
    return app::run_async_main(std::vector<std::string>(argv, argv + argc));
}
