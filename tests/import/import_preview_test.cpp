/*
 * Runs the preview commands on small files and checks what they show, count and refuse. The
 * fixture writes the content to the test's directory and sends the request; the tests then compare
 * the whole answer as text, or the error's code and message. The later tests send paths that
 * cannot be read as a file to the preview and import commands alike. No test here opens a database
 * connection.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "import_app.h"

namespace quillmere::testing {
namespace {

class ImportPreviewTest : public ImportApp {
 protected:
  // Members of `extra` replace the defaults, so {"limit": 2} overrides the limit of 10. A case
  // written as {} arrives as JSON null, which update() would refuse; hence the check.
  Json preview(const std::string& content, Json extra, const std::string& format = "csv") {
    Json args = {{"filePath", file("p." + format, content)}, {"format", format}, {"limit", 10}};
    if (extra.is_object()) args.update(extra);
    return ok("imports_preview", args);
  }
  Json preview_sql(const std::string& content, Json max_bytes) {
    Json args = {{"filePath", file("p.sql", content)}};
    // A null leaves maxBytes out of the request, so the command's own default applies.
    if (!max_bytes.is_null()) args["maxBytes"] = max_bytes;
    return ok("imports_preview_sql", args);
  }
};

TEST_F(ImportPreviewTest, AShortRecordIsCountedButLeftOutAndUsesUpAPlace) {
  // Three records follow the header. The short "3" takes the second of the two places, so "4,5" is
  // counted in totalRows but not shown.
  const Json answer = preview("a,b\n1,2\n3\n4,5\n", {{"limit", 2}});
  EXPECT_EQ(answer.dump(),
            R"({"columns":["a","b"],"rows":[{"a":"1","b":"2"}],"totalRows":3,"format":"csv"})");
}

TEST_F(ImportPreviewTest, CsvShapes) {
  struct Case {
    std::string content;
    Json extra;
    std::string expected;
  };
  // A limit of 0 still counts the rows. The delimiter may be written as a backslash and a t. With
  // two columns named x both names are listed, but a row is an object with one member per name, so
  // the later value 2 stays.
  const Case cases[] = {
      {"a,b\n1,2\n", {{"limit", 0}}, R"({"columns":["a","b"],"rows":[],"totalRows":1,"format":"csv"})"},
      {"a,b\n", {}, R"({"columns":["a","b"],"rows":[],"totalRows":0,"format":"csv"})"},
      {"", {}, R"({"columns":[],"rows":[],"totalRows":0,"format":"csv"})"},
      {"a\tb\n1\t2\n",
       {{"delimiter", "\\t"}},
       R"({"columns":["a","b"],"rows":[{"a":"1","b":"2"}],"totalRows":1,"format":"csv"})"},
      {"a,b\n'1,2',3\n",
       {{"delimiter", ""}, {"quoteChar", "'"}},
       R"({"columns":["a","b"],"rows":[{"a":"1,2","b":"3"}],"totalRows":1,"format":"csv"})"},
      {"a,b\n\"1,2\",3\n",
       {{"quoteChar", ""}},
       R"({"columns":["a","b"],"rows":[{"a":"1,2","b":"3"}],"totalRows":1,"format":"csv"})"},
      {"x,x\n1,2\n", {}, R"({"columns":["x","x"],"rows":[{"x":"2"}],"totalRows":1,"format":"csv"})"},
  };
  for (const Case& c : cases) EXPECT_EQ(preview(c.content, c.extra).dump(), c.expected) << c.content;
}

TEST_F(ImportPreviewTest, AByteOrderMarkGoesWithOrWithoutALabel) {
  using namespace std::string_literals;
  const std::string content = "\xEF\xBB\xBFid,name\n1,x\n";
  EXPECT_EQ(preview(content, {}).at("columns").at(0), "id");
  EXPECT_EQ(preview(content, {{"encoding", "utf-8"}}).at("columns").at(0), "id");
  // The mark wins over the label: decoded as windows-1252, its three bytes would become characters
  // in front of "id".
  EXPECT_EQ(preview(content, {{"encoding", "windows-1252"}}).at("columns").at(0), "id");
  // UTF-16LE text; the s suffix keeps the NUL bytes in the string. An octal escape takes at most
  // three digits, so \0001 is a NUL followed by the character 1.
  const std::string utf16 = "\xFF\xFEi\0d\0,\0n\0\n\0001\0,\0x\0\n\0"s;
  EXPECT_EQ(preview(utf16, {}).at("columns").dump(), R"(["id","n"])");
}

TEST_F(ImportPreviewTest, JsonShapes) {
  // A single object counts as one row, and the columns keep the order of the file, b before a.
  EXPECT_EQ(preview(R"({"b":1,"a":[2]})", {}, "json").dump(),
            R"({"columns":["b","a"],"rows":[{"b":1,"a":[2]}],"totalRows":1,"format":"json"})");
  // The number 1 is no object but is counted and uses up the only place, so neither the object
  // after it nor its column appears.
  EXPECT_EQ(preview(R"([1,{"a":1}])", {{"limit", 1}}, "json").dump(),
            R"({"columns":[],"rows":[],"totalRows":2,"format":"json"})");
  EXPECT_EQ(fail("imports_preview", {{"filePath", file("s.json", "\"x\"")}, {"format", "json"}, {"limit", 1}})
                .at("message"),
            "JSON must be an array of objects or a single object");
  const Json empty =
      fail("imports_preview", {{"filePath", file("e.json", "")}, {"format", "json"}, {"limit", 1}});
  EXPECT_EQ(empty.at("code"), "IMPORT_003");
  // Only the start is compared, since the rest of the message is the parser's own wording.
  EXPECT_EQ(empty.at("message").get<std::string>().rfind("Failed to parse JSON: ", 0), 0u) << empty;
}

TEST_F(ImportPreviewTest, JsonNestedDeeperThanRequestsMayNestIsRefused) {
  // Nesting this deep could exhaust the stack of a recursive parser, so the answer must be an
  // ordinary error.
  const std::string deep = R"([{"a":)" + std::string(200000, '[') + std::string(200000, ']') + "}]";
  const Json error =
      fail("imports_preview", {{"filePath", file("deep.json", deep)}, {"format", "json"}, {"limit", 1}});
  EXPECT_EQ(error.at("message"), "Failed to parse JSON: nesting deeper than 128 levels");
  // 127 arrays inside one object make 128 levels, not counting the outermost array, and still
  // pass.
  const std::string fine = R"([{"a":)" + std::string(127, '[') + std::string(127, ']') + "}]";
  EXPECT_EQ(preview(fine, {}, "json").at("totalRows"), 1);
}

TEST_F(ImportPreviewTest, SqlAndExcelFormatsAreNotPreviewed) {
  for (const std::string format : {"sql", "excel"}) {
    // The path names no file, so the refusal must come without one to read.
    const Json error =
        fail("imports_preview", {{"filePath", "/nonexistent"}, {"format", format}, {"limit", 1}});
    EXPECT_EQ(error.at("code"), "RES_003");
  }
}

TEST_F(ImportPreviewTest, SqlWindow) {
  // 60 + 2 + 38 makes 100 bytes. The statement count is 1 because the y's have no semicolon after
  // them.
  const std::string hundred = std::string(60, 'x') + ";\n" + std::string(38, 'y');
  EXPECT_EQ(
      preview_sql(hundred, 1000).dump(),
      Json({{"content", hundred}, {"truncated", false}, {"totalBytes", 100}, {"statementCount", 1}}).dump());
  EXPECT_EQ(preview_sql(hundred, nullptr).at("truncated"), false);
  // A window of 0 bytes shows nothing, yet totalBytes still gives the size of the whole file, 10.
  EXPECT_EQ(preview_sql("SELECT 1;\n", 0).dump(),
            R"({"content":"","truncated":true,"totalBytes":10,"statementCount":0})");
  // The window ends inside "é": the cut character lies in the dropped last line.
  EXPECT_EQ(preview_sql("SELECT 1;\nSELECT '\xC3\xA9';\n", 19).at("content"), "SELECT 1;");
  // The window takes the 8 bytes of "SELECT '" and the first half of the é. There is no earlier
  // line to fall back to, so only the half character is dropped.
  EXPECT_EQ(preview_sql("SELECT '\xC3\xA9'", 9).at("content"), "SELECT '");
  // The 8 bytes end with the second line feed. The cut falls at that line feed, so the carriage
  // return before it stays.
  EXPECT_EQ(preview_sql("a;\r\nb;\r\nc", 8).at("content"), "a;\r\nb;\r");
  // The byte FF never occurs in valid UTF-8.
  const Json invalid = fail("imports_preview_sql", {{"filePath", file("bad.sql", "SELECT '\xFF';")}});
  EXPECT_EQ(invalid.at("code"), "IMPORT_002");
  EXPECT_EQ(invalid.at("message").get<std::string>().rfind("Failed to read SQL file: ", 0), 0u);
  EXPECT_EQ(fail("imports_preview_sql", {{"filePath", "/nonexistent/x.sql"}}).at("code"), "IMPORT_002");
}

// The system calls end a path at a NUL byte: "a\0.csv" would read the file "a" instead.
TEST_F(ImportPreviewTest, APathWithANulByteIsRefused) {
  // The length 5 is needed because a plain literal would end at its leading NUL. The file "a"
  // really exists, so a path cut short would be read without an error.
  const std::string nul = file("a", "x,y\n1,2\n") + std::string("\0.csv", 5);
  // No connection "c" is opened, so the expected error also shows that the path is checked before
  // the connection matters.
  const Json config = {{"connectionId", "c"},
                       {"tableName", "t"},
                       {"filePath", nul},
                       {"format", "csv"},
                       {"options", {{"hasHeader", true}}}};
  const std::pair<const char*, Json> requests[] = {
      {"imports_preview", {{"filePath", nul}, {"format", "csv"}, {"limit", 5}}},
      {"imports_preview_sql", {{"filePath", nul}}},
      {"imports_from_csv", {{"config", config}}},
      {"imports_from_json", {{"config", config}}},
      {"imports_from_excel", {{"config", config}}},
      {"imports_from_sql", {{"connectionId", "c"}, {"filePath", nul}}},
  };
  for (const auto& [command, args] : requests) {
    const Json error = fail(command, args);
    EXPECT_EQ(error.value("code", ""), "IMPORT_002") << command << " " << error.dump();
    EXPECT_NE(error.value("message", "").find("the path contains a NUL byte"), std::string::npos) << command;
  }
}

// A directory is no file to read: each command says so instead of failing to allocate its size.
TEST_F(ImportPreviewTest, ADirectoryIsRefusedAsTheFile) {
  // Writing a file first makes sure that the directory exists.
  const std::string folder = std::filesystem::path(file("a", "")).parent_path().string();
  const Json config = {{"connectionId", "c"},
                       {"tableName", "t"},
                       {"filePath", folder},
                       {"format", "csv"},
                       {"options", Json::object()}};
  const std::pair<const char*, Json> requests[] = {
      {"imports_preview", {{"filePath", folder}, {"format", "csv"}, {"limit", 5}}},
      {"imports_preview", {{"filePath", folder}, {"format", "json"}, {"limit", 5}}},
      {"imports_preview_sql", {{"filePath", folder}}},
      {"imports_from_csv", {{"config", config}}},
      {"imports_from_json", {{"config", config}}},
  };
  for (const auto& [command, args] : requests) {
    const Json error = fail(command, args);
    // value() throws on anything but an object, so the test stops here with the command's name
    // instead.
    ASSERT_TRUE(error.is_object()) << command << " " << error.dump();
    EXPECT_EQ(error.value("code", ""), "IMPORT_002") << command << " " << error.dump();
    EXPECT_NE(error.value("message", "").find("Is a directory"), std::string::npos)
        << command << " " << error.dump();
  }
}

TEST_F(ImportPreviewTest, CancelWithNothingRunningIsNull) {
  EXPECT_TRUE(ok("imports_cancel", Json::object()).is_null());
}

}  // namespace
}  // namespace quillmere::testing
