#pragma once

#include <memory>
#include <string>
#include <vector>

namespace quillmere::host {

// Hands a path to the system's file manager or default application. Implementations are safe
// from any thread.
class Opener {
 public:
  virtual ~Opener() = default;
  // Starts the system's opener with `arguments`: "-R" and a path reveals that path in its folder,
  // a path alone opens it. Returns once the tool has started, without waiting for it. Throws
  // std::system_error when the tool cannot be started.
  virtual void open(const std::vector<std::string>& arguments) = 0;
};

// The platform's opener: "open" on macOS; on Linux `xdg-open`, which cannot select an item, so a
// reveal opens the item's folder. Finished tools are reaped by a thread of its own.
std::shared_ptr<Opener> system_opener();

}  // namespace quillmere::host
