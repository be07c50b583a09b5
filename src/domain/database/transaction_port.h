#pragma once

namespace quillmere {

// The provider's one explicit transaction. The contract of ConnectionPort applies.
class TransactionPort {
 public:
  virtual ~TransactionPort() = default;

  // Throws when a transaction is already open or the server refuses.
  virtual void begin_transaction() = 0;
  virtual void commit_transaction() = 0;
  virtual void rollback_transaction() = 0;
  // True while a transaction begun on this provider is open. Never throws.
  virtual bool is_in_transaction() = 0;
};

}  // namespace quillmere
