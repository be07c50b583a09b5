/*
 * Builds the inputs of the import tests and reads back what the program did with them. The CSV
 * builders stack: a plain numbered file, the same file with one record replaced, and on top of
 * that the file of a refused-row case. The round trip creates two tables, fills the first, exports
 * it to a file in the test's directory, imports that file into the second and asks the engine
 * itself for the differences. Commands go through the same calls as in the running program, so
 * every step depends on the one before it.
 */
#include "import_app.h"

#include <cstring>
#include <nlohmann/json.hpp>

#include "support/mariadb_connection_config.h"
#include "support/test_servers.h"

namespace quillmere::testing {

std::string ImportApp::file(const std::string& name, const std::string& content) {
  return dir_.write_file(name, content).string();
}

Json ImportApp::config(const std::string& connection_id, const std::string& table, const std::string& path,
                       const std::string& format, Json options) {
  // Each inner pair starts with a string, so nlohmann turns the braces into an object rather than
  // an array.
  return {{"connectionId", connection_id},
          {"tableName", table},
          {"filePath", path},
          {"format", format},
          {"options", std::move(options)}};
}

std::vector<Json> ImportApp::progress() const {
  std::vector<Json> out;
  // The cast is needed because window() is reached through a non-const app while this method is
  // const; the loop only reads the events.
  for (const RecordedEvent& event : const_cast<InProcessApp&>(app_).window().events()) {
    if (event.name == "import://progress") out.push_back(event.payload);
  }
  return out;
}

// numbered_csv(2) gives "id,name\n1,name 1\n2,name 2\n"; with 0 rows only the header is left.
std::string ImportApp::numbered_csv(int rows) {
  std::string text = "id,name\n";
  for (int i = 1; i <= rows; ++i) text += std::to_string(i) + ",name " + std::to_string(i) + "\n";
  return text;
}

std::string ImportApp::numbered_csv_with(int rows, int row, const std::string& record) {
  std::string text = numbered_csv(rows);
  // The newline at the end makes the match unique: for row 1, "1,name 1\n" does not occur inside
  // "11,name 11\n". `row` must lie in 1 to `rows`; otherwise find answers npos and replace throws.
  const std::string replaced = std::to_string(row) + ",name " + std::to_string(row) + "\n";
  text.replace(text.find(replaced), replaced.size(), record);
  return text;
}

const std::vector<ImportApp::RefusedRowCase>& ImportApp::refused_row_cases() {
  // Without skipErrors the counts are those of whole batches of 1000. Row 1500 lies in records
  // 1001 to 2000, so 1000 rows are imported, 1000 are skipped, the first error is at 1001 and the
  // last 500 count as neither. With skipErrors only the refused row is lost, which leaves 2499.
  static const std::vector<RefusedRowCase> cases = {
      {1, false, 0, 1000, 1},      {1, true, 2499, 1, 1},          {1500, false, 1000, 1000, 1001},
      {1500, true, 2499, 1, 1500}, {2500, false, 2000, 500, 2001}, {2500, true, 2499, 1, 2500},
  };
  return cases;
}

std::string ImportApp::refused_row_csv(const RefusedRowCase& c) {
  // For row 1500 the record becomes "1499,again", which collides with the id of the record before
  // it.
  return numbered_csv_with(2500, c.row, std::to_string(c.row - 1) + ",again\n");
}

namespace {

std::string filled(std::string sql, const std::string& source, const std::string& copy,
                   const std::string& type = "") {
  for (const auto& [mark, name] :
       {std::pair{"{source}", source}, std::pair{"{copy}", copy}, std::pair{"{type}", type}}) {
    // Replaces every occurrence of a mark. A name must not contain its own mark, or the search
    // would find it again without end.
    for (std::size_t at; (at = sql.find(mark)) != std::string::npos;) sql.replace(at, strlen(mark), name);
  }
  return sql;
}

}  // namespace

void ImportApp::expect_round_trips(const RoundTripEngine& engine, const std::vector<RoundTripCase>& cases) {
  int n = 0;
  for (const RoundTripCase& c : cases) {
    for (const std::string& format : c.formats) {
      SCOPED_TRACE(c.type + " through " + format);
      // Counts over cases and formats together, so no two round trips share a table or a file.
      ++n;
      const std::string source_name = "source" + std::to_string(n), copy_name = "copy" + std::to_string(n);
      const std::string source = engine.table(source_name), copy = engine.table(copy_name);
      const auto named = [&](const std::string& name) {
        return engine.qualified_commands ? engine.table(name) : name;
      };
      execute(engine.connection_id, filled(engine.source_sql, source, copy, c.type));
      execute(engine.connection_id, filled(engine.copy_sql, source, copy, c.type));
      // NULL takes id 0 and the values count from 1: the literals 5 and 6 give "(0, NULL), (1, 5),
      // (2, 6)". A case without NULL needs at least one value, or the INSERT has no rows.
      std::string values = c.with_null ? "(0, NULL)" : "";
      for (std::size_t i = 0; i < c.values.size(); ++i)
        values += (values.empty() ? "(" : ", (") + std::to_string(i + 1) + ", " + c.values[i] + ")";
      execute(engine.connection_id, "INSERT INTO " + source + " VALUES " + values);

      const std::string path = (dir_.path() / ("copy" + std::to_string(n) + "." + format)).string();
      ok("exports_table", {{"connectionId", engine.connection_id},
                           {"databaseName", engine.database},
                           {"table", named(source_name)},
                           {"format", format},
                           {"options", {{"filePath", path}}}});
      Json import = config(engine.connection_id, named(copy_name), path, format);
      if (engine.import_names_database) import["database"] = engine.database;
      const Json result = ok("imports_from_" + format, {{"config", std::move(import)}});
      EXPECT_EQ(result.at("success"), true) << result;
      EXPECT_EQ(result.at("rowsImported"), c.values.size() + (c.with_null ? 1 : 0)) << result;
      // Row counts alone would not notice a changed value, so the engine compares both tables and
      // must answer no rows.
      EXPECT_EQ(execute(engine.connection_id, filled(engine.differences_sql, source, copy)).at("rows"),
                Json::array());
    }
  }
}

Json ImportApp::mariadb_form(const std::string& name) {
  const auto url = test_server_variable("QM_TEST_MYSQL_URL");
  const auto ca = test_server_variable("QM_TEST_MYSQL_CA");
  // The JSON null is what callers test before they connect.
  if (!url || !ca) return nullptr;
  const std::optional<Json> config = mariadb_connection_config(*url, *ca);
  if (!config) return nullptr;
  return {{"name", name}, {"type", "mariadb"}, {"config", *config}};
}

}  // namespace quillmere::testing
