// Whether the close-failing shim can be loaded here, and the environment that
// loads it.
#include "close_fail.h"

#include "files.h"
#include "run_exe.h"
#include "temp_dir.h"

namespace {

// Loads the shim into one run of the executable and looks for the mark it
// leaves: only then does LD_PRELOAD reach the executable under test.
bool shim_loads()
{
    const std::string shim = STROVEK_CLOSE_FAIL_SHIM;
    if (shim.empty() || under_emulator())
        return false;
    temp_dir dir;
    run_options options;
    options.env = {"LD_PRELOAD=" + shim, "STROVEK_CLOSE_FAIL_LOADED=" + dir / "loaded"};
    run_strovek_as("strovek", {"--list"}, options);
    return path_exists(dir / "loaded");
}

} // namespace

std::vector<std::string> close_fail_env(const std::string &path)
{
    static const bool usable = shim_loads();
    if (!usable)
        return {};
    return {std::string("LD_PRELOAD=") + STROVEK_CLOSE_FAIL_SHIM, "STROVEK_CLOSE_FAIL_PATH=" + path};
}
