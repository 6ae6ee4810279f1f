#pragma once
// Replacing a file in one step (temporary file beside it, flushed to disk, renamed over it), so readers see the old
// content or the new, never a part of it. A path that is a symbolic link keeps its link: the file the link leads
// to is the one replaced.
#include <string>
#include <string_view>

#include <sys/types.h>

#include "util/result.hpp"

namespace korvalin::platform {

struct AtomicReplace {
  std::string target;     // the file replaced: the path itself, or where its chain of symbolic links ends
  std::string temporary;  // target + ".tmp", beside the target so the rename stays on one file system
};

// Follows `path`'s symbolic links (a relative link counts from its own folder) to the file they end at, which need
// not exist: a dangling link is written through as a new file at its target. Fails only on a link loop (the
// system's text).
Result<AtomicReplace> plan_atomic_replace(const std::string& path);

// Writes `bytes` to the temporary file (created with `mode` less the umask, or with the target's own permission bits
// when `keep_mode` and the target is a regular file) and flushes it to disk. The system's text on failure; the
// temporary file is then removed.
Status write_temporary(const AtomicReplace& plan, std::string_view bytes, mode_t mode, bool keep_mode);

// Renames the temporary file over the target. On failure (the system's text) the temporary file stays, holding the
// new content.
Status commit_atomic_replace(const AtomicReplace& plan);

}  // namespace korvalin::platform
