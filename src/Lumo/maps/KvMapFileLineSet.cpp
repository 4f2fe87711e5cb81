/*
 * Keeps the lines of a map file as groups, each a parent line with numbered child lines, and works
 * out which groups differ between two such sets. KvMapFileLineSetWriter builds a set from a stream
 * of text lines: each line becomes the parent of a new group, or, while adding children is
 * switched on, a child of the last group. calculateChanges sorts both sets by parent text, treats
 * groups found on one side only as deleted or added, can also report shared parents whose children
 * differ, and then orders both outputs by parent line number.
 */
#include "Lumo/KvMapFileLineSet.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "Lumo/KvLog.h"
#include "Lumo/KvLogText.h"

namespace {

// Past this many groups, log() prints a continuation marker and the total instead of the rest.
const size_t kMaxGroupsLogged = 100;

// Order for the set operations in calculateChanges; both ranges must be sorted by it, and groups
// with equal parent text count as the same group whatever their line numbers.
bool parentTextLess(const KvMapFileLineGroup& a, const KvMapFileLineGroup& b) {
  return strcmp(a.getParentLine()->getLineText(), b.getParentLine()->getLineText()) < 0;
}

// Restores file order in the change lists once the set operations are done.
bool parentNumberLess(const KvMapFileLineGroup& a, const KvMapFileLineGroup& b) {
  return a.getParentLine()->getLineNum() < b.getParentLine()->getLineNum();
}

// Orders by number, then by text, so two child lines count as equal only when both match.
bool lineLess(const KvMapFileLine& a, const KvMapFileLine& b) {
  if (a.getLineNum() != b.getLineNum()) return a.getLineNum() < b.getLineNum();
  return strcmp(a.getLineText(), b.getLineText()) < 0;
}

// Whether two groups hold the same child lines, by number and text.
bool sameChildren(const KvMapFileLineGroup& oldGroup, const KvMapFileLineGroup& newGroup) {
  // Copies, because the sort must not reorder the groups' own children.
  std::vector<KvMapFileLine> oldChildren = *oldGroup.getChildLines();
  std::vector<KvMapFileLine> newChildren = *newGroup.getChildLines();
  std::stable_sort(oldChildren.begin(), oldChildren.end(), lineLess);
  std::stable_sort(newChildren.begin(), newChildren.end(), lineLess);
  std::vector<KvMapFileLine> differences;
  // Any line in one group but not the other makes the difference non-empty: old {#1 a, #2 b}
  // against new {#1 a, #2 c} leaves #2 b and #2 c, so the children differ.
  std::set_symmetric_difference(oldChildren.begin(), oldChildren.end(), newChildren.begin(),
                                newChildren.end(), std::back_inserter(differences), lineLess);
  return differences.empty();
}

// The groups of first that pair off with a group of second, by parent text.
std::vector<KvMapFileLineGroup> paired(const KvMapFileLineSet& first, const KvMapFileLineSet& second) {
  std::vector<KvMapFileLineGroup> matched;
  // set_intersection copies matching elements from its first range, so calling it both ways yields
  // the old and the new version of each shared parent in the same text order; both sets must
  // already be sorted by parentTextLess.
  std::set_intersection(first.begin(), first.end(), second.begin(), second.end(),
                        std::back_inserter(matched), parentTextLess);
  return matched;
}

// For each shared parent whose children changed, the old group goes to the deleted output and the
// new group to the added output.
void addChangedChildren(const KvMapFileLineSet& oldLines, const KvMapFileLineSet& newLines,
                        KvMapFileLineSet* deletedOut, KvMapFileLineSet* addedOut) {
  const std::vector<KvMapFileLineGroup> oldPaired = paired(oldLines, newLines);
  const std::vector<KvMapFileLineGroup> newPaired = paired(newLines, oldLines);
  // Both lists come from the same text order, so the i-th entries have the same parent text.
  for (size_t i = 0; i < oldPaired.size() && i < newPaired.size(); ++i) {
    if (sameChildren(oldPaired[i], newPaired[i])) continue;
    deletedOut->push_back(oldPaired[i]);
    addedOut->push_back(newPaired[i]);
  }
}

}  // namespace

// A null text is stored as empty, so strcmp in the comparators always gets a string.
KvMapFileLine::KvMapFileLine(int lineNum, const char* lineText)
    : myLineNum(lineNum), myLineText(lineText != nullptr ? lineText : "") {}

KvMapFileLineGroup::KvMapFileLineGroup(const KvMapFileLine& parentLine) : myParentLine(parentLine) {}

