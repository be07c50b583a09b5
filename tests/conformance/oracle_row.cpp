// The Oracle row of the conformance table, on the fake client that keeps the server's rules.
#include "engine_rows.h"
#include "support/fake_oracle_driver.h"
#include "support/temp_dir.h"

namespace quillmere::testing {
namespace {

// No Oracle server or client library runs here: the program's Oracle client is the fake that
// keeps the server's rules, installed once as this process's client before any Oracle connection,
// with a client folder holding the library's file name for the driver lookup.
struct ConformanceOracle {
  // Shared with the process's client, so the calls it records can be read here after a connection
  // has made them.
  std::shared_ptr<FakeOracleDriver> driver = std::make_shared<FakeOracleDriver>();
  TempDir client;

  ConformanceOracle() {
    // The folder name has to match the one that oracle_row() passes as oracleInstantClientDir.
    client.write_file("oracle-instantclient-23/libclntsh.so", "");
    use_as_process_oracle_client(driver);

    // What a fresh session answers. It differs from the QM_OTHER set below, so a setting that
    // outlived its session shows.
    driver->set_setting_default("CURRENT_SCHEMA", "QM");
    const auto script = [&](std::string sql, auto shape) {
      FakeOracleStatementScript statement;
      statement.sql = std::move(sql);
      // Scripts such as the qm_sleep one hold only the fixed part of a statement. The marker or
      // table name follows it, so a match on the whole text would miss.
      statement.match_within = true;
      shape(statement);
      driver->script(std::move(statement));
    };
    const auto one_column = [](FakeOracleStatementScript& s, const char* name, OracleType type) {
      s.columns = {{name, {type}, true}};
    };
    script("SELECT 1 AS one FROM DUAL", [&](auto& s) {
      one_column(s, "ONE", OracleType::Number);
      s.rows = {{OracleValue(std::string("1"))}};
    });
    // Execution blocks until it is broken off, which statement() then sees as a break_execution
    // call.
    script("SELECT qm_sleep(90) AS ", [&](auto& s) {
      one_column(s, "N", OracleType::Number);
      s.block_in_execute = true;
    });
    script("ALTER SESSION SET CURRENT_SCHEMA = QM_OTHER", [](auto& s) {
      s.sets_setting = {"CURRENT_SCHEMA", "QM_OTHER"};
    });
    script("SELECT SYS_CONTEXT('USERENV', 'CURRENT_SCHEMA') AS v FROM DUAL", [&](auto& s) {
      one_column(s, "V", OracleType::Varchar2);
      s.shows_setting = "CURRENT_SCHEMA";
    });
    // One cell of 4 MiB. The table qm_big exists only as this script; setup does not make it.
    script("SELECT big FROM qm_big", [&](auto& s) {
      one_column(s, "BIG", OracleType::Clob);
      s.rows = {{OracleValue(std::string(4u << 20, 'x'))}};
    });
    // These scripts apply only to tables whose names start with qm_conf_, so the test's {t} has to
    // become such a name. DDL is marked apart from other writes because Oracle commits it by
    // itself.
    for (const char* prefix : {"CREATE TABLE qm_conf_", "DROP TABLE qm_conf_", "TRUNCATE TABLE qm_conf_"})
      script(prefix, [](auto& s) { s.ddl = true; });
    for (const char* prefix :
         {"INSERT INTO qm_conf_", "UPDATE qm_conf_", "DELETE FROM qm_conf_", "BEGIN INSERT INTO qm_conf_"})
      script(prefix, [](auto& s) { s.writes = true; });
    // Serves the FOR UPDATE form, which changes no row but locks the ones it reads.
    script("SELECT * FROM qm_conf_", [&](auto& s) {
      one_column(s, "N", OracleType::Number);
      s.locks_rows = true;
    });
    // The table's count stands for everything the server committed to it, so that any write that
    // got through changes it.
    script("SELECT COUNT(*) AS c FROM qm_conf_", [&](auto& s) {
      one_column(s, "C", OracleType::Number);
      s.answer = [](const std::string& sql, const std::vector<std::string>& committed) {
        // From "FROM qm_conf_7 WHERE n = 0" this cuts qm_conf_7, up to the next space. Without a
        // space the cut runs to the end of the text.
        const std::size_t from = sql.find("qm_conf_");
        const std::string table = sql.substr(from, sql.find(' ', from) - from);
        std::size_t count = 0;
        // Adds one for each committed statement that names the table, so two of them answer 2; the
        // WHERE is not evaluated. Since this is a text search, a committed CREATE TABLE
        // qm_conf_7_more counts for qm_conf_7 as well.
        for (const std::string& change : committed) count += change.find(table) != std::string::npos;
        return std::vector<OracleRow>{{OracleValue(std::to_string(count))}};
      };
    });
  }

