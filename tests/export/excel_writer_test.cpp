/*
 * Writes workbooks through the Excel writer and checks them from outside, as raw sheet XML taken
 * out by unzip and as cell values read by openpyxl. Both tools run as child processes whose output
 * is captured over a pipe. A test opens a writer on a file in its own temporary directory, hands
 * it chunks of rows and calls finish before reading the workbook. The remaining tests drive the
 * writer up to the limits on rows, text length and columns, then one step past them, and expect
 * the exact error.
 */
#include "services/export/excel_writer.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "export_test_util.h"
#include "support/expect_app_error.h"
#include "support/result_rows_json.h"
#include "support/temp_dir.h"

namespace quillmere::testing {
namespace {

// What a program (a path, or a name found on PATH) writes on its standard output; nothing when it does not
// exit 0.
std::optional<std::string> program_output(std::vector<std::string> argv) {
  int out[2];
  if (pipe(out) != 0) return std::nullopt;
  const pid_t child = fork();
  if (child == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    // execvp wants a null-terminated array of mutable pointers; these point into the strings of
    // argv, which stay alive in the child until the exec.
    std::vector<char*> args;
    for (std::string& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    execvp(args[0], args.data());
    // Reached only when the exec failed. _exit skips the exit handlers and stdio buffers inherited
    // from the test process, and status 127 makes the parent return nothing.
    _exit(127);
  }
  // The parent must give up its own write end, or the read loop would never see the end of the
  // output.
  close(out[1]);
  std::string text;
  char buffer[65536];
  // The output is drained before waiting: a child writing more than the pipe holds would block,
  // and a wait placed first would never return.
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<std::size_t>(n));
  close(out[0]);
  int status = 0;
  waitpid(child, &status, 0);
  // A child ended by a signal counts as failed too, even if it had already written some output.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return text;
}

// One part of a workbook as `unzip -p` prints it.
std::string workbook_part(const std::filesystem::path& workbook, const std::string& part) {
  const std::optional<std::string> text = program_output({"unzip", "-p", workbook.string(), part});
  // A non-fatal check, since ASSERT cannot be used in a function that returns a value; the caller
  // goes on with an empty string.
  EXPECT_TRUE(text) << "unzip -p " << workbook << " " << part;
  return text.value_or("");
}

class ExcelWriter : public ::testing::Test {
 protected:
  std::filesystem::path file(const std::string& name) const { return dir_.path() / name; }

