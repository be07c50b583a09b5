/*
 * Zips the fixed parts of a one-sheet workbook, and a worksheet joined from a head, a body file
 * and a tail, through libarchive. The parts find each other by name and relationship id, so the
 * constants and the names given to Package must change together. The body is measured first
 * because the sheet's entry states its size ahead of its data, and is then copied in blocks.
 * Package turns libarchive's errors into EXPORT_001.
 */
#include "services/export/xlsx_package.h"

#include <archive.h>
#include <archive_entry.h>

#include <cerrno>
#include <fstream>
#include <memory>
#include <string_view>
#include <vector>

#include "providers/support/artifact/archive_library.h"
#include "services/database/export_write.h"
#include "support/error/app_error.h"

namespace quillmere {
namespace {

// The workbook, sheet and styles need an Override, as the xml default would make them plain
// application/xml. Part names start with a slash here but not in the zip entries.
constexpr std::string_view kContentTypes =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    "\n"
    R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
    R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
    R"(<Default Extension="xml" ContentType="application/xml"/>)"
    R"(<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>)"
    R"(<Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>)"
    R"(<Override PartName="/xl/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml"/>)"
    R"(</Types>)";

// Where a reader starts: it leads to the workbook, with a Target relative to the package root. Its
// rId1 is separate from the rId1 in kWorkbookRelationships.
constexpr std::string_view kPackageRelationships =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    "\n"
    R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
    R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/>)"
    R"(</Relationships>)";

// The sheet's r:id is looked up in kWorkbookRelationships, so the two ids must match.
constexpr std::string_view kWorkbook =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    "\n"
    R"(<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">)"
    R"(<bookViews><workbookView/></bookViews><sheets><sheet name="Sheet1" sheetId="1" r:id="rId1"/></sheets>)"
    R"(</workbook>)";

// Targets are relative to the workbook's folder: "styles.xml" means xl/styles.xml.
constexpr std::string_view kWorkbookRelationships =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    "\n"
    R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
    R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/>)"
    R"(<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml"/>)"
    R"(</Relationships>)";

// Cells written without a style index take entry 0 of cellXfs, so that entry must stay the
// default. Each count must equal the number of its children.
constexpr std::string_view kStyles =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    "\n"
    R"(<styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)"
    R"(<fonts count="1"><font><sz val="11"/><name val="Calibri"/><family val="2"/></font></fonts>)"
    R"(<fills count="2"><fill><patternFill patternType="none"/></fill><fill><patternFill patternType="gray125"/></fill></fills>)"
    R"(<borders count="1"><border><left/><right/><top/><bottom/><diagonal/></border></borders>)"
    R"(<cellStyleXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/></cellStyleXfs>)"
    R"(<cellXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0"/></cellXfs>)"
    R"(<cellStyles count="1"><cellStyle name="Normal" xfId="0" builtinId="0"/></cellStyles>)"
    R"(</styleSheet>)";

// archive_write_free also closes an archive still open, but its status is dropped here; a
// successful run therefore calls Package::close first, where an error is seen.
struct ArchiveFree {
  void operator()(archive* a) const { archive_write_free(a); }
};
struct EntryFree {
  void operator()(archive_entry* e) const { archive_entry_free(e); }
};

// Writes entries one after another: begin starts one, the data calls that follow fill it, and the
// next begin or close ends it.
class Package {
 public:
  // The comma operator runs load_libarchive before the first libarchive call. A null archive has
  // no error text to ask for, so it fails with a fixed one instead of going through check.
  explicit Package(const std::filesystem::path& path) : archive_((load_libarchive(), archive_write_new())) {
    if (!archive_) fail_with("cannot start the workbook's archive");
    // The order matters: the deflate setting is refused unless the format is already zip, and both
    // must be set before the file is opened.
    check(archive_write_set_format_zip(archive_.get()));
    check(archive_write_zip_set_compression_deflate(archive_.get()));
    check(archive_write_open_filename(archive_.get(), path.c_str()));
  }

  // `size` must be the total of the bytes the following data calls pass.
  void begin(const char* name, std::int64_t size) {
    std::unique_ptr<archive_entry, EntryFree> entry(archive_entry_new());
    archive_entry_set_pathname(entry.get(), name);
    archive_entry_set_filetype(entry.get(), AE_IFREG);
    archive_entry_set_perm(entry.get(), 0644);
    archive_entry_set_size(entry.get(), size);
    check(archive_write_header(archive_.get(), entry.get()));
  }

  void data(std::string_view bytes) {
    // archive_write_data returns a byte count or a negative status. Any negative value is passed
    // on as fatal, so here even a warning throws.
    if (!bytes.empty() && archive_write_data(archive_.get(), bytes.data(), bytes.size()) < 0)
      check(ARCHIVE_FATAL);
  }

  void part(const char* name, std::string_view bytes) {
    begin(name, static_cast<std::int64_t>(bytes.size()));
    data(bytes);
  }

  void close() { check(archive_write_close(archive_.get())); }

 private:
  // libarchive's statuses fall with severity (OK 0, WARN -20, FAILED -25, FATAL -30), so warnings
  // pass and anything worse throws.
  void check(int status) {
    if (status < ARCHIVE_WARN) fail_with(archive_error_string(archive_.get()));
  }
  [[noreturn]] static void fail_with(const char* text) {
    throw AppError(AppErrorKind::EXPORT_001, text ? text : "the workbook's archive could not be written");
  }

  std::unique_ptr<archive, ArchiveFree> archive_;
};

}  // namespace

void write_xlsx_package(const std::filesystem::path& path, const std::string& head,
                        const std::filesystem::path& body, const std::string& tail) {
  std::ifstream in(body, std::ios::binary);
  std::error_code size_error;
  // The body must be fully flushed by now, since this size goes into the entry's header.
  const std::uintmax_t body_size = std::filesystem::file_size(body, size_error);
  // Tested before Package opens `path`, so an unreadable body leaves an existing file there
  // untouched.
  if (!in || size_error) throw_export_io_error(IoError{size_error ? size_error.value() : errno});

  Package package(path);
  package.part("[Content_Types].xml", kContentTypes);
  package.part("_rels/.rels", kPackageRelationships);
  package.part("xl/workbook.xml", kWorkbook);
  package.part("xl/_rels/workbook.xml.rels", kWorkbookRelationships);
  package.part("xl/styles.xml", kStyles);
  package.begin("xl/worksheets/sheet1.xml", static_cast<std::int64_t>(head.size() + body_size + tail.size()));
  package.data(head);
  std::vector<char> buffer(1 << 16);
  // The last read comes up short and fails the stream, yet its gcount bytes are still passed on
  // before the loop ends. A body of exactly 65536 bytes takes two rounds, of 65536 and 0 bytes;
  // data skips the empty one.
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    package.data(std::string_view(buffer.data(), static_cast<std::size_t>(in.gcount())));
  }
  // The normal end of the file sets the fail bit as well, so only bad() tells a read error.
  if (in.bad()) throw_export_io_error(IoError{errno});
  package.data(tail);
  package.close();
}

}  // namespace quillmere
