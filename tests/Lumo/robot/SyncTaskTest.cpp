/*
 * Exercises KvSyncTask trees: the order run() visits children, how a node's state gates its
 * subtree, the text log() prints, lookup and removal, slow-task warnings and getRunning(). The
 * SyncTaskTree fixture gives each test an empty root and recorder(), whose functors append their
 * name to ran, so a run is checked by comparing ran with the expected order. The fixture owns
 * those functors in myFunctors; the tree is only handed raw pointers.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "LambdaFunctor.h"
#include "LogCapture.h"
#include "Lumo/Lumo.h"

namespace {

using kvtest::LambdaFunctor;
using kvtest::LambdaRetFunctor;
using Names = std::vector<std::string>;

class SyncTaskTree : public testing::Test {
 protected:
  // A leaf functor that notes its name each time it runs.
  KvFunctor* recorder(const std::string& name) {
    // The lambda copies name and captures this, so it appends to this fixture's ran; the
    // unique_ptr keeps the functor alive for the whole test.
    myFunctors.emplace_back(new LambdaFunctor([this, name] { ran.push_back(name); }));
    return myFunctors.back().get();
  }

  Names ran;
  KvSyncTask root{"root"};

 private:
  std::vector<std::unique_ptr<LambdaFunctor>> myFunctors;
};

// run() visits children from the highest priority down: high (60), then b and a at 50 with the
// later-added b first, then the branch at 45, which runs its own child inner, then low (40).
TEST_F(SyncTaskTree, RunsHighestPriorityFirstAndEqualPrioritiesLastAddedFirst) {
  root.addNewLeaf("a", 50, recorder("a"));
  root.addNewLeaf("b", 50, recorder("b"));
  root.addNewLeaf("high", 60, recorder("high"));
  root.addNewLeaf("low", 40, recorder("low"));
  root.addNewBranch("branch", 45);
  root.find("branch")->addNewLeaf("inner", 1, recorder("inner"));

  root.run();
  EXPECT_EQ(ran, (Names{"high", "b", "a", "inner", "low"}));
}

TEST_F(SyncTaskTree, SkipsASubtreeWhoseStateIsFinishedOrSuspended) {
  struct Case {
    int state;
    bool runs;
  };
  // INIT, RESUME, ACTIVE and a user state let the branch run; SUSPEND, SUCCESS and FAILURE skip
  // the branch and its leaf, while the sibling runs in every case.
  const Case cases[] = {{KvTaskState::INIT, true},          {KvTaskState::RESUME, true},
                        {KvTaskState::ACTIVE, true},        {KvTaskState::SUSPEND, false},
                        {KvTaskState::SUCCESS, false},      {KvTaskState::FAILURE, false},
                        {KvTaskState::USER_START + 1, true}};
  // A value that the next check expects addNewBranch to overwrite with INIT through the pointer.
  KvTaskState::State branchState = static_cast<KvTaskState::State>(99);
  root.addNewBranch("branch", 10, &branchState);
  EXPECT_EQ(branchState, KvTaskState::INIT) << "adding writes INIT through the pointer";
  root.find("branch")->addNewLeaf("leaf", 1, recorder("leaf"));
  root.addNewLeaf("sibling", 5, recorder("sibling"));

  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    ran.clear();
    // Writing the owner's variable changes the node's state with no call on the tree, because the
    // node reads it through the stored pointer.
    branchState = static_cast<KvTaskState::State>(c.state);
    root.run();
    EXPECT_EQ(ran, c.runs ? (Names{"leaf", "sibling"}) : (Names{"sibling"}));
    EXPECT_EQ(root.find("branch")->getState(), c.state) << "the tree reads the owner's variable";
  }
}

TEST_F(SyncTaskTree, LogsOneLinePerNodeInRunOrderWithStateTexts) {
  KvTaskState::State suspended;
  KvTaskState::State user;
  // The log walks nodes in run order, one tab per depth; a state with no name, such as 21, prints
  // as its number, and SUSPEND, SUCCESS and FAILURE read NOT running.
  root.addNewLeaf("a", 10, recorder("a"), &suspended);
  root.addNewBranch("b", 20);
  root.find("b")->addNewLeaf("c", 1, recorder("c"), &user);
  suspended = KvTaskState::SUSPEND;
  user = static_cast<KvTaskState::State>(21);
  kvtest::LogCapture log(KvLog::Terse);
  root.log(0);
  EXPECT_EQ(log.lines(), (Names{"root (INIT, running)", "\tb (INIT, running)",
                                "\t\tc (21, running)", "\ta (SUSPEND, NOT running)"}));

  const std::pair<KvTaskState::State, const char*> texts[] = {
      {KvTaskState::RESUME, "x (RESUME, running)"},
      {KvTaskState::ACTIVE, "x (ACTIVE, running)"},
      {KvTaskState::SUCCESS, "x (SUCCESS, NOT running)"},
      {KvTaskState::FAILURE, "x (FAILURE, NOT running)"}};
  for (const auto& text : texts) {
    // A fresh node without an owner's variable, so setState alone sets what log() prints.
    KvSyncTask node("x");
    node.setState(text.first);
    log.clear();
    node.log(0);
    EXPECT_EQ(log.lines(), Names{text.second});
  }
}

TEST_F(SyncTaskTree, FindsByNameOrFunctorAndRemovesOrDeletesSubtrees) {
  KvFunctor* leafFunctor = recorder("leaf");
  root.addNewBranch("branch", 10);
  KvSyncTask* branch = root.find("branch");
  branch->addNewLeaf("leaf", 1, leafFunctor);

  // find() checks the node itself before its subtree, so it matches the root by name, and by a
  // NULL functor since the root has none.
  EXPECT_EQ(root.find("root"), &root);
  EXPECT_EQ(root.find("leaf")->getFunctor(), leafFunctor);
  EXPECT_EQ(root.find(leafFunctor)->getName(), "leaf");
  EXPECT_EQ(root.find(static_cast<KvFunctor*>(NULL)), &root) << "the root's functor is NULL";
  EXPECT_EQ(root.findNonRecursive("leaf"), nullptr) << "only the children are searched";
  EXPECT_EQ(root.findNonRecursive("branch"), branch);
  EXPECT_EQ(root.find("nothing"), nullptr);

  KvSyncTask* leaf = branch->find("leaf");
  // remove() only detaches; the caller still owns the leaf and deletes it.
  branch->remove(leaf);
  EXPECT_EQ(root.find("leaf"), nullptr);
  delete leaf;

  branch->addNewLeaf("again", 1, leafFunctor);
  // Deleting a branch takes it out of its parent and deletes its children, so neither branch nor
  // again can be found afterwards.
  delete branch;
  EXPECT_EQ(root.find("branch"), nullptr);
  EXPECT_EQ(root.find("again"), nullptr);
  leafFunctor->invoke();  // the tree never deletes functors
  EXPECT_EQ(ran, Names{"leaf"});
}

TEST_F(SyncTaskTree, WarnsAboutASlowTaskUnlessExemptOrOff) {
  struct Case {
    bool exempt;
    unsigned int warningMs;
    bool warns;
  };
  // The slow leaf sleeps 20 ms: a 5 ms limit warns unless the node is exempt, and a limit of 0
  // turns warnings off.
  const Case cases[] = {{false, 5, true}, {true, 5, false}, {false, 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.exempt << " " << c.warningMs);
    KvSyncTask tree("tree");
    LambdaFunctor slow([] { KvUtil::sleep(20); });
    tree.addNewLeaf("slow", 1, &slow);
    tree.addNewBranch("quiet branch", 2);
    LambdaRetFunctor<unsigned int> warningTime([&] { return c.warningMs; });
    LambdaRetFunctor<bool> noWarning([&] { return c.exempt; });
    // Set after the children exist: both reach every node.
    tree.setWarningTimeCB(&warningTime);
    tree.setNoTimeWarningCB(&noWarning);
    EXPECT_EQ(tree.find("slow")->getWarningTimeCB(), &warningTime);

    kvtest::LogCapture log(KvLog::Normal);
    tree.run();
    EXPECT_EQ(log.contains("Warning: Task 'slow' took "), c.warns);
    EXPECT_EQ(log.contains("ms to run (longer than the 5 warning time)"), c.warns);
    // The branch has no functor of its own, so it is never named in a warning.
    EXPECT_FALSE(log.contains("quiet branch"));
  }
}

TEST_F(SyncTaskTree, ReportsTheLeafRunningNow) {
  KvSyncTask* seen = nullptr;
  // The watcher reads getRunning() while run() is inside it, so seen should be that leaf rather
  // than the branch or the root.
  LambdaFunctor watcher([&] { seen = root.getRunning(); });
  root.addNewBranch("branch", 10);
  root.find("branch")->addNewLeaf("watcher", 1, &watcher);
  EXPECT_EQ(root.getRunning(), nullptr) << "never run";

  root.run();
  EXPECT_EQ(seen, root.find("watcher"));

  kvtest::LogCapture log(KvLog::Normal);
  // Outside run() nothing is running: the call returns null and logs a line.
  EXPECT_EQ(root.getRunning(), nullptr);
  EXPECT_TRUE(log.hasLine(
      "KvSyncTask::getRunning: Tried to get running, but apparently nothing was running"));
}

}  // namespace
