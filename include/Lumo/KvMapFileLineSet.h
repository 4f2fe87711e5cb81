#pragma once

#include <string>
#include <vector>

#include "Lumo/KvFunctor.h"

// Map text lines grouped for change detection: a group is a parent line with
// the child lines that belong to it. No locks: used by the thread that holds
// the map's lock.

// One line of map text, without its line end.
class KvMapFileLine {
 public:
  // NULL text as empty.
  KvMapFileLine(int lineNum = 0, const char* lineText = nullptr);

  int getLineNum() const { return myLineNum; }
  const char* getLineText() const { return myLineText.c_str(); }

 private:
  int myLineNum;
  std::string myLineText;
};

class KvMapFileLineGroup {
 public:
  explicit KvMapFileLineGroup(const KvMapFileLine& parentLine);

  KvMapFileLine* getParentLine() { return &myParentLine; }
  const KvMapFileLine* getParentLine() const { return &myParentLine; }
  std::vector<KvMapFileLine>* getChildLines() { return &myChildLines; }
  const std::vector<KvMapFileLine>* getChildLines() const { return &myChildLines; }
  // The parent, then each child indented, at Normal.
  void log() const;

 private:
  KvMapFileLine myParentLine;
  std::vector<KvMapFileLine> myChildLines;
};

class KvMapFileLineSet : public std::vector<KvMapFileLineGroup> {
 public:
  // The prefix on a line of its own, then at most the first 100 groups.
  void log(const char* prefix) const;
  // The first group whose parent has the line's number, or end().
  iterator find(const KvMapFileLine& line);
  // Groups of oldLines missing from newLines go to deletedOut, the reverse
  // to addedOut, matched by parent text one for one; with isCheckChildren a
  // matched pair whose child lines differ goes whole to both outputs. Sorts
  // both inputs by parent text and both outputs by parent line number.
  // False, changing nothing, when an output is NULL.
  static bool calculateChanges(KvMapFileLineSet& oldLines, KvMapFileLineSet& newLines,
                               KvMapFileLineSet* deletedOut, KvMapFileLineSet* addedOut,
                               bool isCheckChildren);
};

// A line functor that files each line it is given into a set: as a new
// group, or as a child of the last group while adding children. Parents are
// numbered by their position among all lines written, children from 1
// within each run of child lines.
class KvMapFileLineSetWriter : public KvFunctor1<const char*> {
 public:
  // lineSet: not owned; NULL drops every line.
  explicit KvMapFileLineSetWriter(KvMapFileLineSet* lineSet);
  ~KvMapFileLineSetWriter() override;

  void invoke() override {}
  void invoke(const char* line) override;
  // Turning it on starts a new run of child numbers.
  void setAddingChildren(bool isAddingChildren);

 private:
  int myLinesSeen;
  int myChildLineNum;
  KvMapFileLineSet* myLineSet;
  bool myIsAddingChildren;
};
