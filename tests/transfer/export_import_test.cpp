/*
 * Checks that connections, groups and tags survive an encrypted export and import, and what an
 * import does when names clash or input is bad. A test gets its envelope either by exporting what
 * a catalogue holds or by sealing hand-written JSON, which lets it feed the import shapes that an
 * export would not give. The import writes through the same services that the assertions then
 * read, so the returned counts and warnings can be compared with the stored rows. Where another
 * installation is needed, a second catalogue with its own database plays the source. The last test
 * goes through the command set instead and pins the JSON that callers see.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "providers/database/runtime/pubsub_manager.h"
#include "services/transfer/connection_export.h"
#include "services/transfer/connection_import.h"
#include "services/transfer/export_envelope.h"
#include "support/expect_app_error.h"
#include "transfer_fixture.h"

namespace quillmere::testing {
namespace {

// A second installation: its own database file and credential key, sharing only the fake pool.
struct OtherCatalogue {
  // Members are initialised in declaration order, whatever order this list has: the directory must
  // exist before the database is opened in it, and the storage before the two services that share
  // it.
  explicit OtherCatalogue(std::shared_ptr<ConnectionPool> pool)
      : storage(Storage::open(dir.path() / "quillmere.db")),
        connections(storage, std::make_shared<AesGcmCredentialCipher>(Key32{9, 9, 9}), std::move(pool),
                    std::make_shared<PubSubManager>()),
        tags(storage) {}

  // Declared first, so it is also destroyed last, after the members that use the database file
  // inside it.
  TempDir dir;
  std::shared_ptr<Storage> storage;
  ConnectionService connections;
  TagService tags;
};

class ExportImportTest : public TransferTest {
 protected:
  // The payload is sealed as raw text with no check of its content, so a test can wrap elements
  // such as a bare 42. The default password is the one that import() and opened() use.
  static std::string sealed(const std::string& payload, const std::string& password = "pw") {
    return write_export_envelope(seal_export_payload(as_bytes(payload), password));
  }

  // Exports from the fixture's own catalogue under the fixed password "pw", which opened() and
  // import() expect.
  std::string export_scope(const ExportScope& scope) {
    return export_encrypted(service_, tags_, "pw", scope);
  }
  static ImportPayload opened(const std::string& envelope) { return open_export_envelope(envelope, "pw"); }

  // Writes into the same catalogue that export_scope() reads, so importing a fresh export meets
  // its own names as conflicts. A test that needs another password calls import_encrypted
  // directly.
  ImportResult import(const std::string& envelope, ConflictStrategy strategy) {
    return import_encrypted(service_, tags_, envelope, "pw", strategy);
  }

  // Leaves the order field of the form unset; a test that depends on a certain position changes it
  // afterwards with set_order.
  ConnectionGroup group(const std::string& name, const std::optional<std::string>& parent = std::nullopt) {
    GroupFormData form;
    form.name = name;
    form.parent_id = parent;
    return service_.create_group(form);
  }
  // Tag ids are passed on unchecked, which lets a test store an id that no tag has.
  Connection connection(const std::string& name, const std::optional<std::string>& group_id = std::nullopt,
                        const std::optional<std::vector<std::string>>& tags = std::nullopt) {
    ConnectionFormData form = pg_form(name);
    form.group_id = group_id;
    form.tags = tags;
    return service_.create(form);
  }
  // The result points into the given vector, so the caller must keep that vector alive and
  // unchanged while using it. A missing name gives nullptr.
  const Connection* stored_named(const std::vector<Connection>& all, const std::string& name) {
    const auto it = std::find_if(all.begin(), all.end(), [&](const Connection& c) { return c.name == name; });
    return it == all.end() ? nullptr : &*it;
  }
  static std::vector<std::string> group_names(const ImportPayload& payload) {
    std::vector<std::string> out;
    for (const auto& g : payload.groups) out.push_back(g.name);
    return out;
  }

  // Works on the same storage as service_, so tags written by an import are visible here at once.
  // The storage belongs to the base class and therefore exists before this member is built.
  TagService tags_{storage_};
};

TEST_F(ExportImportTest, GroupScopeCarriesTheSubtreeAndConnectionScopeTheAncestors) {
  // The tree is A with children B and D, and C below B. One connection sits in C, one in A and one
  // outside any group, so each scope has something to leave out.
  const auto a = group("A");
  const auto b = group("B", a.id);
  const auto c = group("C", b.id);
  group("D", a.id);
  const auto in_c = connection("In C", c.id);
  connection("In A", a.id);
  connection("Loose");

  // Starting at B, the export goes down to C. A lies above and D beside it, so neither is carried,
  // and "In A" stays behind with its group.
  const ImportPayload by_group = opened(export_scope({ExportScope::Kind::Group, b.id}));
  EXPECT_EQ(group_names(by_group), (std::vector<std::string>{"B", "C"}));
  // The parent id still names A although A is not in the payload, so a reader has to cope with a
  // parent it cannot find.
  EXPECT_EQ(by_group.groups[0].parent_id, a.id);
  ASSERT_EQ(by_group.connections.size(), 1u);
  EXPECT_EQ(by_group.connections[0]["name"], "In C");

  // Put C first in the list order: the ancestors come in list order, not in chain order.
  set_order("connection_groups", c.id, -5);
  const ImportPayload by_connection = opened(export_scope({ExportScope::Kind::Connection, in_c.id}));
  // The chain upwards from the connection is C, B, A, yet the groups come as C, A, B because C now
  // has order -5. D is no ancestor and is left out.
  EXPECT_EQ(group_names(by_connection), (std::vector<std::string>{"C", "A", "B"}));
  ASSERT_EQ(by_connection.connections.size(), 1u);

  // This scope needs no id. It adds what the two narrower ones dropped: group D and the
  // connections "In A" and "Loose".
  const ImportPayload all = opened(export_scope({ExportScope::Kind::All, ""}));
  EXPECT_EQ(all.groups.size(), 4u);
  EXPECT_EQ(all.connections.size(), 3u);
}

TEST_F(ExportImportTest, UnknownIdsGiveEmptyLists) {
  // The stored connection uses a tag, so the empty tag list below shows that tags follow the
  // exported connections and are not simply all copied.
  connection("Loose", std::nullopt, std::vector<std::string>{"tag-local"});
  // An id that matches nothing is no error: the export still produces an envelope that opens, with
  // three empty lists.
  for (const ExportScope& scope :
       {ExportScope{ExportScope::Kind::Group, "nope"}, ExportScope{ExportScope::Kind::Connection, "nope"}}) {
    const ImportPayload payload = opened(export_scope(scope));
    EXPECT_TRUE(payload.tags.empty());
    EXPECT_TRUE(payload.groups.empty());
    EXPECT_TRUE(payload.connections.empty());
  }
}

TEST_F(ExportImportTest, OnlyUsedTagsTravelOrderedByLabelAndStaleIdsStay) {
  // No tag has the id "tag-gone", and creating the connection accepts it all the same.
  connection("One", std::nullopt, std::vector<std::string>{"tag-test", "tag-gone"});
  connection("Two", std::nullopt, std::vector<std::string>{"tag-development"});
  const ImportPayload payload = opened(export_scope({ExportScope::Kind::All, ""}));
  // Three different ids are in use, but one has no tag behind it, so two tags travel. The seeded
  // tags that no connection uses stay out.
  ASSERT_EQ(payload.tags.size(), 2u);
  // The tag used first was "tag-test"; sorting by label puts Development ahead of it.
  EXPECT_EQ(payload.tags[0].label, "Development");
  EXPECT_EQ(payload.tags[1].label, "Test");
  // The connection keeps its list exactly as stored, including the id without a tag, so an
  // importer must expect ids that the payload does not define.
  EXPECT_EQ(payload.connections[0]["tags"], Json::parse(R"(["tag-test","tag-gone"])"));
}

TEST_F(ExportImportTest, SecretsTravelInTheClearOnlyInsideTheSealedPayload) {
  // Two secrets are set, the database password from pg_form and the tunnel password, because both
  // lie at different depths of the config and each must be opened for the export.
  ConnectionFormData form =
      pg_form("Secretive", R"(,"sshTunnel":{"enabled":true,"host":"jump","port":22,)"
                           R"("username":"u","authMethod":"password","password":"tunnel-pw"})");
  form.color = "#fff";
  form.favorite = true;
  service_.create(form);
  const std::string first = export_scope({ExportScope::Kind::All, ""});
  const std::string second = export_scope({ExportScope::Kind::All, ""});
  // Nothing changed between the two exports, so the difference comes from the sealing itself:
  // equal content must not give equal envelopes.
  EXPECT_NE(first, second);
  // "enc:v2:" is the prefix of a secret as stored in the database. Looking for it too shows that
  // neither the plain text nor the stored form is readable in the envelope.
  for (const char* secret : {"s3cret", "tunnel-pw", "enc:v2:"})
    EXPECT_EQ(first.find(secret), std::string::npos);
  const Json element = opened(first).connections.at(0);
  // Comparing the dumped text also pins the order of the keys and the absence of others: the
  // connection's id is not exported, and the unset group, tags and notes leave no key instead of a
  // null.
  EXPECT_EQ(
      element.dump(),
      R"({"name":"Secretive","type":"postgresql","config":{"type":"postgresql","host":"db.local","port":5432,)"
      R"("database":"app","auth":{"type":"password","username":"app","password":"s3cret"},"sshTunnel":)"
      R"({"enabled":true,"host":"jump","port":22,"username":"u","authMethod":"password","password":"tunnel-pw"}},)"
      R"("color":"#fff","favorite":true})");
}

TEST_F(ExportImportTest, ASecretThatCannotBeOpenedStopsTheExport) {
  connection("Fine");
  // Changes the row behind the service's back. The prefix makes the value count as encrypted, but
  // the rest cannot be opened, so the export reaches the failure while decrypting.
  sqlite3_cli("UPDATE connections SET config = json_set(config, '$.auth.password', 'enc:v2:AAAA')");
  try {
    export_scope({ExportScope::Kind::All, ""});
    // Reached when the export does not throw. Without it, an export that quietly left out or
    // passed on the broken secret would let the test pass.
    ADD_FAILURE() << "exported";
  } catch (const AppError& e) {
    // Either code is accepted, because what matters is that the export stops with an encryption
    // error, not which stage of opening notices it.
    EXPECT_TRUE(e.code() == "ENC_002" || e.code() == "ENC_005") << e.code() << " " << e.message();
  }
}

TEST_F(ExportImportTest, WithoutACredentialKeyThePlaintextGuardDecides) {
  // The null cipher stands for a missing credential key. The service shares the fixture's storage,
  // so only the key handling differs from service_.
  ConnectionService keyless(storage_, nullptr, pool_, std::make_shared<PubSubManager>());
  ::setenv("QUILLMERE_ALLOW_PLAINTEXT_CREDENTIALS", "1", 1);
  // The variable must be set before this call, since without a key creating a connection with a
  // password is subject to the same guard.
  keyless.create(pg_form("Plain"));
  EXPECT_EQ(opened(export_encrypted(keyless, tags_, "pw", {ExportScope::Kind::All, ""}))
                .connections.at(0)["config"]["auth"]["password"],
            "s3cret");
  ::unsetenv("QUILLMERE_ALLOW_PLAINTEXT_CREDENTIALS");
  // The same service object exported the same row a moment ago. The refusal after unsetting the
  // variable shows that the guard is consulted at the time of the call and not fixed when the
  // service is built.
  expect_app_error(
      [&] {
        export_encrypted(keyless, tags_, "pw", {ExportScope::Kind::All, ""});
      },
      AppErrorKind::ENC_003, "credential encryption unavailable; refusing to persist secrets in plaintext");
}

TEST_F(ExportImportTest, ImportIntoAnotherInstallationAndAgainWithSkip) {
  OtherCatalogue source(pool_);
  // A gets order 3 and its child B order 1, so a list sorted by order shows the child before its
  // parent. That makes a lost order or a lost parent visible after the import.
  GroupFormData a{"A", "top", std::nullopt, "#111", "folder", 3};
  const auto ga = source.connections.create_group(a);
  const auto gb = source.connections.create_group({"B", std::nullopt, ga.id, std::nullopt, std::nullopt, 1});
  // This tag has no counterpart in the target, while "tag-production" below is seeded in both
  // catalogues, so the import has one tag to create and one to match.
  const auto custom = source.tags.create({"Customer", "#abc"});
  ConnectionFormData form = pg_form("Prod");
  form.group_id = gb.id;
  form.tags = std::vector<std::string>{custom.id, "tag-production"};
  source.connections.create(form);
  source.connections.create(pg_form("Loose"));
  const std::string envelope =
      export_encrypted(source.connections, source.tags, "pw", {ExportScope::Kind::All, ""});

  const ImportResult first = import(envelope, ConflictStrategy::Skip);
  EXPECT_EQ(first.connections_imported, 2u);
  EXPECT_EQ(first.groups_created, 2u);
  EXPECT_EQ(first.tags_imported, 1u);  // Production matches the seeded tag by label
  EXPECT_TRUE(first.warnings.empty());

  const auto groups = service_.list_groups();
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].name, "B");  // order 1 before order 3
  // The parent must be the id that A has in this catalogue, so the import has to translate the ids
  // of the payload and cannot copy them.
  EXPECT_EQ(groups[0].parent_id, groups[1].id);
  EXPECT_EQ(groups[1].description, "top");
  EXPECT_EQ(groups[1].order, 3);
  // This listing returns the passwords opened, which the comparison with "s3cret" below relies on.
  const auto stored = service_.list_for_secret_use();
  const Connection* prod = stored_named(stored, "Prod");
  ASSERT_TRUE(prod);
  EXPECT_EQ(prod->group_id, groups[0].id);
  ASSERT_TRUE(prod->tags);
  ASSERT_EQ(prod->tags->size(), 2u);
  // The id the new tag received here is not known to the test, so it is looked up and compared by
  // label. The order of the two tags is kept.
  EXPECT_EQ(tags_.get((*prod->tags)[0])->label, "Customer");
  EXPECT_EQ((*prod->tags)[1], "tag-production");
  EXPECT_EQ(prod->config.auth->password, "s3cret");
  EXPECT_FALSE(prod->read_only);
  // The query has no condition and prints one line for each of the two connections. The prefix
  // check sees the start of the first line; the search for the plain password covers both.
  const std::string sealed_column =
      sqlite3_cli("SELECT json_extract(config, '$.auth.password') FROM connections");
  EXPECT_EQ(sealed_column.rfind("enc:v2:", 0), 0u) << sealed_column;
  EXPECT_EQ(sealed_column.find("s3cret"), std::string::npos);

  // The second run finds everything in place: connections match by name and are skipped, groups
  // and tags are matched without being counted. Skipping for this reason gives no warning, unlike
  // skipping an invalid element.
  const ImportResult second = import(envelope, ConflictStrategy::Skip);
  EXPECT_EQ(second.connections_imported, 0u);
  EXPECT_EQ(second.connections_skipped, 2u);
  EXPECT_EQ(second.groups_created, 0u);
  EXPECT_EQ(second.tags_imported, 0u);
  EXPECT_TRUE(second.warnings.empty());
  EXPECT_EQ(service_.list().size(), 2u);
  EXPECT_EQ(service_.list_groups().size(), 2u);
}

TEST_F(ExportImportTest, KeepBothNumbersTheNames) {
  connection("Prod");
  const std::string envelope = export_scope({ExportScope::Kind::All, ""});
  EXPECT_EQ(import(envelope, ConflictStrategy::KeepBoth).connections_imported, 1u);
  // The payload still says "Prod". With "Prod" and "Prod (1)" both taken by now, the number moves
  // on to 2.
  EXPECT_EQ(import(envelope, ConflictStrategy::KeepBoth).connections_imported, 1u);
  std::vector<std::string> names;
  for (const auto& c : service_.list()) names.push_back(c.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Prod", "Prod (1)", "Prod (2)"}));
}

// Imports of one file started at once, as a double click sends them: each numbers its copy with
// a name the others did not take meanwhile.
TEST_F(ExportImportTest, ImportsAtOnceEachKeepTheirCopy) {
  connection("Prod");
  const std::string envelope = export_scope({ExportScope::Kind::All, ""});
  constexpr std::size_t kImports = 6;
  // Sized before the threads start, so each one writes to its own element and the vector never
  // reallocates under them.
  std::vector<ImportResult> results(kImports);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < kImports; ++i) {
    // The index is captured by value because the loop goes on changing it; the rest is captured by
    // reference and outlives the threads, which are joined below.
    threads.emplace_back([&, i] { results[i] = import(envelope, ConflictStrategy::KeepBoth); });
  }
  for (auto& thread : threads) thread.join();
  for (const ImportResult& result : results) {
    EXPECT_EQ(result.connections_imported, 1u);
    // The streamed part is evaluated only when the check fails, which means there is a first
    // warning to show.
    EXPECT_TRUE(result.warnings.empty()) << result.warnings.front();
  }
  // Six copies and the original make seven, so no import overwrote or lost the copy of another.
  EXPECT_EQ(service_.list().size(), kImports + 1);
}

TEST_F(ExportImportTest, TagsMatchByUnicodeLowerCasedLabel) {
  // The stored labels are lower case and the payload's are upper case. "ÉMILE" matches only if the
  // accented letter is lowered too, which an ASCII conversion would not do.
  const auto prod = tags_.create({"prod", "#f00"});
  const auto accented = tags_.create({"émile", "#0f0"});
  const std::string envelope = sealed(
      R"({"tags":[{"id":"x1","label":"PROD","color":"#000"},{"id":"x2","label":"ÉMILE","color":"#000"},)"
      R"({"id":"x3","label":"New","color":"#00f"},{"id":"x4","label":"new","color":"#00f"}],)"
      R"("connections":[{"name":"C","type":"postgresql","config":{"type":"postgresql","host":"h"},)"
      R"("tags":["x1","x2","x4","unknown"]}]})");
  const ImportResult result = import(envelope, ConflictStrategy::Skip);
  // "PROD" and "ÉMILE" match stored tags. "New" matches nothing and is created, and "new" then
  // matches that fresh tag, so a single tag is counted.
  EXPECT_EQ(result.tags_imported, 1u);
  const auto stored = service_.list();
  ASSERT_EQ(stored.size(), 1u);
  ASSERT_TRUE(stored[0].tags);
  // Of the four listed ids, x1 and x2 lead to the stored tags and x4 to the tag created for x3,
  // while "unknown" has no entry in the payload and is dropped.
  ASSERT_EQ(stored[0].tags->size(), 3u);
  EXPECT_EQ((*stored[0].tags)[0], prod.id);
  EXPECT_EQ((*stored[0].tags)[1], accented.id);
  EXPECT_EQ(tags_.get((*stored[0].tags)[2])->label, "New");
}

TEST_F(ExportImportTest, UnusableElementsAndFailedCreatesBecomeWarnings) {
  // The elements fail at two stages. The first five cannot be read as a connection, the text "yes"
  // for a flag included; the one with an empty name is readable but refused on creation. The last
  // is valid, a null favorite counting as not given.
  const std::string envelope = sealed(
      R"({"groups":[{"id":"g","name":"","order":0}],"connections":[42,{"type":"postgresql","config":{}},)"
      R"({"name":"NoConfig","type":"postgresql"},{"name":"BadType","type":"nosql","config":{}},)"
      R"({"name":"BadFavorite","type":"postgresql","config":{},"favorite":"yes"},)"
      R"({"name":"","type":"postgresql","config":{"type":"postgresql","host":"h"}},)"
      R"({"name":"Good","type":"postgresql","config":{"type":"postgresql","host":"h"},"groupId":"g","favorite":null}]})");
  const ImportResult result = import(envelope, ConflictStrategy::Skip);
  EXPECT_EQ(result.connections_imported, 1u);
  // Five unreadable elements and one failed creation, all counted as skipped.
  EXPECT_EQ(result.connections_skipped, 6u);
  EXPECT_EQ(result.groups_created, 0u);
  const std::string invalid = "Skipped invalid connection (missing required fields)";
  // The order of the warnings follows the order of work: groups first, then the elements that
  // could not be read, then the creations that failed.
  EXPECT_EQ(result.warnings,
            (std::vector<std::string>{"Failed to create group \"\": Group name cannot be empty", invalid,
                                      invalid, invalid, invalid, invalid,
                                      "Failed to import \"\": Connection name cannot be empty"}));
  const auto stored = service_.list();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_FALSE(stored[0].group_id);  // its group failed to be created
}

// The new connections are written together: each level's come after its stored ones in payload
// order, and a row the database refuses is a warning while the others are kept.
TEST_F(ExportImportTest, NewConnectionsFollowTheirLevelInOrderAndARefusedRowIsAWarning) {
  const auto g = group("G");
  connection("Stored root");
  connection("Stored in G", g.id);
  // The refusal comes from the database and not from a check in the service, so it strikes while
  // the rows are being written. It names one row and leaves the rest of the batch to go through.
  storage_->lock().execute_batch(
      "CREATE TRIGGER refuse BEFORE INSERT ON connections WHEN NEW.name = 'Refused' "
      "BEGIN SELECT RAISE(ABORT, 'refused by the test'); END");
  // Shared tail of each element. Kept apart so that the names and groups, which the test is about,
  // stand out in the payload.
  const std::string c = R"("type":"postgresql","config":{"type":"postgresql","host":"h"})";
  const std::string envelope =
      sealed(R"({"groups":[{"id":"x","name":"G","order":0}],"connections":[)"
             R"({"name":"R1",)" +
             c + R"(},{"name":"G1","groupId":"x",)" + c + R"(},{"name":"Refused",)" + c +
             R"(},{"name":"R2",)" + c + R"(},{"name":"G2","groupId":"x",)" + c + "}]}");
  const ImportResult result = import(envelope, ConflictStrategy::Skip);
  EXPECT_EQ(result.connections_imported, 4u);
  EXPECT_EQ(result.connections_skipped, 1u);
  EXPECT_EQ(result.warnings, (std::vector<std::string>{"Failed to import \"Refused\": refused by the test"}));
  // Filters by group but keeps the order of the listing, so the comparisons below check the
  // sequence as well as the numbers.
  const auto orders = [&](const std::optional<std::string>& group_id) {
    std::vector<std::pair<std::string, std::int32_t>> out;
    for (const auto& stored : service_.list())
      if (stored.group_id == group_id) out.emplace_back(stored.name, stored.order_index);
    return out;
  };
  using Orders = std::vector<std::pair<std::string, std::int32_t>>;
  // R1 and R2 follow the stored 0 in steps of 100. "Refused" stood between them, but R2 still gets
  // 200, so a refused row leaves no gap.
  EXPECT_EQ(orders(std::nullopt), (Orders{{"Stored root", 0}, {"R1", 100}, {"R2", 200}}));
  // The numbers start over for each group: G1 is 100 although R1 has that value at the root.
  // Payload group x was matched to the stored G by name.
  EXPECT_EQ(orders(g.id), (Orders{{"Stored in G", 0}, {"G1", 100}, {"G2", 200}}));
}

TEST_F(ExportImportTest, GroupsArriveParentsFirstAndMatchByNameAndParent) {
  const auto stored_a = group("A");
  group("B");  // a root B: not the B under A
  // Both the sequence and the order fields put children before parents, so the import has to sort
  // them itself: the parent's new id must be known before a child can be created or matched.
  const std::string envelope = sealed(
      R"({"groups":[{"id":"c","name":"C","parentId":"b","order":3},{"id":"b","name":"B","parentId":"a","order":2},)"
      R"({"id":"a","name":"A","order":1}],"connections":[]})");
  const ImportResult result = import(envelope, ConflictStrategy::Skip);
  EXPECT_EQ(result.groups_created, 2u);  // A matched the stored root A
  const auto groups = service_.list_groups();
  // The two stored groups and the two created ones. Had the root B been taken for the B under A,
  // there would be one less.
  ASSERT_EQ(groups.size(), 4u);
  const auto named = [&](const std::string& name, const std::optional<std::string>& parent) {
    return std::find_if(groups.begin(), groups.end(),
                        [&](const ConnectionGroup& g) { return g.name == name && g.parent_id == parent; });
  };
  // Searches by name and parent together, since two groups are now called B. The check that it was
  // found must come before its id is used.
  const auto b = named("B", stored_a.id);
  ASSERT_NE(b, groups.end());
  EXPECT_NE(named("C", b->id), groups.end());
}

TEST_F(ExportImportTest, OverwriteUpdatesInPlaceAndKeepsReadOnly) {
  ConnectionFormData guarded = pg_form("X");
  guarded.read_only = true;
  const Connection stored = service_.create(guarded);
  // X comes without any read-only field, and Y appears twice in the same payload without being
  // stored beforehand.
  const std::string envelope = sealed(
      R"({"connections":[{"name":"X","type":"postgresql","config":{"type":"postgresql","host":"new.host",)"
      R"("auth":{"type":"password","username":"app","password":"new-pw"}},"color":"#0f0","notes":"n","favorite":true},)"
      R"({"name":"Y","type":"postgresql","config":{"type":"postgresql","host":"h"}},)"
      R"({"name":"Y","type":"postgresql","config":{"type":"postgresql","host":"h2"}}]})");
  const ImportResult result = import(envelope, ConflictStrategy::Overwrite);
  EXPECT_EQ(result.connections_overwritten, 1u);
  // No stored Y, so the second Y is created too, which the catalogue's unique names refuse.
  EXPECT_EQ(result.connections_imported, 1u);
  EXPECT_EQ(result.connections_skipped, 1u);
  EXPECT_EQ(result.warnings, std::vector<std::string>{"Failed to import \"Y\": A connection named \"Y\" "
                                                      "already exists: the field `name` must be unique"});
  // Reading by the id from before the import shows that the row was updated and not replaced by a
  // new one.
  const auto after = service_.get_for_secret_use(stored.id);
  ASSERT_TRUE(after);
  // The flag is neither reset by a payload that lacks it nor a reason to refuse the overwrite.
  EXPECT_TRUE(after->read_only);
  EXPECT_EQ(after->config.host, "new.host");
  EXPECT_EQ(after->config.auth->password, "new-pw");
  EXPECT_EQ(after->color, "#0f0");
  EXPECT_EQ(after->notes, "n");
  EXPECT_TRUE(after->favorite);
  EXPECT_EQ(service_.list().size(), 2u);
}

TEST_F(ExportImportTest, AWrongPasswordWritesNothing) {
  const std::string envelope = sealed(R"({"tags":[{"id":"t","label":"New","color":"c"}],"connections":[]})");
  // Called directly because the import() helper always uses "pw", the password this envelope was
  // sealed with.
  expect_app_error([&] { import_encrypted(service_, tags_, envelope, "other", ConflictStrategy::Skip); },
                   AppErrorKind::ENC_002, "wrong password or corrupted data");
  // Five is the number of seeded tags; the tag "New" from the payload would have been the sixth.
  EXPECT_EQ(tags_.list().size(), 5u);
}

TEST_F(ExportImportTest, Commands) {
  connection("Prod");
  // An empty password is well-formed input that is refused by validation, so the answer is an
  // error object with a code.
  const Json empty = failure("connections_export", {{"password", ""}, {"scope", {{"type", "all"}}}});
  EXPECT_EQ(empty["code"], "VALID_001");
  EXPECT_EQ(empty["message"], "Invalid input data");
  // These scopes cannot be read at all: no type, an unknown one, a group or connection without its
  // id, and a value that is no object. Such errors arrive as a plain string instead of an object.
  for (const char* scope :
       {R"({})", R"({"type":"some"})", R"({"type":"group"})", R"({"type":"connection"})", "42"}) {
    SCOPED_TRACE(scope);
    EXPECT_TRUE(
        failure("connections_export", {{"password", "pw"}, {"scope", Json::parse(scope)}}).is_string());
  }
  EXPECT_TRUE(failure("connections_export", {{"scope", {{"type", "all"}}}}).is_string());

  // A single space counts as a password and is not trimmed, and the unknown key in the scope is
  // ignored.
  const Json envelope =
      ok("connections_export", {{"password", " "}, {"scope", {{"type", "all"}, {"extra", 1}}}});
  ASSERT_TRUE(envelope.is_string());
  EXPECT_TRUE(
      failure("connections_import", {{"envelopeJson", envelope}, {"password", " "}, {"strategy", "merge"}})
          .is_string());
  const Json result =
      ok("connections_import", {{"envelopeJson", envelope}, {"password", " "}, {"strategy", "keep_both"}});
  EXPECT_EQ(result.dump(),
            R"({"connectionsImported":1,"connectionsSkipped":0,"connectionsOverwritten":0,"groupsCreated":0,)"
            R"("tagsImported":0,"warnings":[]})");
  // Unlike the export, the import does not reject an empty password up front: it tries it on the
  // envelope and reports the same code as for any wrong password.
  const Json wrong =
      failure("connections_import", {{"envelopeJson", envelope}, {"password", ""}, {"strategy", "skip"}});
  EXPECT_EQ(wrong["code"], "ENC_002");
  EXPECT_EQ(wrong["category"], "ENCRYPTION");
}

}  // namespace
}  // namespace quillmere::testing
