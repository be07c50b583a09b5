#pragma once

#include "repositories/sqlite/storage.h"

namespace quillmere {

// Write transactions begin IMMEDIATE: a deferred one that reads and then writes cannot wait on the
// busy timeout when another process holds the write lock, and fails at once with "database is
// locked".
enum class TransactionMode { Immediate };

// A write transaction on a locked connection. Begin throws AppError TX_002 "Failed to begin
// transaction: {}", commit TX_003 "Failed to commit transaction: {}". A transaction that ends
// without a commit is rolled back; a failing rollback is ignored.
class Transaction {
 public:
  Transaction(const Storage::Lock& db, TransactionMode mode);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  void commit();

 private:
  const Storage::Lock& db_;
  bool done_ = false;
};

}  // namespace quillmere
