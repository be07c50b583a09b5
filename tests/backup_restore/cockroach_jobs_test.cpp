/*
 * Tests the steps beneath the CockroachDB engine: connecting, starting a detached job, waiting for
 * its end, quoting names and checking collection paths. The waiting tests share one pattern:
 * job_script lists what successive SHOW JOB polls return, and the fixture's wait opens a session
 * and polls until the job ends or an error is thrown. Pauses only advance a manual clock, which
 * lets a test jump hours ahead or raise the cancel flag between two polls. Recorded pauses,
 * progress texts and the peer's log then show what the wait did.
 */
#include "providers/backup_restore/clients/cockroachdb/cockroach_jobs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <nlohmann/json.hpp>

#include "backup_restore/cockroach_timing.h"
#include "postgres/pg_wire_peer.h"
#include "providers/backup_restore/clients/cockroachdb/cockroach_collection.h"
#include "support/expect_app_error.h"

namespace quillmere {
namespace {

using std::chrono::milliseconds;
// The code under test throws with the kind its caller passes in. Some tests pass BACKUP_002
// instead, which shows that the kind is not fixed.
constexpr auto kKind = AppErrorKind::BACKUP_001;

// A peer whose SHOW JOB 7 answers the row lists of `sequence` (JSON text) poll after poll.
Json job_script(const std::string& sequence) {
  Json rules = Json::array();
  Json show = Json::parse(R"({"match": "^SHOW JOB 7$", "columns": [["status", 25], ["error", 25]]})");
  show["sequence"] = Json::parse(sequence);
  rules.push_back(show);
  rules.push_back(Json::parse(R"({"match": "^CANCEL JOB", "tag": "CANCEL JOBS 1"})"));
  Json script = Json::object();
  script["rules"] = rules;
  return script;
}

std::size_t count_lines(const std::vector<std::string>& log, const std::string& line) {
  return static_cast<std::size_t>(std::count(log.begin(), log.end(), line));
}

class CockroachJob : public ::testing::Test {
 protected:
  // Opens a new session on each call, so one peer can serve several waits. progress_ is not
  // cleared in between, and the callback dereferences current_object, so each report must carry
  // one.
  JobOutcome wait(testing::PgWirePeer& peer) {
    auto session = cockroach_connect(peer.url(), kKind);
    return cockroach_wait_for_job(
        session, 7, kKind, [&](const BackupProgress& p) { progress_.push_back(*p.current_object); }, cancel_,
        time_.timing());
  }
  testing::CockroachTiming time_;
  std::shared_ptr<std::atomic<bool>> cancel_ = std::make_shared<std::atomic<bool>>(false);
  std::vector<std::string> progress_;
};

TEST_F(CockroachJob, TerminalStatusIsTrimmedAndCaseFolded) {
  testing::PgWirePeer peer(job_script(R"([[["running", null]], [[" Succeeded ", null]]])"));
  EXPECT_EQ(wait(peer), JobOutcome::Succeeded);
  // One running poll costs one pause of 750 ms; a terminal status returns without another.
  EXPECT_EQ(time_.sleeps, (std::vector<milliseconds>{milliseconds(750)}));
  EXPECT_EQ(progress_, (std::vector<std::string>{"CockroachDB job running..."}));
}

TEST_F(CockroachJob, MissingRowsAreToleratedSevenTimes) {
  // Seven empty answers are followed by a result on the eighth poll, the last that may still find
  // the job. The peer below stays empty, so its eighth poll ends the wait with an error.
  testing::PgWirePeer comes_back(job_script(R"([[], [], [], [], [], [], [], [["succeeded", null]]])"));
  EXPECT_EQ(wait(comes_back), JobOutcome::Succeeded);

  testing::PgWirePeer gone(job_script("[[]]"));
  testing::expect_app_error([&] { wait(gone); }, kKind,
                            "CockroachDB job 7 is not reported by `SHOW JOB` after 8 polls; its outcome is "
                            "indeterminate.");
}

TEST_F(CockroachJob, CancelSendsOneCancelJobAndEndsCancelled) {
  testing::PgWirePeer peer(job_script(
      R"([[["running", null]], [["running", null]], [["running", null]], [["cancelled", null]]])"));
  // Raises the flag in the first pause. Poll 1 therefore reports "running", polls 2 and 3 report
  // "Cancelling", and poll 4 finds the job cancelled. Although two polls pass with the flag up,
  // CANCEL JOB may be sent only once.
  time_.on_sleep = [&](std::size_t) { cancel_->store(true); };
  EXPECT_EQ(wait(peer), JobOutcome::Cancelled);
  EXPECT_EQ(count_lines(peer.log(), "execute CANCEL JOB 7"), 1u);
  EXPECT_EQ(progress_,
            (std::vector<std::string>{"CockroachDB job running...", "Cancelling CockroachDB job...",
                                      "Cancelling CockroachDB job..."}));
}

TEST_F(CockroachJob, DeadlinesEndTheWaitWithoutTouchingTheJob) {
  testing::PgWirePeer peer(job_script(R"([[["running", null]]])"));
  // Adds six hours to every pause, so the operation deadline passes after very few polls.
  time_.extra = std::chrono::hours(6);
  testing::expect_app_error(
      [&] { wait(peer); }, kKind,
      "CockroachDB job 7 did not reach a terminal state within the operation deadline; it may "
      "still be running on the server - check `SHOW JOB 7`.");
  // Running out of time is no request to cancel: the job is left alone on the server.
  EXPECT_EQ(count_lines(peer.log(), "execute CANCEL JOB 7"), 0u);

  // With cancellation requested, a shorter limit applies: 300 extra seconds per pause are enough,
  // and the error text is a different one.
  cancel_->store(true);
  time_.extra = std::chrono::seconds(300);
  testing::expect_app_error(
      [&] { wait(peer); }, kKind,
      "Cancellation of CockroachDB job 7 was requested but the server did not confirm it "
      "within the cancel deadline; the job may still be running - check `SHOW JOB 7`.");
}

TEST_F(CockroachJob, FailedJobsGiveTheirErrorOrStatus) {
  testing::PgWirePeer with_error(job_script(R"([[["Failed", "disk full"]]])"));
  testing::expect_app_error([&] { wait(with_error); }, kKind, "CockroachDB job 7 failed: disk full");
  // An empty error column gives no reason, so the status itself takes its place in the message.
  testing::PgWirePeer without(job_script(R"([[["revert-failed", ""]]])"));
  testing::expect_app_error([&] { wait(without); }, kKind, "CockroachDB job 7 failed: revert-failed");
}

TEST_F(CockroachJob, ServerErrorsAreMapped) {
  // A privilege error becomes advice on what to grant, with the server's text kept in parentheses
  // in its own spelling. Other errors, like the one below, only get a general prefix.
  testing::PgWirePeer peer(Json::parse(
      R"({"rules": [{"match": "^SHOW JOB", "errors": [{"C": "42501", "M": "user Lacks PRIVILEGE"}]}]})"));
  testing::expect_app_error(
      [&] { wait(peer); }, kKind,
      "CockroachDB backup/restore requires the BACKUP/RESTORE privilege (or admin). Grant it to "
      "the connecting user and retry. (user Lacks PRIVILEGE)");
  EXPECT_EQ(map_cockroach_error("relation does not exist", kKind).message(),
            "CockroachDB statement failed: relation does not exist");
}

TEST(CockroachDetachedJob, JobIdIsReadAsANumberOrItsText) {
  // The id may arrive as text or as a number, and -42 shows that a sign is accepted. "42x" is
  // refused as a whole rather than read as 42, and a missing row gives its own error.
  testing::PgWirePeer peer(Json::parse(R"({"rules": [
      {"match": "^BACKUP.*good", "columns": [["job_id", 25]], "rows": [["-42"]]},
      {"match": "^BACKUP.*int", "columns": [["job_id", 20]], "rows": [[981]]},
      {"match": "^BACKUP.*bad", "columns": [["job_id", 25]], "rows": [["42x"]]},
      {"match": "^BACKUP.*none", "columns": [["job_id", 25]], "rows": []}]})"));
  auto session = cockroach_connect(peer.url(), kKind);
  EXPECT_EQ(cockroach_start_detached_job(session, "BACKUP good WITH DETACHED", kKind), -42);
  EXPECT_EQ(cockroach_start_detached_job(session, "BACKUP int WITH DETACHED", kKind), 981);
  testing::expect_app_error([&] { cockroach_start_detached_job(session, "BACKUP bad WITH DETACHED", kKind); },
                            kKind, "CockroachDB DETACHED job did not return a job id");
  testing::expect_app_error(
      [&] { cockroach_start_detached_job(session, "BACKUP none WITH DETACHED", kKind); }, kKind,
      "CockroachDB statement failed: the statement returned no row");
}

TEST(CockroachConnect, BadUrlsAndDeadPortsFailWithTheirTexts) {
  // Checked by hand instead of with expect_app_error, because the text after the prefix comes from
  // libpq. ADD_FAILURE catches the case where nothing is thrown.
  try {
    cockroach_connect("postgresql://h:5432/db?nonsense=1", AppErrorKind::BACKUP_002);
    ADD_FAILURE() << "no error";
  } catch (const AppError& error) {
    EXPECT_TRUE(error.is(AppErrorKind::BACKUP_002));
    EXPECT_TRUE(error.message().starts_with("Invalid CockroachDB connection string: ")) << error.message();
  }
  try {
    // Relies on nothing listening on port 1 of this machine.
    cockroach_connect("postgresql://u@127.0.0.1:1/db", kKind);
    ADD_FAILURE() << "no error";
  } catch (const AppError& error) {
    EXPECT_TRUE(error.message().starts_with("Failed to connect to CockroachDB: ")) << error.message();
  }
}

TEST(CockroachNames, IdentifiersAndStringsAreQuoted) {
  EXPECT_EQ(quote_pg_identifier("Sales-DB"), "\"Sales-DB\"");
  EXPECT_EQ(quote_pg_identifier("a\"b"), "\"a\"\"b\"");
  // Returns only the escaped inside of a literal; the surrounding quotes are left to the caller.
  EXPECT_EQ(pg_string_body("it's"), "it''s");
}

TEST(CockroachCollection, AcceptsOnlyPlainNodeLocalPaths) {
  const auto ok = parse_nodelocal_collection("  nodelocal://1/daily/2024 ", kKind);
  EXPECT_EQ(ok.uri, "nodelocal://1/daily/2024");
  EXPECT_EQ(ok.relative_path, "daily/2024");
  EXPECT_EQ(parse_nodelocal_collection("x.y-z_1", kKind).uri, "nodelocal://1/x.y-z_1");
  // A slash at the start or end leaves an empty segment, so "/abs" and "a/" fail like "a//b". The
  // bytes C2 85 are U+0085, a whitespace character outside ASCII; that literal is split because
  // the hex escape would otherwise swallow the b.
  const std::pair<const char*, const char*> refused[] = {
      {"s3://bucket/x", "only the nodelocal://1/ scheme + node is supported"},
      {"nodelocal://2/x", "only the nodelocal://1/ scheme + node is supported"},
      {"/abs", "an empty path segment (`//`) is not allowed"},
      {"a//b", "an empty path segment (`//`) is not allowed"},
      {"a/", "an empty path segment (`//`) is not allowed"},
      {"a/../b", "`.`/`..` path traversal is not allowed"},
      {"a b", "a path segment contains a whitespace or shell-unsafe character"},
      {"a;b", "a path segment contains a whitespace or shell-unsafe character"},
      {"a\xC2\x85"
       "b",
       "a path segment contains a whitespace or shell-unsafe character"},
      {"nodelocal://1/", "the collection sub-path is empty"},
  };
  for (const auto& [text, reason] : refused) {
    testing::expect_app_error([&] { parse_nodelocal_collection(text, AppErrorKind::BACKUP_002); },
                              AppErrorKind::BACKUP_002,
                              std::string("Invalid CockroachDB collection '") + text + "': " + reason +
                                  ". v1 accepts only a nodelocal://1/<relative-path> collection.");
  }
}

}  // namespace
}  // namespace quillmere
