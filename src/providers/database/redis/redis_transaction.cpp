// Client-side transactions: writes queue while one is open and go to the server as one MULTI/EXEC
// block at commit. Nothing is sent before the commit, so a rollback only forgets the queue.

#include "providers/database/redis/redis_console.h"
#include "providers/database/redis/redis_errors.h"
#include "providers/database/redis/redis_provider.h"
#include "providers/database/redis/redis_value_text.h"
#include "providers/database/redis/resp/redis_connection.h"
#include "support/error/transaction_errors.h"

namespace quillmere {
namespace {

AppError transaction_failed(const std::string& text) {
  return AppError(AppErrorKind::TX_003, "Failed to execute transaction: " + text);
}

}  // namespace

void RedisProvider::begin_transaction() {
  {
    std::lock_guard lock(transaction_flag_mutex_);
    if (in_transaction_) throw AppError(AppErrorKind::TX_002, "Transaction already in progress");
    in_transaction_ = true;
  }
  std::lock_guard lock(transaction_queue_mutex_);
  transaction_queue_.clear();
}

void RedisProvider::commit_transaction() {
  {
    std::lock_guard lock(transaction_flag_mutex_);
    if (!in_transaction_) throw no_transaction_in_progress_error(AppErrorKind::TX_003);
  }
  std::vector<RespCommand> queued;
  {
    std::lock_guard lock(transaction_queue_mutex_);
    queued = transaction_queue_;
  }
  std::vector<RespCommand> block{{"MULTI"}};
  for (RespCommand& words : queued) {
    refuse_stream_commands(words);
    if (!words.empty()) block.push_back(std::move(words));
  }
  if (block.size() > 1) {
    block.push_back({"EXEC"});
    Lease held = lease_in_current();
    std::vector<RespValue> replies;
    try {
      replies = held.connection().pipeline(block);
    } catch (const RedisClientError& error) {
      throw transaction_failed(error.what());
    }
    // Refused while queueing (EXECABORT) or aborted (nil): nothing ran, the transaction stays
    // open for another commit or a rollback.
    const RespValue& exec = replies.back();
    if (exec.is_error()) throw transaction_failed(exec.text);
    if (exec.type == RespType::Nil) throw transaction_failed("the transaction was aborted");
    if (!exec.is_list()) throw transaction_failed("unexpected EXEC reply " + redis_value_to_text(exec));
    // Ran, but some commands failed: the others are applied, so a second commit would apply them
    // twice. The transaction ends and the error names the failures.
    std::string failures;
    std::size_t failed = 0;
    for (std::size_t i = 0; i < exec.elements.size(); ++i) {
      if (!exec.elements[i].is_error()) continue;
      ++failed;
      failures +=
          "; command " + std::to_string(i + 1) + " (" + block[i + 1].front() + "): " + exec.elements[i].text;
    }
    if (failed > 0) {
      {
        std::lock_guard lock(transaction_flag_mutex_);
        in_transaction_ = false;
      }
      {
        std::lock_guard lock(transaction_queue_mutex_);
        transaction_queue_.clear();
      }
      throw transaction_failed(std::to_string(failed) + " of " + std::to_string(exec.elements.size()) +
                               " commands failed, the others were applied and the transaction has ended" +
                               failures);
    }
  }
  {
    std::lock_guard lock(transaction_flag_mutex_);
    in_transaction_ = false;
  }
  std::lock_guard lock(transaction_queue_mutex_);
  transaction_queue_.clear();
}

void RedisProvider::rollback_transaction() {
  {
    std::lock_guard lock(transaction_flag_mutex_);
    if (!in_transaction_) throw no_transaction_in_progress_error(AppErrorKind::TX_004);
  }
  {
    std::lock_guard lock(transaction_queue_mutex_);
    transaction_queue_.clear();
  }
  std::lock_guard lock(transaction_flag_mutex_);
  in_transaction_ = false;
}

bool RedisProvider::is_in_transaction() {
  std::lock_guard lock(transaction_flag_mutex_);
  return in_transaction_;
}

}  // namespace quillmere
