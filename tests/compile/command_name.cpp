// Binds one command of the product's table under the name DZ_COMMAND_NAME. The compile check
// builds it twice: with a listed name it must compile, with any other name it must not.
#include "main/command_binder.h"

namespace {

void body() {}

}  // namespace

app::CommandEntry checked_entry() { return app::command<&body>(DZ_COMMAND_NAME); }
