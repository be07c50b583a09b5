/*
 * Checks where connections and groups land when they are moved, and what goes or is disconnected
 * when they are deleted or updated. The first test runs the position arithmetic alone on made-up
 * siblings; the others go through the fixture's service and read the stored numbers back. They
 * often write order values straight into storage first, to reach states that the service would
 * take many calls to produce. Within a test the steps build on each other, so an expected number
 * depends on the moves before it.
 */
#include <gtest/gtest.h>

#include <limits>

#include "catalogue_fixture.h"
#include "repositories/connections/catalogue_ordering.h"
#include "support/expect_app_error.h"

namespace quillmere::testing {
namespace {

using ArrangementTest = CatalogueTest;

// Names the siblings s0, s1 and so on and keeps the order given. The cases list them in ascending
// order, without the item being moved.
std::vector<OrderedSibling> siblings(std::initializer_list<std::int64_t> orders) {
  std::vector<OrderedSibling> out;
  int n = 0;
  for (auto order : orders) out.push_back({"s" + std::to_string(n++), order});
  return out;
}

constexpr std::int64_t kMax64 = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin64 = std::numeric_limits<std::int64_t>::min();

TEST(OrderIndexForPosition, FollowsTheSpacedRule) {
  struct Case {
    std::vector<OrderedSibling> siblings;
    std::int64_t current;
    // An insertion place counted with the moved item still in the list. With 100 and 300 stored
    // and the item at 200, places 1 and 2 both leave it where it is, and 3 is the end. None or a
    // negative number also means the end.
    std::optional<std::int32_t> target;
    std::int64_t expected;
  };
  // An empty level starts at 100, the ends lie 100 beyond the outer neighbour, and a place between
  // two takes their midpoint: 100 and 150 give 125. For 200 and 300 with the item at 100, place 2
  // falls back to 1 once the item is taken out, which gives 250.
  const Case cases[] = {
      {{}, 0, std::nullopt, 100},
      {{}, 0, 3, 100},
      {siblings({100, 300}), 200, 1, 200},
      {siblings({100, 300}), 200, 2, 200},
      {siblings({100, 300}), 200, 3, 400},
      {siblings({100, 300}), 200, 0, 0},
      {siblings({100, 300}), 200, -1, 400},
      {siblings({100, 150}), 1000, 1, 125},
      {siblings({100, 200, 400}), 300, 3, 300},
      {siblings({200, 300}), 100, 2, 250},
      // 64-bit: neighbours near the top of the 32-bit range neither overflow nor wrap.
      {siblings({2147483600, 2147483640}), 2147483647, 1, 2147483620},
      {siblings({2147483600}), 0, std::nullopt, 2147483700},
      {siblings({-2147483600}), 0, 0, -2147483700},
      {siblings({100}), 0, std::numeric_limits<std::int32_t>::min(), 200},
      // Any stored 64-bit value: held at the range's ends, never wrapped.
      {siblings({kMax64}), 0, std::nullopt, kMax64},
      {siblings({kMin64}), 0, 0, kMin64},
      {siblings({kMax64 - 1, kMax64}), 0, 1, kMax64 - 101},
      {siblings({kMin64, kMin64 + 1}), 5, 1, kMin64 + 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(order_index_for_position(c.siblings, c.current, c.target), c.expected)
        << "target " << (c.target ? std::to_string(*c.target) : "none");
  }
  // 2147483700 is above the largest 32-bit value, 2147483647, so the level has to be spaced again.
  EXPECT_TRUE(needs_renumbering(siblings({100}), 2147483700));
  // Neighbours 9 apart are too close; a gap of 10 is still enough.
  EXPECT_TRUE(needs_renumbering(siblings({100, 109}), 500));
  EXPECT_FALSE(needs_renumbering(siblings({100, 110}), 500));
  // The new value itself has to be at least 10.
  EXPECT_TRUE(needs_renumbering(siblings({110}), 9));
  EXPECT_FALSE(needs_renumbering(siblings({110}), 10));
}

TEST_F(ArrangementTest, MovesIntoAGroupAtStartMiddleAndEnd) {
  const auto group = service_.create_group(GroupFormData{"G"});
  std::vector<std::string> ids;
  for (const char* name : {"A", "B", "C"}) {
    auto f = pg_form(name);
    f.group_id = group.id;
    ids.push_back(service_.create(f).id);
  }
  // Stored 0, 100, 200; spaced like a renumbered level first.
  for (std::size_t i = 0; i < ids.size(); ++i) set_order("connections", ids[i], 100 * (i + 1));
  const std::string moved = service_.create(pg_form("M")).id;

  // The last in the group stands at 300, so the end is 300 + 100.
  service_.move_to_group(moved, group.id, std::nullopt);  // the end
  EXPECT_EQ(order_of("connections", moved), 400);

  // Place 2 lies between 200 and 300; the item's own 400 comes after it and does not shift the
  // count.
  service_.move_to_group(moved, group.id, 2);  // between B and C
  EXPECT_EQ(order_of("connections", moved), 250);
  // Kept to show that spacing the level again does not mark the siblings as edited.
  const auto before = service_.get(ids[0])->updated_at;

  // One step before A would be 100 - 100 = 0.
  service_.move_to_group(moved, group.id, 0);  // 0 is below 10: the level is spaced again
  EXPECT_EQ(order_of("connections", moved), 100);
  EXPECT_EQ(order_of("connections", ids[0]), 200);
  EXPECT_EQ(order_of("connections", ids[1]), 300);
  EXPECT_EQ(order_of("connections", ids[2]), 400);
  EXPECT_EQ(service_.get(ids[0])->updated_at, before);

  const auto in_group = service_.list_by_group_redacted(group.id);
  ASSERT_EQ(in_group.size(), 4u);
  EXPECT_EQ(in_group.front().name, "M");
  expect_app_error([&] { service_.move_to_group(moved, std::string("nope"), 0); }, AppErrorKind::RES_005,
                   "Target group with id 'nope' does not exist");
  // An empty group id is not looked up as a group, so the missing connection is what gets
  // reported.
  expect_app_error([&] { service_.move_to_group("nope", std::string(""), 0); }, AppErrorKind::CONN_002,
                   "Connection with id 'nope' does not exist");
}

TEST_F(ArrangementTest, RootLevelSharesOneNumberingAndRenumbersNearTheTop) {
  const auto a = service_.create(pg_form("A")).id;
  const auto b = service_.create(pg_form("B")).id;
  const auto g = service_.create_group(GroupFormData{"G"}).id;
  set_order("connections", a, 100);
  set_order("connections", b, 200);
  set_order("connection_groups", g, 300);
  const auto other = service_.create_group(GroupFormData{"Other"}).id;
  auto f = pg_form("M");
  f.group_id = other;
  const auto moved = service_.create(f).id;
  // No group means the root. Other stands at 400, one step after G, so the end is 500.
  service_.move_to_group(moved, std::nullopt, std::nullopt);  // after A, B, G and Other
  EXPECT_EQ(order_of("connections", moved), 500);

  // A level whose last value is at the top of the 32-bit range is spaced again, not overflowed.
  set_order("connections", moved, std::numeric_limits<std::int32_t>::max());
  // One step past the 32-bit maximum does not fit, so the five items get 100 to 500 in their
  // present order, connections and groups mixed.
  service_.move_group(other, std::nullopt, std::nullopt);
  EXPECT_EQ(order_of("connections", a), 100);
  EXPECT_EQ(order_of("connections", b), 200);
  EXPECT_EQ(order_of("connection_groups", g), 300);
  EXPECT_EQ(order_of("connections", moved), 400);
  EXPECT_EQ(order_of("connection_groups", other), 500);
  EXPECT_NO_THROW(service_.list());

  set_order("connections", b, std::numeric_limits<std::int32_t>::max());
  // The root has three connections, A, M and B, so 400 fits a numbering over connections alone;
  // counting the two groups as well would give 600.
  EXPECT_EQ(service_.create(pg_form("Next")).order_index, 400);

  // A 64-bit value at the top, as another writer may store it: a move to the end and a new
  // connection both land last, after the level is spaced again.
  set_order("connections", b, kMax64);
  service_.move_to_group(a, std::nullopt, std::nullopt);
  // Only the order and the upper bound are checked, not the exact numbers.
  EXPECT_GT(order_of("connections", a), order_of("connections", b));
  EXPECT_LE(order_of("connections", a), std::numeric_limits<std::int32_t>::max());
  set_order("connections", a, kMax64);
  const auto last = service_.create(pg_form("Last"));
  EXPECT_GT(order_of("connections", last.id), order_of("connections", a));
}

TEST_F(ArrangementTest, GroupMoveChecks) {
  const auto root = service_.create_group(GroupFormData{"Root"}).id;
  GroupFormData child_form{"Child"};
  child_form.parent_id = root;
  const auto child = service_.create_group(child_form).id;
  expect_app_error([&] { service_.move_group("nope", std::nullopt, std::nullopt); }, AppErrorKind::RES_005,
                   "Group with id 'nope' does not exist");
  // A missing parent has a code of its own, apart from that of a missing group.
  expect_app_error([&] { service_.move_group(root, std::string("nope"), std::nullopt); },
                   AppErrorKind::RES_006, "Target parent group with id 'nope' does not exist");
  expect_app_error([&] { service_.move_group(root, root, std::nullopt); }, AppErrorKind::VALID_012,
                   "A group cannot be its own parent");
  // Such a move would close a loop that no longer hangs from the root.
  expect_app_error([&] { service_.move_group(root, child, std::nullopt); }, AppErrorKind::VALID_012,
                   "Cannot move a group under its own descendant");
  // An empty parent id moves the group to the root and is stored as no parent.
  service_.move_group(child, std::string(""), std::nullopt);
  EXPECT_FALSE(service_.get_group(child)->parent_id);
}

TEST_F(ArrangementTest, DeletingAGroupRemovesItsSubtreeEvenWhenParentLinksLoop) {
  const auto top = service_.create_group(GroupFormData{"Top"}).id;
  GroupFormData mid_form{"Mid"};
  mid_form.parent_id = top;
  const auto mid = service_.create_group(mid_form).id;
  GroupFormData low_form{"Low"};
  low_form.parent_id = mid;
  const auto low = service_.create_group(low_form).id;
  const auto keep = service_.create_group(GroupFormData{"Keep"}).id;
  auto in_low = pg_form("InLow");
  in_low.group_id = low;
  service_.create(in_low);
  auto in_keep = pg_form("InKeep");
  in_keep.group_id = keep;
  service_.create(in_keep);
  {
    // A loop written behind the catalogue's back: top's parent is low.
    auto db = storage_->lock();
    // Written in SQL because move_group refuses a descendant as parent. The block gives up the
    // storage lock before delete_group needs the storage.
    db.prepare("UPDATE connection_groups SET parent_id = ?1 WHERE id = ?2").bind(1, low).bind(2, top).run();
  }
  // From Mid the walk reaches Low, then Top through the loop, then Mid again, so it has to stop at
  // a group it has already seen. Top goes too, as it now hangs under Low.
  service_.delete_group(mid);
  const auto groups = service_.list_groups();
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].id, keep);
  const auto left = service_.list();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].name, "InKeep");
  // Deleting an unknown group is no error.
  EXPECT_NO_THROW(service_.delete_group("nope"));
}

