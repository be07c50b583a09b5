#pragma once

#include "services/assistant/tools/tool_records.h"
#include "support/json/json.h"

namespace quillmere {

// The tools' JSON forms of the port records: members in record order, an absent schema left out,
// and in a table detail an empty primary key or foreign-key list left out too.
Json table_entry_json(const TableEntry& entry);
Json table_detail_json(const TableDetail& detail);
Json column_match_json(const ColumnMatch& match);
// `name`, `key_type`, then `ttl_seconds` only for a key with an expiry.
Json key_scan_entry_json(const KeyScanEntry& entry);

}  // namespace quillmere
