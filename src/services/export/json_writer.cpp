/*
 * Writes result rows as an indented JSON array of objects, one file write per row. Opening creates
 * the file and writes the "[", then each chunk's columns are resolved into members once, and every
 * row is built in a reused buffer from those members. The count of rows written outlives a chunk,
 * so commas stay right across chunk borders. Finishing must come last, since only it closes the
 * array and the file.
 */
#include "services/export/json_writer.h"

#include <nlohmann/json.hpp>

#include "services/database/export_write.h"
#include "services/export/cell_text.h"
#include "services/export/pretty_json_text.h"
#include "support/json/json_text_append.h"
#include "support/sql/sql_type_names.h"

namespace quillmere {
namespace {

// One member of the row objects of a chunk: its name, the column whose cell it shows, and whether
// its text cells are JSON documents.
struct Member {
  // A view into the column's own name, so members must not outlive the columns they were made
  // from.
  std::string_view name;
  std::size_t column;
  bool json;
};

// Columns named id, name, id give two members: id showing column 2, then name showing column 1.
// That keeps the keys of an object unique.
std::vector<Member> members_of(const std::vector<ResultColumn>& columns, bool json_text_is_document) {
  std::vector<Member> members;
  for (std::size_t c = 0; c < columns.size(); ++c) {
    bool seen = false;
    for (Member& member : members) {
      if (member.name == columns[c].name) {
        member.column = c;
        // The flag moves with the column, as two columns of one name may differ in type.
        member.json = json_text_is_document && is_json_type_name(columns[c].type);
        seen = true;
        break;
      }
    }
    if (!seen)
      members.push_back({columns[c].name, c, json_text_is_document && is_json_type_name(columns[c].type)});
  }
  return members;
}

void append_pretty_cell(std::string& out, const ResultRows::CellView& cell, bool text_is_document) {
  switch (cell.type) {
    case CellType::Null:
      out += "null";
      return;
    case CellType::Bool:
      out += cell.boolean ? "true" : "false";
      return;
    case CellType::Int:
      out += std::to_string(cell.int_value);
      return;
    case CellType::UInt:
      out += std::to_string(cell.uint_value);
      return;
    case CellType::Double:
      // JSON has no number for these; a string of the float's text reads back as the float.
      if (const char* special = float_special_text(cell.double_value)) {
        append_json_string(out, special);
      } else {
        append_json_double(out, cell.double_value);
      }
      return;
    case CellType::Text:
      // The check comes first because the formatter needs valid JSON; text that fails it is
      // written as a quoted string. In a JSON column the text 2.50 thus comes out as the number
      // 2.50, not as "2.50".
      if (text_is_document && nlohmann::json::accept(cell.text))
        return append_pretty_json_text(out, cell.text, 2);
      append_json_string(out, cell.text);
      return;
    case CellType::Json:
      // Pretty at the member level: one level deeper than the row object.
      append_pretty_json_text(out, cell.text, 2);
      return;
  }
}

class JsonWriter final : public ExportWriter {
 public:
  JsonWriter(OutputFile file, bool json_text_is_document)
      : file_(std::move(file)), json_text_is_document_(json_text_is_document) {}

  void write_rows(const std::atomic<bool>& cancel, const std::vector<ResultColumn>& columns,
                  const ResultRows& rows) override {
    const std::vector<Member> members = members_of(columns, json_text_is_document_);
    for (std::size_t row = 0; row < rows.size(); ++row) {
      // Tested between rows only, so a cancel never leaves half an object in the file.
      if (cancel.load()) return;
      text_.clear();
      // The comma goes before a row, not after it, because the writer cannot know which row is the
      // last.
      if (written_ > 0) text_.push_back(',');
      text_ += "\n{";
      const std::size_t cells = rows.cell_count(row);
      for (std::size_t m = 0; m < members.size(); ++m) {
        text_ += m == 0 ? "\n  " : ",\n  ";
        append_json_string(text_, members[m].name);
        text_ += ": ";
        if (members[m].column < cells) {
          append_pretty_cell(text_, rows.cell(row, members[m].column), members[m].json);
        } else {
          text_ += "null";
        }
      }
      // Without columns the row is "{}" on one line.
      text_ += members.empty() ? "}" : "\n}";
      if (auto error = file_.write(text_)) throw_export_io_error(*error);
      ++written_;
    }
  }

  // With no rows written the file holds "[", a line feed and "]", still a valid empty array.
  void finish() override {
    if (auto error = file_.write("\n]")) throw_export_io_error(*error);
    if (auto error = file_.close()) throw_export_io_error(*error);
  }

 private:
  OutputFile file_;
  bool json_text_is_document_;
  std::string text_;
  std::uint64_t written_ = 0;
};

}  // namespace

std::unique_ptr<ExportWriter> open_json_writer(const std::filesystem::path& path,
                                               bool json_text_is_document) {
  OutputFile file;
  if (auto error = OutputFile::create(path, file)) throw_export_io_error(*error);
  if (auto error = file.write("[")) throw_export_io_error(*error);
  return std::make_unique<JsonWriter>(std::move(file), json_text_is_document);
}

}  // namespace quillmere
