#pragma once

namespace quillmere {

// The MongoDB driver, as it is loaded, keeps its counters in a shared-memory segment named after the
// process id ("/mongoc-<pid>"), and removes that name only in its cleanup at a normal exit. This
// program ends with _Exit, so without this every run would leave the segment behind in /dev/shm
// (memory held until the machine restarts), and a later process given the same id would find the
// name taken and log a warning. Removing the name changes nothing for the driver: its counters stay
// mapped, and the memory goes away with the process. Called at start, for a program linked to the
// driver, and right after the driver is loaded, for one that loads it on first use.
void drop_driver_counters_name();

}  // namespace quillmere