void KvMapFileLineGroup::log() const {
  KvLog::log(KvLog::Normal, "#%-3i : %s", myParentLine.getLineNum(),
             KvLogText::escape(myParentLine.getLineText()).c_str());
  for (const KvMapFileLine& child : myChildLines)
    KvLog::log(KvLog::Normal, "     #%-3i : %s", child.getLineNum(),
               KvLogText::escape(child.getLineText()).c_str());
}

void KvMapFileLineSet::log(const char* prefix) const {
  if (prefix != nullptr) KvLog::log(KvLog::Normal, "%s", prefix);
  // With 150 groups, the first 100 are logged, then the marker and "Size = 150".
  for (size_t i = 0; i < size() && i < kMaxGroupsLogged; ++i) (*this)[i].log();
  if (size() > kMaxGroupsLogged) {
    KvLog::log(KvLog::Normal, "..... (cont.)");
    KvLog::log(KvLog::Normal, "Size = %i", static_cast<int>(size()));
  }
}

// Linear search on the parent line number alone: the first group with that number is returned even
// when its text differs, and the mismatch is only logged.
KvMapFileLineSet::iterator KvMapFileLineSet::find(const KvMapFileLine& line) {
  for (iterator it = begin(); it != end(); ++it) {
    const KvMapFileLine* parent = it->getParentLine();
    if (parent->getLineNum() != line.getLineNum()) continue;
    if (strcmp(parent->getLineText(), line.getLineText()) != 0) {
      KvLog::log(KvLog::Normal, "Line #i text does not match:");
      KvLog::log(KvLog::Normal, "\"%s\"", KvLogText::escape(parent->getLineText()).c_str());
      KvLog::log(KvLog::Normal, "\"%s\"", KvLogText::escape(line.getLineText()).c_str());
    }
    KvLog::log(KvLog::Normal, "Found #%i : %s", line.getLineNum(),
               KvLogText::escape(line.getLineText()).c_str());
    return it;
  }
  return end();
}

// Sorts both inputs in place by parent text, so callers see them reordered; the outputs are
// appended to, not cleared. Returns false only when an output is null.
bool KvMapFileLineSet::calculateChanges(KvMapFileLineSet& oldLines, KvMapFileLineSet& newLines,
                                        KvMapFileLineSet* deletedOut, KvMapFileLineSet* addedOut,
                                        bool isCheckChildren) {
  if (deletedOut == nullptr || addedOut == nullptr) return false;
  std::stable_sort(oldLines.begin(), oldLines.end(), parentTextLess);
  std::stable_sort(newLines.begin(), newLines.end(), parentTextLess);
  // Old {A, B} and new {B, C} give deleted {A} and added {C}.
  std::set_difference(oldLines.begin(), oldLines.end(), newLines.begin(), newLines.end(),
                      std::back_inserter(*deletedOut), parentTextLess);
  std::set_difference(newLines.begin(), newLines.end(), oldLines.begin(), oldLines.end(),
                      std::back_inserter(*addedOut), parentTextLess);
  if (isCheckChildren) addChangedChildren(oldLines, newLines, deletedOut, addedOut);
  // Stable, so groups with the same line number keep their text order.
  std::stable_sort(deletedOut->begin(), deletedOut->end(), parentNumberLess);
  std::stable_sort(addedOut->begin(), addedOut->end(), parentNumberLess);
  return true;
}

KvMapFileLineSetWriter::KvMapFileLineSetWriter(KvMapFileLineSet* lineSet)
    : myLinesSeen(0), myChildLineNum(0), myLineSet(lineSet), myIsAddingChildren(false) {}

KvMapFileLineSetWriter::~KvMapFileLineSetWriter() = default;

void KvMapFileLineSetWriter::invoke(const char* line) {
  // Counted before any check, so every line, children and skipped ones included, advances parent
  // numbering: after a parent and two children, the next parent is #4.
  ++myLinesSeen;
  if (myLineSet == nullptr || line == nullptr) return;
  if (!myIsAddingChildren) {
    myLineSet->push_back(KvMapFileLineGroup(KvMapFileLine(myLinesSeen, line)));
    return;
  }
  // A child needs a parent to belong to.
  if (myLineSet->empty()) return;
  // Children are numbered from 1 within each run of child lines.
  ++myChildLineNum;
  myLineSet->back().getChildLines()->push_back(KvMapFileLine(myChildLineNum, line));
}

void KvMapFileLineSetWriter::setAddingChildren(bool isAddingChildren) {
  // Numbering restarts only on a switch from off to on; repeated true calls continue the count, so
  // consecutive children under one parent get 1, 2, 3.
  if (isAddingChildren && !myIsAddingChildren) myChildLineNum = 0;
  myIsAddingChildren = isAddingChildren;
}
