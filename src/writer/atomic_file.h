// Replacing a file in one step: the bytes go to a temporary file in the
// target's folder, which is flushed to disk and renamed over the target, so a
// failed write leaves the target as it was. A path that is a symbolic link
// writes the file the link leads to, in the same way; the link stays. A
// target that exists and is not a regular file (a directory, a FIFO, a
// device, a socket) is refused, and nothing is touched.
#pragma once

#include <string>
#include <string_view>

#include "types/result.h"

namespace quarvid {

// Fails with the operating system's error (`os_failure`), naming `path`
// also when the temporary file beside it is what failed; a special file as
// the target is a File failure without an errno, naming `path`.
Status write_file_atomically(const std::string& path, std::string_view bytes);

}  // namespace quarvid
