#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "domain/database/query_id.h"

// Declarations of the records the provider interface passes, so that including the interface
// does not pull in the JSON library. Include a record's own header to build or read one.

namespace quillmere {

struct TypedParam;
struct BulkRows;
struct EncodedBulkRows;
class BulkRowsEncoder;
struct QueryResult;
struct ResultColumn;
struct ColumnDescriptor;
struct ColumnInfo;
struct ExplainResult;
struct FilterCondition;
struct UpdateCellStatement;
struct TruncateOptions;
struct CancelReport;
struct MetadataQueries;
struct DriverRequirement;
struct StructureLogLabels;
struct ProviderConnectionConfig;
struct StatementClassification;
struct StatementFacts;
struct RecognisedSql;
struct TableListEntry;
struct TableInfo;
struct DatabaseInfo;
struct DatabaseSchema;
struct SchemaTable;
struct TableStructure;
struct TableProperties;

using ParamList = std::vector<TypedParam>;
// One entry per parameter: the column the parameter is bound to, when known.
using ParamDescriptors = std::vector<std::shared_ptr<const ColumnDescriptor>>;

// Receives one chunk of a streamed read: the next rows, at most the chunk size of them, with
// the result's columns. Throwing (an AppError) stops the stream; the error becomes the stream
// operation's result. The chunk is handed over: the receiver owns it.
using ChunkCallback = std::function<void(QueryResult chunk)>;

}  // namespace quillmere
