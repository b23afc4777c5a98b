// The programs an update install calls that a test must never run for real, as small bash fakes in
// one folder to put first on the PATH: `pkexec` records its arguments and exits with
// FAKE_PKEXEC_STATUS (0 when unset), `xdg-open` records its argument, and `mv` fails any move
// naming FAKE_MV_FAIL_FROM and otherwise moves for real.
#pragma once

#include <filesystem>
#include <string>

namespace testkit {

class InstallToolFakes {
public:
    explicit InstallToolFakes(const std::filesystem::path& folder);
    // `folder` followed by the current PATH.
    std::string path_value() const;
    // What each fake recorded last ("" when it has not run).
    std::string pkexec_line() const;
    std::string xdg_open_line() const;
    void forget();

private:
    std::filesystem::path folder_;
};

}  // namespace testkit