  // How far the long statement of `marker` got: executed, then broken.
  PeerStatement statement(const std::string& marker) const {
    PeerStatement seen = PeerStatement::NotSeen;
    for (const FakeOracleCall& call : driver->calls()) {
      // A break counts only after the marker's execute; an earlier one belongs to another
      // statement.
      if (call.name == "execute" && call.sql.find(marker) != std::string::npos) {
        seen = PeerStatement::Running;
      } else if (call.name == "break_execution" && seen == PeerStatement::Running) {
        seen = PeerStatement::Stopped;
      }
    }
    return seen;
  }
};

// Built on first use and shared by form and peer_statement, so both look at the same driver and
// its recorded calls.
const ConformanceOracle& conformance_oracle() {
  static const ConformanceOracle oracle;
  return oracle;
}

}  // namespace

EngineRow oracle_row() {
  EngineRow row;
  row.name = "oracle";
  row.form = [](const EngineRow::Place& place) -> std::optional<Json> {
    // Asking for the fake here installs it before the connection described by this form can be
    // opened. The place's host and port are not used, and the row sets no address.
    const ConformanceOracle& oracle = conformance_oracle();
    return Json{{"name", place.name},
                {"type", "oracle"},
                {"config",
                 {{"type", "oracle"},
                  {"host", "127.0.0.1"},
                  {"port", 1521},
                  {"database", "QMPDB"},
                  {"auth", {{"type", "password"}, {"username", "qm"}, {"password", "qmpass"}}},
                  {"options",
                   {{"oracleInstantClientDir", (oracle.client.path() / "oracle-instantclient-23").string()},
                    {"oracleInstantClientMajor", 23}}}}}};
  };
  row.long_statement = "SELECT qm_sleep(90) AS {m} FROM DUAL";
  row.quick_statement = "SELECT 1 AS one FROM DUAL";
  // The fake lists no sessions, so its recorded calls tell how far the statement got.
  row.peer_statement = [](const std::string& marker) { return conformance_oracle().statement(marker); };
  row.set_session = "ALTER SESSION SET CURRENT_SCHEMA = QM_OTHER";
  row.show_session = "SELECT SYS_CONTEXT('USERENV', 'CURRENT_SCHEMA') AS v FROM DUAL";
  row.setup = {"CREATE TABLE {t} (n NUMBER)", "INSERT INTO {t} VALUES (0)"};
  row.count_rows = "SELECT COUNT(*) AS c FROM {t} WHERE n = 0";
  // Apart from the table name, each form has to begin like one of the scripts above, or the fake
  // has no script for it. The PL/SQL block hides its INSERT behind BEGIN.
  row.write_forms = {"INSERT INTO {t} VALUES (1)",
                     "UPDATE {t} SET n = 2",
                     "DELETE FROM {t}",
                     "BEGIN INSERT INTO {t} VALUES (3); END;",
                     "SELECT * FROM {t} FOR UPDATE",
                     "CREATE TABLE {t}_more (n NUMBER)",
                     "DROP TABLE {t}",
                     "TRUNCATE TABLE {t}"};
  row.big_reply = "SELECT big FROM qm_big";
  constexpr char kOwnProcess[] =
      "the program in a process of its own runs the real client library, which is not here; tests/oracle "
      "(stopping_test) closes a stalled call on the fake as the exit does";
  constexpr char kNoLink[] =
      "the fake client has no link to stall; tests/oracle (stopping_test, server_rules_test) stalls its "
      "calls";
  row.pending = {{Behaviour::ExitDuringStatement, kOwnProcess},
                 {Behaviour::ExitDuringUntrackedStatement, kOwnProcess},
                 {Behaviour::StalledServer, kNoLink},
                 {Behaviour::BrowseOnAStalledServer, kNoLink}};
  row.one_session = true;
  return row;
}

}  // namespace quillmere::testing
