#pragma once

struct sqlite3;

namespace quillmere {

// Notes when a user's statement changes what SQLite keeps per connection rather than in the
// file: a PRAGMA given a value, ATTACH and DETACH, and temporary tables, views, indexes and
// triggers. The provider then replaces the connection once no transaction is open, so the next
// command starts from the settings it was opened with. SQLite tells the authorizer callback about
// each of these while it compiles a statement; only statements compiled while watching count.
// Used under the provider's lock, like the connection itself.
class SqliteSessionWatch {
 public:
  // Installs the authorizer on a newly opened connection; the watch must outlive it.
  void attach(sqlite3* db);

  // Marks the statements compiled while it lives as the user's.
  class Scope {
   public:
    explicit Scope(SqliteSessionWatch& watch) : watch_(watch) { watch_.watching_ = true; }
    ~Scope() { watch_.watching_ = false; }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    SqliteSessionWatch& watch_;
  };

  bool changed() const { return changed_; }
  void clear() { changed_ = false; }

 private:
  static int on_authorize(void* watch, int action, const char* first, const char* second,
                          const char* database, const char* trigger);

  bool watching_ = false;
  bool changed_ = false;
};

}  // namespace quillmere
