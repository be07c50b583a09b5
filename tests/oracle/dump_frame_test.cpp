#include "providers/backup_restore/clients/oracle/dump_frame.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "providers/backup_restore/clients/oracle/dump_file.h"
#include "support/temp_dir.h"

namespace quillmere {
namespace {

using testing::TempDir;

std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string frame(std::string_view body) {
  return std::string(kDumpFrameMarker) + std::to_string(body.size()) + "\n" + std::string(body) + "\n";
}

TEST(OracleDumpFrame, TheWriterLaysOutThePreambleAndFramesByteForByte) {
  TempDir dir;
  const auto path = dir.path() / "out.sql";
  {
    DumpFileWriter out(path);
    write_dump_header(out);
    write_dump_frame(out, "COMMIT");
    write_dump_frame(out, "\xC3\x89");
    write_dump_frame(out, "");
    out.flush();
  }
  const std::string content = read_all(path);
  ASSERT_EQ(kDumpPreamble.size(), 324u);
  EXPECT_EQ(content.substr(0, 324), kDumpPreamble);
  EXPECT_EQ(content.substr(324, 28), "--@@ORA-STMT bytes=6\nCOMMIT\n");
  EXPECT_EQ(content.substr(352), "--@@ORA-STMT bytes=2\n\xC3\x89\n--@@ORA-STMT bytes=0\n\n");
}

TEST(OracleDumpFrame, BodiesLargerThanTheBufferAndAnExistingFile) {
  TempDir dir;
  const auto path = dir.path() / "big.sql";
  const std::string big(3 * DumpFileWriter::kBufferSize + 17, 'x');
  {
    DumpFileWriter out(path);
    write_dump_frame(out, "a");
    write_dump_frame(out, big);
    out.sync();
  }
  EXPECT_EQ(read_all(path), frame("a") + frame(big));
  // The writer only ever creates a new file.
  try {
    DumpFileWriter again(path);
    FAIL() << "an existing file was opened";
  } catch (const AppError& error) {
    EXPECT_TRUE(error.is(AppErrorKind::BACKUP_001));
    EXPECT_EQ(error.message().rfind("Failed to write backup file: ", 0), 0u) << error.message();
  }
}

TEST(OracleDumpFrame, WhatTheWriterProducesReadsBackUnchanged) {
  const std::vector<std::string> bodies = {"CREATE TABLE \"HR\".\"T\" (\"A\" NUMBER)",
                                           "INSERT INTO x VALUES ('a;\n--@@ORA-STMT bytes=3\n;')", "",
                                           "\xC3\x89", "COMMIT"};
  std::string data(kDumpPreamble);
  for (const auto& body : bodies) data += frame(body);
  const DumpFrames frames = parse_dump_frames(data);
  ASSERT_FALSE(frames.error) << *frames.error;
  EXPECT_EQ(frames.statements, bodies);
}

TEST(OracleDumpFrame, TheReadersVerdicts) {
  const std::string one = frame("COMMIT");
  const char* const kBetween =
      "dump: unexpected bytes between framed statements (not a Quillmere Oracle dump, or it is corrupt)";
  struct Case {
    std::string name;
    std::string data;
    std::vector<std::string> statements;
    std::optional<std::string> error;
  };
  std::string crlf = std::string(kDumpPreamble) + one;
  for (std::size_t at = crlf.find('\n'); at != std::string::npos; at = crlf.find('\n', at + 2)) {
    crlf.replace(at, 1, "\r\n");
  }
  const std::vector<Case> cases = {
      {"empty", "", {}, {}},
      {"preamble only", std::string(kDumpPreamble), {}, {}},
      {"shorter than a marker", "--@@ORA-STMT", {}, {}},
      {"marker mid-line after other text", "garbage; -- " + one, {"COMMIT"}, {}},
      {"leading zeros", "--@@ORA-STMT bytes=006\nCOMMIT\n", {"COMMIT"}, {}},
      {"empty body", "--@@ORA-STMT bytes=0\n\n", {""}, {}},
      {"crlf line ends", crlf, {}, "dump: statement header missing newline"},
      {"extra line feed after the last frame", one + "\n", {}, kBetween},
      {"comment after the last frame", one + "-- end\n", {}, kBetween},
      {"trailing spaces", one + "  ", {}, kBetween},
      {"half a marker after a frame", one + "--@@ORA", {}, kBetween},
      {"no final line feed",
       one.substr(0, one.size() - 1),
       {},
       "dump: statement body missing trailing newline"},
      {"another byte after the body",
       "--@@ORA-STMT bytes=5\nCOMMIT\n",
       {},
       "dump: statement body missing trailing newline"},
      {"no digits", "--@@ORA-STMT bytes=\nCOMMIT\n", {}, "dump: statement header has no byte count"},
      {"a sign", "--@@ORA-STMT bytes=+6\nCOMMIT\n", {}, "dump: statement header has no byte count"},
      {"marker at the very end", "--@@ORA-STMT bytes=", {}, "dump: statement header has no byte count"},
      {"count beyond 64 bits",
       "--@@ORA-STMT bytes=184467440737095516160\nx\n",
       {},
       "dump: unparseable statement length"},
      {"count running to the end", "--@@ORA-STMT bytes=6", {}, "dump: statement header missing newline"},
      {"count past the data", "--@@ORA-STMT bytes=8\nCOMMIT\n", {}, "dump: truncated statement body"},
      {"largest count", "--@@ORA-STMT bytes=18446744073709551615\nx\n", {}, "dump: truncated statement body"},
      {"not utf-8", frame("\xC3"), {}, "dump: non-utf8 statement body"},
      {"fault after a good frame",
       one + "--@@ORA-STMT bytes=9\nCOMMIT\n",
       {},
       "dump: truncated statement body"},
  };
  for (const auto& c : cases) {
    const DumpFrames frames = parse_dump_frames(c.data);
    EXPECT_EQ(frames.error, c.error) << c.name;
    // No partial list comes with a fault.
    EXPECT_EQ(frames.statements, c.statements) << c.name;
  }
}

}  // namespace
}  // namespace quillmere
