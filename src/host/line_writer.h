#pragma once

#include <cstdio>
#include <mutex>
#include <string_view>
#include <vector>

#include "host/message.h"
#include "support/json/json.h"

namespace quillmere::host {

// Writes one compact JSON value per line to a stream, whole lines only, from any thread.
class LineWriter {
 public:
  explicit LineWriter(std::FILE* out) : out_(out) {}
  // False when the stream refused the line (closed pipe) or the writer is closed.
  bool write(const Message& value);
  // Writes the object {"first_key":first,"second_key":second} straight from the two values, never
  // copying them into a new document: an answer can hold hundreds of thousands of rows. The keys
  // are the transport's own plain names and are written as they are.
  bool write_pair(std::string_view first_key, const Json& first, std::string_view second_key,
                  const Message& second);

  // Writes nothing from here on; the stream may then be closed by its owner.
  void close();

 private:
  // The parts of one line, written together under the lock.
  bool write_line(const std::vector<std::string_view>& parts);

  std::mutex mutex_;  // guards out_
  std::FILE* out_;
};

}  // namespace quillmere::host
