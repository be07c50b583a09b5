/*
 * Writes and parses the dump's length-prefixed frames. Each header states its body's byte count,
 * so the parser steps over a body by length and never searches it for an end. From the first
 * marker on it is strict: either all the data up to its end is well-formed frames, or the result
 * holds an error and no statements.
 */
#include "providers/backup_restore/clients/oracle/dump_frame.h"

#include <fmt/format.h>

#include <charconv>
#include <cstdint>

#include "providers/backup_restore/clients/oracle/dump_file.h"
#include "support/text/utf8_code_point.h"

namespace quillmere {

const std::string_view kDumpPreamble =
    "-- Quillmere Oracle logical dump (format 1.0)\n"
    "-- Best-effort logical export: per-table SELECTs are NOT a consistent snapshot\n"
    "-- under concurrent writes. Objects are owner-qualified; restore recreates them in\n"
    "-- their own schemas (each target user must already exist). DDL auto-commits, so a\n"
    "-- failed restore is non-atomic.\n";

AppError dump_write_error(std::string_view detail) {
  return AppError(AppErrorKind::BACKUP_001, fmt::format("Failed to write backup file: {}", detail));
}

void write_dump_header(DumpFileWriter& out) { out.write(kDumpPreamble); }

void write_dump_frame(DumpFileWriter& out, std::string_view body) {
  // Counts bytes, not characters. The body "COMMIT" becomes the marker, 6, a line feed, the six
  // bytes and a line feed.
  out.write(fmt::format("{}{}\n", kDumpFrameMarker, body.size()));
  out.write(body);
  out.write("\n");
}

namespace {

DumpFrames frame_error(const char* detail) { return DumpFrames{{}, std::string(detail)}; }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

DumpFrames parse_dump_frames(std::string_view data) {
  const std::size_t marker_size = kDumpFrameMarker.size();
  DumpFrames frames;
  std::size_t p = data.find(kDumpFrameMarker);
  if (p == std::string_view::npos) return frames;
  for (;;) {
    // Here p is where a frame must begin: the first marker found, or the byte after the line feed
    // that closed the previous frame.
    if (data.size() - p < marker_size || data.substr(p, marker_size) != kDumpFrameMarker) {
      return frame_error(
          "dump: unexpected bytes between framed statements (not a Quillmere Oracle dump, or it is corrupt)");
    }
    const std::size_t q = p + marker_size;
    std::size_t digits_end = q;
    while (digits_end < data.size() && is_digit(data[digits_end])) ++digits_end;
    if (digits_end == q) return frame_error("dump: statement header has no byte count");
    std::uint64_t length = 0;
    // A count beyond 64 bits comes back as an error, so a long run of digits cannot wrap round to
    // a small length.
    const auto parsed = std::from_chars(data.data() + q, data.data() + digits_end, length);
    if (parsed.ec != std::errc()) return frame_error("dump: unparseable statement length");
    if (digits_end == data.size() || data[digits_end] != '\n') {
      return frame_error("dump: statement header missing newline");
    }
    const std::size_t body_start = digits_end + 1;
    // Compared with the bytes that are left instead of added to body_start, since that sum could
    // overflow for a huge count.
    if (length > data.size() - body_start) return frame_error("dump: truncated statement body");
    const std::size_t body_end = body_start + static_cast<std::size_t>(length);
    const std::string_view body = data.substr(body_start, body_end - body_start);
    if (!is_valid_utf8(body)) return frame_error("dump: non-utf8 statement body");
    frames.statements.emplace_back(body);
    if (body_end == data.size() || data[body_end] != '\n') {
      return frame_error("dump: statement body missing trailing newline");
    }
    p = body_end + 1;
    // The loop's one successful way out; if anything is left, it has to be another frame.
    if (p == data.size()) return frames;
  }
}

}  // namespace quillmere
