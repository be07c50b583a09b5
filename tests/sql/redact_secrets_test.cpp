#include "support/sql/redact_secrets.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace quillmere {
namespace {

struct RedactCase {
  std::string_view input;
  std::string_view expected;
};

TEST(RedactSecrets, Table) {
  const RedactCase cases[] = {
      {"no secrets here", "no secrets here"},
      {"", ""},
      {"postgres://alice:s3cret@db.example:5432/shop?sslmode=require",
       "postgres://alice:***@db.example:5432/shop?sslmode=require"},
      {"postgresql://alice:s3cret@db/x", "postgresql://alice:***@db/x"},
      {"failed: MYSQL://root:pw@127.0.0.1:3306/db", "failed: MYSQL://root:***@127.0.0.1:3306/db"},
      {"MariaDB://u:p@h", "MariaDB://u:***@h"},
      {"mongodb://alice@host/db", "mongodb://alice@host/db"},
      {"mongodb+srv://alice:pw@cluster0.example/db", "mongodb+srv://alice:***@cluster0.example/db"},
      {"redis://s3cret@cache:6379", "redis://***@cache:6379"},
      {"rediss://:s3cret@cache:6380/0", "rediss://***@cache:6380/0"},
      {"postgres://:pw@h", "postgres://***@h"},
      {"postgres://@host/db", "postgres://@host/db"},
      {"redis://@host", "redis://@host"},
      {"xpostgres://u:p@h", "xpostgres://u:p@h"},
      {"1mysql://u:p@h", "1mysql://u:p@h"},
      {"a+redis://p@h", "a+redis://p@h"},
      {"url postgres://u:p@h", "url postgres://u:***@h"},
      {"'postgres://u:p@h'", "'postgres://u:***@h'"},
      {"(postgres://u:p@h)", "(postgres://u:***@h)"},
      {"url=postgres://u:p@h", "url=postgres://u:***@h"},
      {"host=db password=s3cret user=x", "host=db password=*** user=x"},
      {"PGPASSWORD=s3cret&sslmode=require", "PGPASSWORD=***&sslmode=require"},
      {"password=a#frag", "password=***#frag"},
      {"password=", "password=***"},
      {"db_password=s3cret", "db_password=s3cret"},
      {"x?tlsCertificateKeyFilePassword=k3y&a=b", "x?tlsCertificateKeyFilePassword=***&a=b"},
      {"mytlsCertificateKeyFilePassword=k", "mytlsCertificateKeyFilePassword=***"},
      {"postgres://u:p@h/db?password=q&x=1", "postgres://u:***@h/db?password=***&x=1"},
      // The schemes the core builds itself, and the widened rules.
      {"sqlserver://sa:Pa55@sql:1433", "sqlserver://sa:***@sql:1433"},
      {"oracle://scott:tiger@ora:1521/XE", "oracle://scott:***@ora:1521/XE"},
      {"oracle+tcps://scott:tiger@ora:2484/XE", "oracle+tcps://scott:***@ora:2484/XE"},
      {"clickhouse://default:pw@ch:8123", "clickhouse://default:***@ch:8123"},
      {"GET https://user:token@example.com/x", "GET https://user:***@example.com/x"},
      {"http://example.com/a@b", "http://example.com/a@b"},
      {"sqlserver://sa@sql", "sqlserver://sa@sql"},
      {"postgres://alice:p@ss@w0rd@db:5432/x", "postgres://alice:***@db:5432/x"},
      {"redis://p@ss@cache", "redis://***@cache"},
      {"Server=db;Password=x;Database=shop", "Server=db;Password=***;Database=shop"},
      {"Server=db;Pwd=x;Uid=sa", "Server=db;Pwd=***;Uid=sa"},
      {"spwd=x", "spwd=x"},
      {"password=a\tnext", "password=***\tnext"},
      {"password=a\vnext", "password=***\vnext"},
      {"password=p\xc3\xa4ss\xc2\xa0x", "password=***"},
      {"postgres://u:p\xe2\x80\x83@h", "postgres://u:***@h"},
      {"postgres://u:p\xe9ss@h/db", "postgres://u:***@h/db"},
      {"password=p\xe9ss x", "password=*** x"},
      {"redis://s\xffx@h", "redis://***@h"},
      // A password may hold "/", "@" and white space: it runs to the authority's last "@".
      {"postgresql://u:p/ss@h/db", "postgresql://u:***@h/db"},
      {"postgresql://u:p ss@h/db", "postgresql://u:***@h/db"},
      {"postgresql://u:p@ ss@h/db x", "postgresql://u:***@h/db x"},
      {"postgres://u:pw@h/db; mail admin@example.com", "postgres://u:***@h/db; mail admin@example.com"},
      {"postgres://h/db and mysql://a:b@c", "postgres://h/db and mysql://a:***@c"},
      {"postgres://u:p\nx@h", "postgres://u:p\nx@h"},
      {"postgres://u:p@/db?host=/tmp", "postgres://u:***@/db?host=/tmp"},
      // A quoted value is masked to its closing quote.
      {"password='se cret' user=x", "password=*** user=x"},
      {"password=\"a;b\"&x=1", "password=***&x=1"},
      {"password='it\\'s' user=x", "password=*** user=x"},
      {"Password='a''b';Database=d", "Password=***;Database=d"},
      {"password='unclosed x y", "password=***"},
  };
  for (const auto& c : cases) EXPECT_EQ(redact_secrets(c.input), c.expected) << c.input;
}

TEST(RedactSecrets, HostileInputIsHandled) {
  // Long runs that keep a naive backtracking expression busy; RE2 stays linear, and the output
  // keeps the text around the one masked password.
  std::string many_ats = "redis://" + std::string(200000, '@') + "host";
  EXPECT_EQ(redact_secrets(many_ats), "redis://***@host");
  std::string schemes;
  for (int i = 0; i < 20000; ++i) schemes += " postgres://:";
  EXPECT_EQ(redact_secrets(schemes), schemes);
  std::string lines;
  for (int i = 0; i < 20000; ++i) lines += "postgres://u:p no at sign here\n";
  EXPECT_EQ(redact_secrets(lines), lines);
  std::string keys;
  for (int i = 0; i < 20000; ++i) keys += "password=password=";
  EXPECT_EQ(redact_secrets(keys), "password=***");
}

TEST(RedactSecrets, SharedAcrossThreads) {
  std::vector<std::thread> threads;
  std::vector<std::string> results(8);
  for (std::size_t i = 0; i < results.size(); ++i) {
    threads.emplace_back([&results, i] { results[i] = redact_secrets("mysql://u:p@h"); });
  }
  for (auto& t : threads) t.join();
  for (const auto& r : results) EXPECT_EQ(r, "mysql://u:***@h");
}

}  // namespace
}  // namespace quillmere
