/*
 * Drives the table filter commands through the app against a SQLite connection and checks what
 * they store, return and refuse. The fixture's helpers build the shared arguments, so a test
 * varies the filter text, the show flag or the table. A save is read back through the get command,
 * which must agree with the save's own reply. Where the commands could not produce a state
 * themselves, a test alters the stored rows through storage_ and then watches how the commands
 * treat them.
 */
#include "query_app_fixture.h"
#include "repositories/sqlite/storage.h"

namespace quillmere::testing {
namespace {

class TableFiltersTest : public QueryAppTest {
 protected:
  void SetUp() override { connection_ = add_sqlite(); }

  Json key(const std::string& table = "users") {
    return {{"connectionId", connection_}, {"databaseName", "main"}, {"tableName", table}};
  }
  // Returns the reply's value unchecked: the stored state on success, or the error object with its
  // code on a refusal. The caller has to look at a field such as show_filters or code to learn
  // which one it got.
  Json save(const std::string& filters, bool show, const std::string& table = "users") {
    Json args = key(table);
    args["filters"] = filters;
    args["showFilters"] = show;
    return app_.invoke("table_filters_save", args).value;
  }

  std::string connection_;
};

// The first filter is written as an object, the second as an array whose places stand for id,
// column, operator, value, enabled and logicOperator. One list may mix both forms.
constexpr const char* kTwoFilters =
    R"({"filters":[{"id":"f1","column":"age","operator":">=","value":"18","enabled":true,"logicOperator":"AND"},)"
    R"(["f2","name","IS NULL","",false,null]]})";

TEST_F(TableFiltersTest, SaveThenGetAndASecondSaveKeepsIdentity) {
  // A table with nothing saved answers null rather than an error.
  EXPECT_EQ(ok("table_filters_get", key()), nullptr);
  const Json first = save(kTwoFilters, true);
  EXPECT_EQ(first["connection_id"], connection_);
  EXPECT_EQ(first["show_filters"], true);
  // Comparing dumped text checks the member order too. The filter sent as an array comes back as
  // an object with member names.
  EXPECT_EQ(
      first["filters"].dump(),
      R"({"filters":[{"id":"f1","column":"age","operator":">=","value":"18","enabled":true,"logicOperator":"AND"},)"
      R"({"id":"f2","column":"name","operator":"IS NULL","value":"","enabled":false,"logicOperator":null}]})");
  EXPECT_TRUE(first["created_at"].get<std::string>().ends_with("Z")) << first.dump();
  // Keys are collected in iteration order, so the comparison fixes the order of the reply's
  // members as well as their names.
  std::vector<std::string> keys;
  for (const auto& item : first.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "connection_id", "database_name", "table_name", "filters",
                                            "show_filters", "created_at", "updated_at"}));
  EXPECT_EQ(ok("table_filters_get", key()), first);

  const Json second = save(R"({"filters":[]})", false);
  // A second save for the same key updates the existing state: id and created_at stay while
  // updated_at moves. An empty filter list is a valid state, not a removal.
  EXPECT_EQ(second["id"], first["id"]);
  EXPECT_EQ(second["created_at"], first["created_at"]);
  EXPECT_NE(second["updated_at"], first["updated_at"]);
  EXPECT_EQ(second["filters"].dump(), R"({"filters":[]})");
  EXPECT_EQ(ok("table_filters_get", key()), second);
}

TEST_F(TableFiltersTest, BadFiltersAreRefusedBeforeAnythingIsStored) {
  struct Case {
    const char* filters;
    const char* reason;
  };
  // Each text breaks a different parsing rule, and reason is a fragment that must appear somewhere
  // after the fixed message prefix.
  const Case cases[] = {
      {R"({"filters":[{"id":"f","column":"c","operator":"BETWEEN","value":"1","enabled":true}]})",
       "unknown variant"},
      {R"({"filters":[],"filters":[]})", "duplicate field"},
      {R"({"filters":[{"id":"f","column":"c","operator":"=","value":"1"}]})", "missing field `enabled`"},
      {R"(["f"])", "invalid type"},
      {"not json", "expected"},
  };
  for (const Case& c : cases) {
    const Json refused = save(c.filters, false);
    EXPECT_EQ(refused["code"], "VALID_011") << c.filters;
    EXPECT_TRUE(refused["message"].get<std::string>().starts_with("Failed to parse filters: "))
        << refused.dump();
    EXPECT_NE(refused["message"].get<std::string>().find(c.reason), std::string::npos) << refused.dump();
  }
  // Still null after the refused saves, so none of them left a partial state behind.
  EXPECT_EQ(ok("table_filters_get", key()), nullptr);

  // Here filters is a JSON object instead of a string holding JSON. That fails while the arguments
  // are read, before the filter parser, so the error is a plain string without a code.
  Json object_filters = key();
  object_filters["filters"] = Json::object({{"filters", Json::array()}});
  object_filters["showFilters"] = false;
  const Json wrong_kind = failure("table_filters_save", object_filters);
  ASSERT_TRUE(wrong_kind.is_string());
  EXPECT_TRUE(
      wrong_kind.get<std::string>().starts_with("invalid args `filters` for command `table_filters_save`"))
      << wrong_kind.dump();
  EXPECT_EQ(failure("table_filters_get", {{"databaseName", "main"}, {"tableName", "t"}}),
            "invalid args `connectionId` for command `table_filters_get`: command table_filters_get missing "
            "required "
            "key connectionId");
}

