#pragma once

#include <cstdint>

#include "support/json/json.h"

namespace quillmere::testing {

// The `config` of a SQL Server connection to a scripted TDS peer on 127.0.0.1:`port`: database
// "qm", no encryption, the peer's login qm/qmpass.
Json tds_peer_connection_config(std::uint16_t port);

// The peer's rules answering the table browse: one table, dbo.t, and no routines.
Json tds_peer_table_listing_rules();

}  // namespace quillmere::testing
