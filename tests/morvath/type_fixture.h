#pragma once

#include <vector>

#include "morvath/hex.h"
#include "morvath/wire/value.h"

// One column of the hand-assembled result set: its TYPE_INFO (and table name where the type has
// one), the bytes of one value, and what the client must read from them.
struct TypeCase {
  const char* name;
  const char* type_info;
  const char* value;
  morvath::TdsColumnType type;
  morvath::TdsValue expected;
};

const std::vector<TypeCase>& type_cases();

// COLMETADATA, one ROW, one NBCROW of NULLs and a DONE with a count of 2.
std::vector<uint8_t> type_fixture_response();