// Every get returns the whole stored text, so a save is bounded: over 1 MiB as received, or as
// stored (the short array form of many filters is longer once written with member names), it is
// refused and the table's earlier state stays.
TEST_F(TableFiltersTest, OversizedFiltersAreRefusedAndTheEarlierStateStays) {
  save(kTwoFilters, true);
  // Repeats one filter count times. With an empty value the short form takes 26 bytes plus a
  // comma, so 26,000 filters come to about 702,000 bytes.
  const auto filters_of = [](const std::string& value, std::size_t count, bool short_form) {
    std::string text = R"({"filters":[)";
    for (std::size_t i = 0; i < count; ++i) {
      if (i > 0) text += ',';
      text += short_form ? R"(["f","c","=",")" + value + R"(",true,null])"
                         : R"({"id":"f","column":"c","operator":"=","value":")" + value +
                               R"(","enabled":true,"logicOperator":null})";
    }
    return text + "]}";
  };
  // The text around the value takes 99 bytes, so the whole is 1,048,576 - 100 + 99 = 1,048,575
  // bytes, one below the limit.
  const std::string at_limit = filters_of(std::string(1024 * 1024 - 100, 'x'), 1, false);
  const std::string received_over = filters_of(std::string(1024 * 1024, 'x'), 1, false);
  // About 0.7 MiB as received, about 1.7 MiB once written with member names.
  const std::string stored_over = filters_of("", 26'000, true);
  ASSERT_LT(stored_over.size(), 1024u * 1024u);
  for (const std::string* filters : {&received_over, &stored_over}) {
    const Json refused = save(*filters, false);
    EXPECT_EQ(refused["code"], "VALID_011");
    EXPECT_NE(refused["message"].get<std::string>().find("over the limit of 1048576 bytes (1 MiB)"),
              std::string::npos)
        << refused["message"].get<std::string>().substr(0, 300);
  }
  // The refused saves carried showFilters false, so true here, with two filters, shows the first
  // save untouched. The accepted save comes last because it replaces that state.
  EXPECT_EQ(ok("table_filters_get", key())["show_filters"], true);
  EXPECT_EQ(ok("table_filters_get", key())["filters"]["filters"].size(), 2u);
  EXPECT_EQ(save(at_limit, false)["filters"]["filters"][0]["value"].get<std::string>().size(),
            1024u * 1024u - 100u);
}

TEST_F(TableFiltersTest, StoredTextsThatNoLongerReadAndClearing) {
  save(kTwoFilters, true);
  save(kTwoFilters, false, "orders");
  {
    // The inner block ends this hold on the storage before the next command needs it.
    auto db = storage_->lock();
    db.execute_batch(
        "UPDATE table_filter_states SET created_at = '2024-01-02 03:04:05' WHERE table_name = 'orders';"
        "UPDATE table_filter_states SET filters = '{\"filters\":7}' WHERE table_name = 'users'");
  }
  // A time without an offset reads as now; a corrupt filter text fails until it is cleared.
  const Json orders = ok("table_filters_get", key("orders"));
  EXPECT_FALSE(orders["created_at"].get<std::string>().starts_with("2024-01-02")) << orders.dump();
  EXPECT_EQ(failure("table_filters_get", key())["code"], "SYS_002");
  // A save does not overwrite a corrupt row but fails as the get does. Clearing does not depend on
  // the text being readable, and clearing twice is no error.
  EXPECT_EQ(save(kTwoFilters, true)["code"], "SYS_002");
  EXPECT_EQ(ok("table_filters_clear", key()), nullptr);
  EXPECT_EQ(ok("table_filters_clear", key()), nullptr);
  EXPECT_EQ(save(kTwoFilters, true)["show_filters"], true);

  // The orders state is still stored at this point, so the null from the next get comes from this
  // clear. An unknown connection id is accepted too.
  EXPECT_EQ(ok("table_filters_clear_by_connection", {{"connectionId", connection_}}), nullptr);
  EXPECT_EQ(ok("table_filters_get", key("orders")), nullptr);
  EXPECT_EQ(ok("table_filters_clear_by_connection", {{"connectionId", "nobody"}}), nullptr);

  // A deleted connection takes its states with it.
  save(kTwoFilters, true);
  ok("connections_delete", {{"id", connection_}});
  EXPECT_EQ(ok("table_filters_get", key()), nullptr);
  // Saving for an unknown connection is a database error.
  EXPECT_EQ(save(kTwoFilters, true)["code"], "SYS_003");
}

}  // namespace
}  // namespace quillmere::testing
