#pragma once

#include <cstddef>
#include <list>
#include <string>

class KvArgumentBuilder;

// Holds the program's arguments and lets each component take out its own
// options. An option name matches a word equal to the name or to "-" and the
// name, case ignored; a found option and its value word are removed, every
// occurrence is consumed and the last one gives the value unless the caller
// asks for the first. What is left at the end is reported as unhandled.
//
// The default argument sources (files and environment variables) are
// registered once per process before any parser loads them; each one loaded
// goes in front of those registered before it, so the command line wins.
//
// Used from the main thread during start-up; the source lists are not locked.
class KvArgumentParser {
 public:
  // Works on the caller's argc and argv in place until a builder is needed.
  KvArgumentParser(int* argc, char** argv);
  // Works on the caller's builder, which it does not own.
  explicit KvArgumentParser(KvArgumentBuilder* builder);
  KvArgumentParser(const KvArgumentParser&) = delete;
  KvArgumentParser& operator=(const KvArgumentParser&) = delete;
  ~KvArgumentParser();

  // True when a word matches; the first matching word is removed.
  bool checkFlag(const char* name);
  bool checkFlagFormatted(const char* format, ...) __attribute__((format(printf, 2, 3)));

  // An absent option leaves the value alone and returns true; wasSet, when
  // given, then becomes false unless report-found-only is on. A present
  // option without a usable value returns false.
  bool checkStringParameter(const char* name, const char** value, bool* wasSet = nullptr,
                            bool returnFirst = false);
  bool checkBoolParameter(const char* name, bool* value, bool* wasSet = nullptr,
                          bool returnFirst = false);
  bool checkIntParameter(const char* name, int* value, bool* wasSet = nullptr,
                         bool returnFirst = false);
  bool checkFloatParameter(const char* name, float* value, bool* wasSet = nullptr,
                           bool returnFirst = false);
  bool checkDoubleParameter(const char* name, double* value, bool* wasSet = nullptr,
                            bool returnFirst = false);
  bool checkStringParameterFormatted(bool* wasSet, const char** value, const char* format, ...)
      __attribute__((format(printf, 4, 5)));
  bool checkBoolParameterFormatted(bool* wasSet, bool* value, const char* format, ...)
      __attribute__((format(printf, 4, 5)));
  bool checkIntParameterFormatted(bool* wasSet, int* value, const char* format, ...)
      __attribute__((format(printf, 4, 5)));
  bool checkFloatParameterFormatted(bool* wasSet, float* value, const char* format, ...)
      __attribute__((format(printf, 4, 5)));
  bool checkDoubleParameterFormatted(bool* wasSet, double* value, const char* format, ...)
      __attribute__((format(printf, 4, 5)));

  // The value (empty when the option is the last word) or null when the
  // option does not occur; the words are removed but the value stays valid.
  const char* findParameter(const char* name, bool returnFirst = false);
  const char* findParameterFormatted(const char* format, ...) __attribute__((format(printf, 2, 3)));

  void removeArg(size_t which);
  size_t getArgc() const;
  char** getArgv() const;
  // Null past the end.
  const char* getArg(size_t which) const;
  // Null while the parser works on the caller's argc and argv.
  const char* getJoinedArguments() const;
  // Logs the words at Terse.
  void log() const;

  // Splits text into words at the position (a negative one appends).
  void addArgumentText(const char* text, int position);
  static void registerArgumentFile(const char* fileName);
  static void registerArgumentEnvVar(const char* name);
  static void logArgumentSources();
  // Inserts the words of every registered source at the position.
  void loadArgumentSources(int position);

  // False when help is asked for (and on every later call). Otherwise logs
  // the words after index numArgsOkay, if any, as unhandled; true.
  bool checkHelpAndUnhandled(unsigned int numArgsOkay);

  void setReportFoundOnly(bool reportFoundOnly) { myReportFoundOnly = reportFoundOnly; }
  bool getReportFoundOnly() const { return myReportFoundOnly; }

 private:
  bool matches(const char* word, const char* name) const;
  const char* takeOne(const char* name);
  // *text: the value, or null when the option is absent (wasSet then handled).
  // False, logged with noValueFormat, when the option has no value.
  bool lookUp(const char* name, bool* wasSet, bool returnFirst, const char* noValueFormat,
              const char** text);
  void found(bool* wasSet) const;
  void useOwnBuilder();
  static bool readSource(const std::string& source, bool isFile, std::string* text);

  bool myOwnArgs;
  KvArgumentBuilder* myBuilder;
  bool myUsingBuilder;
  char** myArgv;
  int* myArgc;
  bool myHelp;
  char myEmptyArg[1];
  bool myReportFoundOnly;

  static std::list<std::string> ourDefaultArgumentLocs;
  static std::list<bool> ourDefaultArgumentLocIsFile;
};
