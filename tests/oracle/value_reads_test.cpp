/*
 * Checks the typed reads of `OracleValue`: a value held in a matching form is returned, and one
 * held in another form throws `OracleDriverError` with an exact text. NULL and unreadable values
 * fail in the same way, the latter with the error they carry.
 */
#include <gtest/gtest.h>

#include "providers/database/oracle/driver.h"

namespace quillmere {
namespace {

TEST(OracleValueReads, ReadsTheFormTheValueIsHeldIn) {
  EXPECT_EQ(OracleValue(std::string("42")).read_text(), "42");
  EXPECT_EQ(OracleValue(std::int64_t{-7}).read_text(), "-7");
  // The largest unsigned 64-bit number, which would not survive a detour through a signed integer.
  EXPECT_EQ(OracleValue(std::uint64_t{18446744073709551615ull}).read_text(), "18446744073709551615");
  EXPECT_EQ(OracleValue(std::vector<std::uint8_t>{1, 2}).read_bytes(), (std::vector<std::uint8_t>{1, 2}));
  EXPECT_EQ(OracleValue(1.5).read_double(), 1.5);
  EXPECT_EQ(OracleValue(true).read_bool(), true);
  // Text read as a boolean gives an empty optional here, where the mismatches in the next test
  // throw.
  EXPECT_EQ(OracleValue(std::string("t")).read_bool(), std::nullopt);
}

TEST(OracleValueReads, AReadOfAnotherFormFailsWithTheClientsText) {
  struct Case {
    OracleValue value;
    std::function<void(const OracleValue&)> read;
    std::string text;
  };
  const std::vector<Case> cases = {
      {OracleValue(std::vector<std::uint8_t>{1}), [](const auto& v) { v.read_text(); },
       "invalid type conversion from raw to text"},
      {OracleValue(std::string("x")), [](const auto& v) { v.read_timestamp(); },
       "invalid type conversion from text to timestamp"},
      {OracleValue(OracleNull{}), [](const auto& v) { v.read_double(); }, "NULL value found"},
      {OracleValue(OracleUnreadable{"OCI Error: ORA-22922: nonexistent LOB value"}),
       [](const auto& v) { v.read_bytes(); }, "OCI Error: ORA-22922: nonexistent LOB value"},
  };
  for (const auto& c : cases) {
    try {
      c.read(c.value);
      // Without this line a read that returned normally would let the case pass unchecked.
      ADD_FAILURE() << "no failure for " << c.text;
    } catch (const OracleDriverError& error) {
      EXPECT_EQ(std::string(error.what()), c.text);
    }
  }
}

}  // namespace
}  // namespace quillmere
