// Temporary directories for tests.
#include "temp_dir.h"

#include <stdlib.h>
#include <string>

#include "run_exe.h"

temp_dir::temp_dir()
{
    const char *tmp = getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/strovek-test-XXXXXX";
    if (!mkdtemp(templ.data()))
        abort();
    path_ = templ;
}

temp_dir::~temp_dir()
{
    // Make everything removable first (tests create read-only trees).
    run_program({"chmod", "-R", "u+rwx", path_});
    run_program({"rm", "-rf", path_});
}
