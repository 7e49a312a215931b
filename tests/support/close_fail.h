// Making close() fail for one file in the executable under test, through the
// LD_PRELOAD shim of close_fail_shim.c.
#pragma once

#include <string>
#include <vector>

// The environment entries that load the shim so that closing a descriptor
// open on `path` (absolute, without symbolic links) fails with EIO after the
// file is closed; empty where the shim cannot work: a build without it
// (static, cross or sanitizer builds) or an executable under test that
// ignores LD_PRELOAD. Callers skip their test on an empty result.
std::vector<std::string> close_fail_env(const std::string &path);
