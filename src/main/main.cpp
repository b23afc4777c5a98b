// DozezaViv: the desktop application's entry.
#include <string>
#include <vector>

#include "main/app_main.h"

int main(int argc, char** argv) {
    return app::run_async_main(std::vector<std::string>(argv, argv + argc));
}
