#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "browsing/browsing_app.h"

namespace quillmere::testing {

// The program wired as it runs, with helpers to write import files and read "import://progress".
class ImportApp : public BrowsingApp {
 protected:
  // Writes the file into the test's directory; answers its path.
  std::string file(const std::string& name, const std::string& content);
  // The config of a CSV or JSON import of `path` into `table` with `options`.
  static Json config(const std::string& connection_id, const std::string& table, const std::string& path,
                     const std::string& format, Json options = Json::object());
  // The "import://progress" payloads received so far.
  std::vector<Json> progress() const;
  // "h1,h2\n" and then `rows` records "i,name i".
  static std::string numbered_csv(int rows);
  // numbered_csv(rows) with record `row` replaced by `record` (a whole line, its newline included).
  static std::string numbered_csv_with(int rows, int row, const std::string& record);
  // A refused row at the start, in the middle or at the end of a file of 2500 records, with and
  // without skipErrors, and what the result must count: record `row` repeats the id before it (row
  // 1 repeats the id 0, which the table already holds).
  struct RefusedRowCase {
    int row;
    bool skip_errors;
    std::int64_t imported;
    std::int64_t skipped;
    std::int64_t first_error_row;
  };
  static const std::vector<RefusedRowCase>& refused_row_cases();
  // The file of a refused-row case.
  static std::string refused_row_csv(const RefusedRowCase& c);
  // One column type and the SQL literals of values it holds; each goes out through an export in
  // each format and back through the import.
  struct RoundTripCase {
    std::string type;
    std::vector<std::string> values;
    std::vector<std::string> formats = {"csv", "json"};
    // False for a column that refuses NULL: the table then holds only the values.
    bool with_null = true;
  };
  // How an engine names, copies and compares the tables: `table` qualifies a bare name for SQL
  // (and for the commands when `qualified_commands`); in `copy_sql` and `differences_sql`,
  // {source} and {copy} stand for the qualified names and {type} for the case's type, and the
  // differences query answers the id, source value and copy value of every row whose value did
  // not come back byte for byte.
  struct RoundTripEngine {
    std::string connection_id;
    std::string database;
    std::function<std::string(const std::string&)> table;
    bool qualified_commands;
    std::string copy_sql;
    std::string differences_sql;
    // Whether the import's config names the database, as the export's arguments do.
    bool import_names_database = true;
    // Makes the source table (the placeholders as above).
    std::string source_sql = "CREATE TABLE {source} (id integer PRIMARY KEY, v {type})";
  };
  // For each case and format: a table of (id, v type) holding NULL (unless the case says not) and
  // the values, exported with exports_table and imported into a copy; expects a successful import
  // and no differences.
  void expect_round_trips(const RoundTripEngine& engine, const std::vector<RoundTripCase>& cases);
  // The MariaDB connection form of QM_TEST_MYSQL_URL and QM_TEST_MYSQL_CA; null when unset.
  static Json mariadb_form(const std::string& name);
};

}  // namespace quillmere::testing