TEST_F(ArrangementTest, GroupUpdateChecksTheGroupTableOnly) {
  const auto root = service_.create_group(GroupFormData{"Root"}).id;
  auto f = pg_form("Secret");
  f.group_id = root;
  service_.create(f);
  // Without a cipher the group's connection cannot be unsealed; the parent walk must not care.
  ConnectionService plain(storage_, nullptr, pool_, std::make_shared<PubSubManager>());
  const auto other = plain.create_group(GroupFormData{"Other"}).id;
  GroupFormData move{"Root"};
  move.parent_id = other;
  EXPECT_NO_THROW(plain.update_group(root, move));
}

TEST_F(ArrangementTest, DeletingALiveConnectionDisconnectsItFirst) {
  const auto id = service_.create(pg_form("Prod")).id;
  {
    // History that refers to the connection goes with it.
    auto db = storage_->lock();
    // The row carries the connection's id, which ties it to the deletion below.
    db.prepare(
          "INSERT INTO backup_history (id, connection_id, connection_name, database_type, operation, "
          "file_path, "
          "status) VALUES ('b1', ?1, 'Prod', 'postgresql', 'backup', '/tmp/b.sql', 'success')")
        .bind(1, id)
        .run();
  }
  make_live(id);
  service_.remove(id);
  // Exactly one disconnect: the live connection is closed once.
  EXPECT_EQ(disconnects(), 1);
  EXPECT_FALSE(pool_->stored_entry(id));  // nothing left to rebuild the deleted connection from
  EXPECT_FALSE(service_.get(id));
  // Read with the command line tool, past the service; its output ends in a newline.
  EXPECT_EQ(sqlite3_cli("SELECT COUNT(*) FROM backup_history"), "0\n");
  EXPECT_NO_THROW(service_.remove("nope"));
}

TEST_F(ArrangementTest, UpdateDisconnectsOnlyWhenTheEffectiveSettingsChange) {
  const auto c = service_.create(pg_form("Prod"));
  make_live(c.id);

  auto same = pg_form("Renamed");  // the password left out, as a form from the redacted view
  // An absent password together with has_password means that the stored one is kept, so the
  // effective settings stay equal. Name and colour are not part of them.
  same.config.auth->password.reset();
  same.config.auth->has_password = true;
  same.color = "blue";
  service_.update(c.id, same);
  EXPECT_EQ(disconnects(), 0);

  service_.toggle_favorite(c.id);
  EXPECT_EQ(disconnects(), 0);

  // Copied from the form just saved, so the tunnel is the only difference. The counter runs on
  // from 0, so 1 is this update's disconnect.
  auto tunnelled = same;
  tunnelled.config.ssh_tunnel = SSHTunnelConfig{true, "bastion", 22, "me", SshAuthMethod::Agent};
  service_.update(c.id, tunnelled);
  EXPECT_EQ(disconnects(), 1);
}

}  // namespace
}  // namespace quillmere::testing
