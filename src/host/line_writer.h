#pragma once

#include <cstdio>
#include <mutex>

#include "support/json/json.h"

namespace quillmere::host {

// Writes one compact JSON value per line to a stream, whole lines only, from any thread.
class LineWriter {
 public:
  explicit LineWriter(std::FILE* out) : out_(out) {}
  // False when the stream refused the line (closed pipe).
  bool write(const Json& value);

 private:
  std::mutex mutex_;
  std::FILE* out_;
};

}  // namespace quillmere::host
