#pragma once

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
  // The MariaDB connection form of QM_TEST_MYSQL_URL and QM_TEST_MYSQL_CA; null when unset.
  static Json mariadb_form(const std::string& name);
};

}  // namespace quillmere::testing
