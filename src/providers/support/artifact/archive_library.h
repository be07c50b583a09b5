#pragma once

namespace quillmere {

// Loads libarchive now, when it is not loaded yet. Throws SYS_010 naming the library, what was missing and
// the package to install when it cannot be loaded; the next call tries again.
void load_libarchive();

}  // namespace quillmere
