/*
 * Appends single worksheet cells as XML to the caller's string and keeps nothing between calls.
 * The cell functions start with open_cell, which writes the A1 reference and the type, then add
 * their value and close the element themselves. Text also passes through append_escaped, so that
 * neither markup nor the sheet's own escapes in it change its meaning.
 */
#include "services/export/xlsx_cells.h"

#include <fmt/format.h>

#include <cctype>
#include <charconv>

namespace quillmere {
namespace {

// Leaves the c element open: the caller appends the value and the closing tag. An empty type
// writes no t attribute, which SpreadsheetML reads as a number.
void open_cell(std::string& out, std::uint32_t row, std::uint32_t column, std::string_view type) {
  out += "<c r=\"";
  append_xlsx_reference(out, row, column);
  out.push_back('"');
  if (!type.empty()) {
    out += " t=\"";
    out += type;
    out.push_back('"');
  }
  out.push_back('>');
}

bool keeps_edge_blanks(std::string_view text) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  return !text.empty() && (blank(text.front()) || blank(text.back()));
}

// "_x0041_" in a text would be read back as the character it names: its underscore is escaped.
bool starts_sheet_escape(std::string_view text) {
  if (text.size() < 7 || text[0] != '_' || text[1] != 'x' || text[6] != '_') return false;
  for (std::size_t i = 2; i < 6; ++i) {
    if (!std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
  }
  return true;
}

void append_escaped(std::string& out, std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '_' && starts_sheet_escape(text.substr(i))) {
      // Only the underscore is replaced and the rest follows as plain text: "_x0041_" becomes
      // "_x005F_x0041_", which reads back as "_x0041_".
      out += "_x005F_";
      continue;
    }
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        // A raw CR is read back as LF (XML normalises line ends), so it is escaped too.
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n') {
          out += fmt::format("_x{:04X}_", static_cast<unsigned>(c));
        } else {
          out.push_back(c);
        }
    }
  }
}

}  // namespace

void append_xlsx_reference(std::string& out, std::uint32_t row, std::uint32_t column) {
  char letters[8];
  int n = 0;
  // Letters come out last first, hence the reversal below. Column 27: c = 28 gives 'B' (27 % 26 =
  // 1), then c = 27 / 26 = 1 gives 'A', so "AB".
  for (std::uint32_t c = column + 1; c > 0; c = (c - 1) / 26)
    letters[n++] = static_cast<char>('A' + (c - 1) % 26);
  while (n > 0) out.push_back(letters[--n]);
  out += std::to_string(row + 1);
}

void append_xlsx_number_cell(std::string& out, std::uint32_t row, std::uint32_t column, double value) {
  open_cell(out, row, column, "");
  char digits[32];
  const auto [end, error] = std::to_chars(digits, digits + sizeof digits, value);
  out += "<v>";
  out.append(digits, error == std::errc() ? end : digits);
  out += "</v></c>";
}

void append_xlsx_bool_cell(std::string& out, std::uint32_t row, std::uint32_t column, bool value) {
  open_cell(out, row, column, "b");
  out += value ? "<v>1</v></c>" : "<v>0</v></c>";
}

void append_xlsx_text_cell(std::string& out, std::uint32_t row, std::uint32_t column, std::string_view text) {
  open_cell(out, row, column, "inlineStr");
  // Without xml:space a reader may drop blanks at the text's ends.
  out += keeps_edge_blanks(text) ? "<is><t xml:space=\"preserve\">" : "<is><t>";
  append_escaped(out, text);
  out += "</t></is></c>";
}

}  // namespace quillmere
