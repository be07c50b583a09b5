#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/error/app_error.h"

namespace quillmere {

class DumpFileWriter;

// The Oracle logical dump's layout: a preamble, then one frame per statement,
//   "--@@ORA-STMT bytes=" <decimal byte count> LF <body> LF
// with nothing after the last frame, so bodies may hold semicolons, line feeds or the marker.

inline constexpr std::string_view kDumpFrameMarker = "--@@ORA-STMT bytes=";
// The preamble the backup writes once, before the first frame (324 bytes).
extern const std::string_view kDumpPreamble;

// BACKUP_001 "Failed to write backup file: {detail}".
AppError dump_write_error(std::string_view detail);

// Write the preamble, and one frame per statement body; BACKUP_001 on a write failure.
void write_dump_header(DumpFileWriter& out);
void write_dump_frame(DumpFileWriter& out, std::string_view body);

// The statements of a whole dump in file order, or the first framing fault as its detail text.
// Bytes before the first marker are ignored; an empty list means the data holds no frame.
struct DumpFrames {
  std::vector<std::string> statements;
  std::optional<std::string> error;
};
DumpFrames parse_dump_frames(std::string_view data);

}  // namespace quillmere
