#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Turns text into an argument vector (argc/argv) of separately allocated
// words, keeps the words joined into one string and a keyword, and converts
// single words to bool, int and double.
//
// A builder holds at most capacity - 1 words. A removed word stays allocated
// until the builder is destroyed, so a caller may keep using a word it has
// just removed; only joinQuoted releases a word early (the one it replaces).
// Not thread-safe: a builder belongs to one thread at a time.
class KvArgumentBuilder {
 public:
  explicit KvArgumentBuilder(size_t argvCapacity = 512, char extraSeparator = '\0');
  KvArgumentBuilder(const KvArgumentBuilder& other);
  KvArgumentBuilder& operator=(const KvArgumentBuilder&) = delete;
  virtual ~KvArgumentBuilder();

  // Splits text at white space and the extra separator. A negative position,
  // or one past the word count, appends; 0 to getArgc() inserts there.
  void Add(const char* text, int position = -1);
  void addPlain(const char* text, int position = -1);
  // Appends; the formatted text is cut at 9,999 characters.
  void addFormatted(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Splits each string; with position >= 0 the i-th string goes to position + i.
  void addWords(int argc, char** argv, int position = -1);
  void addWords(char** argv, int argc, int position = -1);
  // Adds the text as one word, unsplit.
  void addWhole(const char* word, int position = -1);
  void addWholeWords(int argc, char** argv, int position = -1);

  void removeArg(size_t which, bool rebuildJoined = false);

  size_t getArgc() const { return myArgc; }
  char** getArgv() const { return myArgv; }
  // Null when index is not less than getArgc().
  const char* getArg(size_t index) const;
  size_t getArgvCapacity() const { return myArgvCapacity; }

  const char* getJoinedString() const { return myJoinedString.c_str(); }
  // Replaces the joined string without touching the words.
  void setJoinedString(const char* str);
  const char* getKeyword() const { return myKeyword.c_str(); }
  void setKeyword(const char* keyword);
  // Quiet suppresses the Verbose line of an all-white-space add.
  void setQuiet(bool quiet) { myQuiet = quiet; }

  // Logs the words at Terse.
  void log() const;

  bool isArgBool(size_t index) const;
  bool getArgBool(size_t index, bool* ok = nullptr) const;
  bool isArgInt(size_t index) const;
  int getArgInt(size_t index, bool* ok = nullptr) const;
  bool isArgDouble(size_t index) const;
  double getArgDouble(size_t index, bool* ok = nullptr) const;

  // Joins each run of words that a double quote opens and a later one closes
  // into one word, one blank between; the joined string is not rebuilt.
  void joinQuoted(bool stripQuotes);

 private:
  enum { MAX_TEXT_LEN = 10000 };

  using AddOne = void (KvArgumentBuilder::*)(const char*, int);

  void addEach(int argc, char** argv, int position, AddOne add);
  // Stores a copy of the len characters at begin, appending or inserting at
  // *insertAt (which then advances); dropped with a log line when full.
  void storeWord(const char* begin, size_t len, bool append, size_t* insertAt);
  void rebuildJoinedString();
  void replaceWord(size_t index, const std::string& text);

  std::vector<char*> myRemovedWords;  // kept until destruction, see above
  uint32_t myArgc = 0;
  char** myArgv = nullptr;
  uint32_t myArgvCapacity = 0;
  std::string myKeyword;
  std::string myJoinedString;
  bool myFirstAdd = true;         // no separator before the first joined word
  char myExtraSeparator = '\0';
  bool myQuiet = false;
};
