/*
 * Judges shell statements by parsing them, without running them. Both public methods go through
 * try_parse, so text that does not parse yields a cautious answer instead of an error. For parsed
 * commands, Classifier picks the read, write or DDL class from the command's type.
 */
#include "domain/database/statement_facts.h"
#include "providers/database/mongodb/command/parser.h"
#include "providers/database/mongodb/provider/mongo_command_rules.h"
#include "providers/database/mongodb/provider/mongodb_provider.h"
#include "support/error/app_error.h"
#include "support/sql/statement_classification.h"

namespace quillmere {
namespace {

namespace mc = mongo_command;

// Only AppError counts as "not a command"; other exceptions pass through to the caller.
std::optional<MongoShellCommand> try_parse(const std::string& text) {
  try {
    return parse_mongo_shell_command(text);
  } catch (const AppError&) {
    return std::nullopt;
  }
}

struct Classifier {
  StatementClassification operator()(const mc::Aggregate& c) const {
    if (aggregation_writes_output(c)) return {false, StatementKind::Write};
    return {true, StatementKind::Read};
  }
  template <typename T>
  StatementClassification operator()(const T&) const {
    // A type not listed in either branch counts as a read, so a new command that changes data must
    // be added here. RunCommand is a write whatever it carries, since its body is not looked at.
    if constexpr (std::is_same_v<T, mc::Insert> || std::is_same_v<T, mc::Update> ||
                  std::is_same_v<T, mc::Replace> || std::is_same_v<T, mc::Delete> ||
                  std::is_same_v<T, mc::FindAndModify> || std::is_same_v<T, mc::RunCommand>) {
      return {false, StatementKind::Write};
    } else if constexpr (std::is_same_v<T, mc::DropCollection> || std::is_same_v<T, mc::CreateCollection> ||
                         std::is_same_v<T, mc::DropDatabase> || std::is_same_v<T, mc::CreateIndex> ||
                         std::is_same_v<T, mc::DropIndex>) {
      return {false, StatementKind::Ddl};
    } else {
      return {true, StatementKind::Read};
    }
  }
};

}  // namespace

StatementFacts MongoDbProvider::statement_facts(const std::string& sql, const RecognisedSql&) const {
  StatementFacts facts;
  const auto command = try_parse(sql);
  if (!command) {
    // Unparsed text is reported as having its own limit, so it is not offered for paging; its
    // classification keeps the default.
    facts.paging = PagingEligibility::HasOwnLimit;
    return facts;
  }
  facts.classification = std::visit(Classifier{}, *command);
  facts.paging = paging_eligible(*command) ? PagingEligibility::Eligible : PagingEligibility::HasOwnLimit;
  return facts;
}

bool MongoDbProvider::has_row_limit(const std::string& sql) const {
  const auto command = try_parse(sql);
  if (!command) return false;
  const auto* find = std::get_if<mc::Find>(&*command);
  // A limit of 0 means no limit to MongoDB, so limit(0) answers false and limit(20) true. Other
  // commands, aggregates included, answer false.
  return find && find->limit.value_or(0) != 0;
}

}  // namespace quillmere
