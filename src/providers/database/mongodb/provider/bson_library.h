#pragma once

namespace quillmere {

// Loads libbson now, when it is not loaded yet. Throws SYS_010 naming the library, what was missing and
// the package to install when it cannot be loaded; the next call tries again.
void load_libbson();

}  // namespace quillmere
