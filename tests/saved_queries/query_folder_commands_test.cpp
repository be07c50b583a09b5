/*
 * Checks the folder commands of the running program: creating, updating, moving and deleting
 * folders, and what a deletion does to the queries inside. Trees are built through the commands;
 * SQL is used for states they would not store, such as odd flag values or a cycle of parents. Many
 * checks pin which error wins and which unknown ids are answered with null instead of an error.
 */
#include <gtest/gtest.h>

#include "saved_queries/app_session.h"

namespace quillmere::testing {
namespace {

class QueryFolderCommands : public AppSession {
 protected:
  // `extra` is merged over the name, so it can add fields or replace the name itself.
  std::string folder(const std::string& name, const Json& extra = Json::object()) {
    Json data = {{"name", name}};
    data.update(extra);
    return ok("queries_folders_create", {{"data", data}})["id"];
  }
};

TEST_F(QueryFolderCommands, CreateKeepsAnAbsentFlagAbsentUntilRead) {
  const Json created = ok("queries_folders_create", {{"data", {{"name", "F"}, {"color", "red"}}}});
  // The create reply leaves out what was not given, while reading the folder back gives false for
  // the flag.
  EXPECT_FALSE(created.contains("expanded")) << created.dump();
  EXPECT_FALSE(created.contains("position"));
  EXPECT_EQ(created["color"], "red");
  EXPECT_EQ(ok("queries_folders_get", {{"id", created["id"]}})["expanded"], false);
  EXPECT_EQ(ok("queries_folders_get", {{"id", "ghost"}}), nullptr);
  ok("queries_folders_toggle_expanded", {{"id", created["id"]}, {"expanded", true}});
  EXPECT_EQ(ok("queries_folders_get", {{"id", created["id"]}})["expanded"], true);

  const Json blank = err("queries_folders_create", {{"data", {{"name", "  "}}}});
  EXPECT_EQ(blank["code"], "VALID_004");
  EXPECT_EQ(blank["message"], "Folder name cannot be empty");
  EXPECT_EQ(err("queries_folders_create", {{"data", {{"name", "x"}, {"parentId", "ghost"}}}})["message"],
            "Folder ghost not found");
  // A struct may also be sent as an array of its fields in order, but only at full length: two
  // values are refused, and with eight the fourth one, 3, becomes the position.
  EXPECT_EQ(err("queries_folders_create", {{"data", {"x", nullptr}}}),
            "invalid args `data` for command `queries_folders_create`: invalid length 2, expected struct "
            "QueryFolderFormData with 8 elements");
  EXPECT_EQ(ok("queries_folders_create",
               {{"data", {"arr", nullptr, nullptr, 3, true, nullptr, nullptr, nullptr}}})["position"],
            3);
}

TEST_F(QueryFolderCommands, UpdateMergesAndNeverClears) {
  const std::string id = folder("F", {{"description", "d"}, {"position", 2}});
  // Fields missing from the change keep their stored values, here the description and the
  // position.
  const Json updated =
      ok("queries_folders_update", {{"id", id}, {"data", {{"name", "G"}, {"parentId", nullptr}}}});
  EXPECT_EQ(updated["name"], "G");
  EXPECT_EQ(updated["description"], "d");
  EXPECT_EQ(updated["position"], 2);
  // The folder is unknown and the name is blank: the unknown folder is reported first.
  const Json unknown = err("queries_folders_update", {{"id", "ghost"}, {"data", {{"name", " "}}}});
  EXPECT_EQ(unknown["code"], "QUERY_008");
  EXPECT_EQ(unknown["message"], "Folder ghost not found");
  EXPECT_EQ(err("queries_folders_update", {{"id", id}, {"data", {{"name", " "}}}})["code"], "VALID_004");
}

TEST_F(QueryFolderCommands, AFolderCannotGoUnderItselfOrItsOwnSubfolders) {
  const std::string top = folder("top");
  const std::string child = folder("child", {{"parentId", top}});
  const std::string grandchild = folder("grandchild", {{"parentId", child}});
  const Json itself = err("queries_folders_move", {{"folderId", top}, {"targetParentId", top}});
  EXPECT_EQ(itself["code"], "QUERY_009");
  EXPECT_EQ(itself["message"], "Cannot move folder to itself");
  // Testing the grandchild as well as the child shows that the check follows the whole chain of
  // parents, not just one step.
  for (const std::string& below : {child, grandchild}) {
    const Json moved = err("queries_folders_move", {{"folderId", top}, {"targetParentId", below}});
    EXPECT_EQ(moved["code"], "QUERY_009");
    EXPECT_EQ(moved["message"], "Cannot move folder into its own subfolder");
    // An update that sets the parent is held to the same rule as a move.
    EXPECT_EQ(err("queries_folders_update", {{"id", top}, {"data", {{"parentId", below}}}})["code"],
              "QUERY_009");
  }
  EXPECT_EQ(err("queries_folders_update", {{"id", top}, {"data", {{"parentId", top}}}})["message"],
            "Cannot move folder to itself");
  // None of the refused changes moved the folder from the top level.
  EXPECT_FALSE(ok("queries_folders_get", {{"id", top}}).contains("parentId"));
  // Moves within the tree and back to the top stay possible.
  ok("queries_folders_move", {{"folderId", grandchild}, {"targetParentId", top}});
  // Leaving out the target parent moves the folder to the top level.
  ok("queries_folders_move", {{"folderId", grandchild}});
  EXPECT_FALSE(ok("queries_folders_get", {{"id", grandchild}}).contains("parentId"));
  // Moving an unknown folder succeeds with null, whereas updating one is an error.
  EXPECT_EQ(ok("queries_folders_move", {{"folderId", "ghost"}}), nullptr);
}

TEST_F(QueryFolderCommands, DeleteTakesTheWholeSubtreeWithItsQueries) {
  const std::string top = folder("top");
  const std::string child = folder("child", {{"parentId", top}});
  const std::string grandchild = folder("grandchild", {{"parentId", child}});
  const std::string other = folder("other");
  for (const std::string& in : {top, child, grandchild, other}) {
    ok("queries_create", {{"data", {{"name", "in"}, {"query", "q"}, {"folderId", in}}}});
  }
  // This makes five queries, one in each of four folders and one without a folder. Deleting `top`
  // takes three folders with their three queries and leaves two.
  ok("queries_create", {{"data", {{"name", "default"}, {"query", "q"}}}});
  ok("queries_folders_delete", {{"id", top}});
  std::vector<std::string> left;
  for (const Json& f : ok("queries_folders_list")) left.push_back(f["name"]);
  // Folders without a position list before the default folder (position 0).
  EXPECT_EQ(left, (std::vector<std::string>{"other", "Uncategorized"}));
  EXPECT_EQ(ok("queries_list").size(), 2u);
  EXPECT_EQ(ok("queries_folders_delete", {{"id", "ghost"}}), nullptr);

  const Json refused = err("queries_folders_delete", {{"id", "default-uncategorized"}});
  EXPECT_EQ(refused["code"], "RES_008");
  EXPECT_EQ(refused["message"], "Cannot delete the default Uncategorized folder");
}

TEST_F(QueryFolderCommands, StoredFlagsReadAsTheyAreAndConcurrentUpdatesKeepEachOthersFields) {
  const std::string id = folder("F");
  // A stored integer other than 0 or 1 still reads as true.
  sql("UPDATE query_folders SET expanded = 7 WHERE id = '" + id + "'");
  EXPECT_EQ(ok("queries_folders_get", {{"id", id}})["expanded"], true);
  // NULL reads as an absent flag, not as false.
  sql("UPDATE query_folders SET expanded = NULL WHERE id = '" + id + "'");
  EXPECT_FALSE(ok("queries_folders_get", {{"id", id}}).contains("expanded"));
  // Text in the flag column of one folder fails the whole list, so a readable value is put back
  // before the test goes on.
  sql("UPDATE query_folders SET expanded = 'yes' WHERE id = '" + id + "'");
  EXPECT_EQ(err("queries_folders_list")["code"], "SYS_004");
  sql("UPDATE query_folders SET expanded = 0 WHERE id = '" + id + "'");

  for (int round = 0; round < 10; ++round) {
    const std::string tag = std::to_string(round);
    // Each change touches a different field. An update that read the row and later wrote all of it
    // back could undo a neighbour's change, and new values in each round keep an old one from
    // passing for a new one.
    const std::vector<Json> changes = {
        {{"name", "n" + tag}}, {{"color", "c" + tag}}, {{"icon", "i" + tag}}, {{"position", round}}};
    std::vector<int> sent;
    for (const Json& change : changes) {
      sent.push_back(session_.send("queries_folders_update", {{"id", id}, {"data", change}}));
    }
    // Replies are collected only after all four requests are out, so the updates can overlap.
    for (int request : sent) ASSERT_TRUE(session_.reply(request).contains("ok"));
    const Json stored = ok("queries_folders_get", {{"id", id}});
    EXPECT_EQ(stored["name"], "n" + tag);
    EXPECT_EQ(stored["color"], "c" + tag);
    EXPECT_EQ(stored["icon"], "i" + tag);
    EXPECT_EQ(stored["position"], round);
  }
}

// A cycle stored by an older program still deletes: the walk visits each folder once.
TEST_F(QueryFolderCommands, DeletingAStoredCycleEnds) {
  const std::string a = folder("a");
  const std::string b = folder("b", {{"parentId", a}});
  // Written by SQL because the move and update commands refuse a parent below the folder itself.
  // The result is a under b and b under a.
  sql("UPDATE query_folders SET parent_id = '" + b + "' WHERE id = '" + a + "'");
  ok("queries_create", {{"data", {{"name", "in b"}, {"query", "q"}, {"folderId", b}}}});
  EXPECT_EQ(ok("queries_folders_delete", {{"id", a}}), nullptr);
  // Both folders of the cycle are gone; the one left is the default folder.
  EXPECT_EQ(ok("queries_folders_list").size(), 1u);
  // No folder has the id "x", so the check for a move onto itself comes before the lookup.
  EXPECT_EQ(err("queries_folders_move", {{"folderId", "x"}, {"targetParentId", "x"}})["code"], "QUERY_009");
}

}  // namespace
}  // namespace quillmere::testing
