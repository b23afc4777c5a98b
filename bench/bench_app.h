// The headless application the command benchmarks drive: one per benchmark binary, on a data
// folder of its own, made on first use and ended when the benchmarks finish.
#pragma once

#include <functional>

namespace app {
class HeadlessApp;
}

namespace bench {

// The binary's application; the first call makes it and then runs `setup` on it (saving a key,
// switching a feature on); later calls answer it as it is.
app::HeadlessApp& headless_app(const std::function<void(app::HeadlessApp&)>& setup = {});

}  // namespace bench