  TempDir dir_;
  // Passed to each write_rows call and left false throughout, so no test here exercises
  // cancelling.
  std::atomic<bool> cancel_{false};
};

TEST_F(ExcelWriter, HeaderRowAndTypedCellsInSheet1) {
  const auto columns = columns_named({"id", "name", "flag", "doc", "gone"});
  auto writer = open_excel_writer(file("t.xlsx"), columns, dir_.path());
  // Opening the writer does not yet create the target file.
  EXPECT_FALSE(std::filesystem::exists(file("t.xlsx")));
  writer->write_rows(cancel_, columns, rows_of(Json::parse(R"([[1.5, "a", true, {"k": [1]}, null]])")));
  // Built by hand because JSON text cannot carry the invalid byte \xff. The row also has only two
  // of the five columns.
  ResultRows raw;
  raw.add_null();
  raw.add_text("bad \xff byte");
  raw.end_row();
  writer->write_rows(cancel_, columns_named({"id", "name"}), raw);
  // A later chunk in another order is matched by name.
  writer->write_rows(cancel_, columns_named({"name", "id"}), rows_of(Json::parse(R"([["b", 2]])")));
  writer->finish();
  const std::string sheet = workbook_part(file("t.xlsx"), "xl/worksheets/sheet1.xml");
  for (const char* name : {"id", "name", "flag", "doc", "gone"}) {
    EXPECT_NE(sheet.find(std::string("<t>") + name + "</t>"), std::string::npos) << name << "\n" << sheet;
  }
  // The header takes row 1, so the first data row is row 2.
  EXPECT_NE(sheet.find("<c r=\"A2\"><v>1.5</v></c>"), std::string::npos) << sheet;
  EXPECT_NE(sheet.find("<c r=\"C2\" t=\"b\"><v>1</v></c>"), std::string::npos) << sheet;
  EXPECT_NE(sheet.find("<t>{\"k\":[1]}</t>"), std::string::npos) << sheet;
  // A null gets no cell at all, not an empty one.
  EXPECT_EQ(sheet.find("r=\"E2\""), std::string::npos) << sheet;
  // The invalid byte arrives as U+FFFD, the replacement character, with the text around it intact.
  EXPECT_NE(sheet.find("<t>bad \xef\xbf\xbd byte</t>"), std::string::npos) << sheet;
  // The third data row lands in row 4, and its 2 is under id in column A although that chunk
  // listed name first.
  EXPECT_NE(sheet.find("<c r=\"A4\"><v>2</v></c>"), std::string::npos) << sheet;
  EXPECT_NE(workbook_part(file("t.xlsx"), "xl/workbook.xml").find("name=\"Sheet1\""), std::string::npos);
}

// The sheet's cells as an independent XLSX reader (openpyxl, Debian's python3-openpyxl) reads them.
Json read_back(const std::filesystem::path& workbook) {
  // Prints the sheet as an array of rows, header included; an empty cell is None in Python and so
  // null in the JSON.
  const std::string script =
      "import json, sys, openpyxl\n"
      "sheet = openpyxl.load_workbook(sys.argv[1])['Sheet1']\n"
      "print(json.dumps([[c.value for c in row] for row in sheet.iter_rows()]))\n";
  const std::optional<std::string> text =
      program_output({"/usr/bin/python3", "-c", script, workbook.string()});
  EXPECT_TRUE(text) << "openpyxl could not read " << workbook;
  // Parsing with exceptions off turns malformed output into a discarded value, which fails the
  // caller's is_array check instead of throwing.
  return text ? Json::parse(*text, nullptr, false) : Json();
}

TEST_F(ExcelWriter, CellsReadBackAsWritten) {
  const auto columns = columns_named({"value", "text"});
  auto writer = open_excel_writer(file("r.xlsx"), columns, dir_.path());
  ResultRows rows;
  // Doubles that need all 17 digits, the extremes, and integers past 2^53 (kept as their nearest
  // double); beside each, a text a sheet's XML must escape.
  // XML cannot hold most control characters: the sheet writes them in its own escape (_x0001_),
  // and escapes the underscore of a text that looks like one; Excel reads both back as the
  // original, openpyxl shows the escapes as they are written.
  struct Case {
    double number;
    const char* text;
    const char* read;
  };
  const Case cases[] = {{1.7976931348623157e308, "a & <b> \"q\"", "a & <b> \"q\""},
                        {0.1 + 0.2, " lead and trail ", " lead and trail "},
                        {5e-324, "tab\tand\nline", "tab\tand\nline"},
                        {-2.2250738585072014e-308, "\x01 and \x1f", "_x0001_ and _x001F_"},
                        {1.0 / 3.0, "_x0041_ stays", "_x005F_x0041_ stays"},
                        {-0.5, "caf\u00e9 \U0001F600", "caf\u00e9 \U0001F600"},
                        // XML reads a raw CR as LF: it is written in the escape too.
                        {2.5, "cr\r\nlf\r", "cr_x000D_\nlf_x000D_"}};
  for (const auto& [number, text, read] : cases) {
    rows.add_double(number);
    rows.add_text(text);
    rows.end_row();
  }
  // Doubles are 16 apart at this size, so the value is kept as 123456789012345680.
  rows.add_int(123456789012345678);
  rows.add_bool(true);
  rows.end_row();
  // The largest 64-bit unsigned value rounds up to 2^64 as a double.
  rows.add_uint(18446744073709551615u);
  rows.add_null();
  rows.end_row();
  writer->write_rows(cancel_, columns, rows);
  writer->finish();
  // Nothing is left beside the workbook.
  EXPECT_EQ(
      std::distance(std::filesystem::directory_iterator(dir_.path()), std::filesystem::directory_iterator()),
      1);

  const Json sheet = read_back(file("r.xlsx"));
  const std::size_t last = std::size(cases);
  // One header row, the seven cases and the two integer rows make ten.
  ASSERT_TRUE(sheet.is_array() && sheet.size() == last + 3) << sheet;
  EXPECT_EQ(sheet[0], Json::parse(R"(["value", "text"])"));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(sheet[i + 1][0].get<double>(), cases[i].number) << sheet[i + 1];
    EXPECT_EQ(sheet[i + 1][1], cases[i].read) << sheet[i + 1];
  }
  EXPECT_EQ(sheet[last + 1][0].get<double>(), 123456789012345678.0);
  EXPECT_EQ(sheet[last + 1][1], true);
  EXPECT_EQ(sheet[last + 2][0].get<double>(), 18446744073709551615.0);
  EXPECT_TRUE(sheet[last + 2][1].is_null());
}

TEST_F(ExcelWriter, TheSheetHoldsOneMillionFortyEightThousandFiveHundredSeventyFiveDataRows) {
  const auto columns = columns_named({"n"});
  auto writer = open_excel_writer(file("big.xlsx"), columns, dir_.path());
  ResultRows chunk;
  for (int i = 0; i < 50000; ++i) {
    chunk.add_int(i);
    chunk.end_row();
  }
  std::size_t written = 0;
  // Twenty chunks of 50,000 fit; a twenty-first would reach 1,050,000. The loop below builds the
  // remaining 48,575 rows, filling the sheet to exactly 1,048,576 rows with the header.
  for (; written + chunk.size() <= 1048575; written += chunk.size())
    writer->write_rows(cancel_, columns, chunk);
  ResultRows rest;
  for (; written < 1048575; ++written) {
    rest.add_int(1);
    rest.end_row();
  }
  writer->write_rows(cancel_, columns, rest);
  expect_app_error([&] { writer->write_rows(cancel_, columns, rows_of(Json::parse("[[1]]"))); },
                   AppErrorKind::EXPORT_001,
                   "Excel sheet limit (1,048,576 rows) exceeded — use CSV/JSON for larger exports");
}

TEST_F(ExcelWriter, TextLongerThanExcelAllowsFails) {
  const auto columns = columns_named({"t"});
  auto writer = open_excel_writer(file("long.xlsx"), columns, dir_.path());
  // Exactly 32,767 characters must still be accepted; an exception here would fail the test.
  writer->write_rows(cancel_, columns, rows_of(Json::array({Json::array({std::string(32767, 'x')})})));
  expect_app_error(
      [&] {
        writer->write_rows(cancel_, columns, rows_of(Json::array({Json::array({std::string(32768, 'x')})})));
      },
      AppErrorKind::EXPORT_001, "String exceeds Excel's limit of 32,767 characters.");
}

TEST_F(ExcelWriter, AColumnPastTheLastFails) {
  std::vector<std::string> names;
  // One more than the 16,384 columns a sheet can have. The error comes from opening the writer,
  // before any row is handed over.
  for (int i = 0; i < 16385; ++i) names.push_back("c" + std::to_string(i));
  expect_app_error([&] { open_excel_writer(file("wide.xlsx"), columns_named(names), dir_.path()); },
                   AppErrorKind::EXPORT_001,
                   "Row or column exceeds Excel's allowed limits (1,048,576 x 16,384).");
}

}  // namespace
}  // namespace quillmere::testing
