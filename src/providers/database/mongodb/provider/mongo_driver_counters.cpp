#include "providers/database/mongodb/provider/mongo_driver_counters.h"

#include <fmt/format.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>

namespace quillmere {

void drop_driver_counters_name() {
  // The name the driver gives the segment; nothing to do when it made none.
  const std::string name = fmt::format("/mongoc-{}", static_cast<unsigned>(getpid()));
  shm_unlink(name.c_str());
}

}  // namespace quillmere
