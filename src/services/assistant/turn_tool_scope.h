#pragma once

#include "services/assistant/chat_records.h"
#include "services/assistant/tools/read_only_scope.h"

namespace quillmere {

class Storage;

// Where and how long a turn's tool statements run: in the request's database when it is not
// blank, else the connection's configured one (none when neither names one or the record cannot
// be read); within the setting "assistant.tool_statement_timeout_seconds" when it is a positive
// whole number (at most a day), else 30 s. A failing application database leaves the defaults.
ToolStatementScope turn_tool_scope(Storage& storage, const ChatRequest& request);

}  // namespace quillmere
