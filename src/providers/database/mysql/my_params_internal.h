#pragma once

#include <mysql.h>

#include <deque>
#include <string>
#include <vector>

#include "domain/database/provider_records_fwd.h"

namespace quillmere {

// Parameters bound for one prepared statement: the MYSQL_BIND array and the storage it points
// into (a deque, so elements never move while binds point at them). Not copyable.
class MyBoundParams {
 public:
  MyBoundParams() = default;
  MyBoundParams(const MyBoundParams&) = delete;
  MyBoundParams& operator=(const MyBoundParams&) = delete;
  MyBoundParams(MyBoundParams&&) = default;
  MyBoundParams& operator=(MyBoundParams&&) = default;

  bool empty() const { return binds_.empty(); }
  std::size_t size() const { return binds_.size(); }
  MYSQL_BIND* binds() { return binds_.data(); }

 private:
  friend MyBoundParams my_bind(const ParamList& params, const ParamDescriptors* descriptors);

  std::vector<MYSQL_BIND> binds_;
  std::deque<std::string> text_;
  std::deque<long long> integers_;
  std::deque<double> doubles_;
  std::deque<MYSQL_TIME> times_;
};

// Binds each value in its MySQL type: text as text, bytes as a blob, a decimal as its checked
// text, dates and times as MYSQL_TIME (an instant with an offset at its UTC wall-clock time),
// UUIDs and addresses as their text, JSON and arrays as JSON text. With `descriptors` (one per
// parameter), a text bound to a binary column is read as Base64, the form binary cells are shown
// in, so a shown value saves back unchanged. Throws SYS_009 "param/descriptor alignment: {} params
// vs {} descriptors" when the counts differ, VALID_001 for a malformed decimal or date, an
// interval or an extended-JSON value (MySQL has neither).
MyBoundParams my_bind(const ParamList& params, const ParamDescriptors* descriptors);

// The ENUM columns the statement writes the empty string into where the ENUM has no such member:
// the error value the server stores for a value it could not take, and shows as ''. Strict mode
// refuses it as input, so a cell shown that way would not save back without help. Empty when
// the statement writes no such value.
std::vector<std::string> my_enum_error_value_columns(const ParamList& params,
                                                     const ParamDescriptors& descriptors);

}  // namespace quillmere
