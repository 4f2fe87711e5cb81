#pragma once

#include "Lumo/KvArgumentParser.h"
#include "Lumo/KvFunctor.h"

// Puts the program into the background when its arguments hold "-daemonize"
// or "-d": the process forks, the parent prints "Daemon started" and exits 0
// (without the library's exit callbacks), and the child goes on with its
// standard input, output and error on /dev/null.
//
// The usage text is registered with Lumo::logOptions for good: a daemonizer
// must live as long as the usage text can be logged. Used from the main
// thread at start-up.
class KvDaemonizer {
 public:
  KvDaemonizer(int* argc, char** argv);
  KvDaemonizer(const KvDaemonizer&) = delete;
  KvDaemonizer& operator=(const KvDaemonizer&) = delete;

  // True without the option; with it, what forceDaemonize returns (in the child).
  bool daemonize();
  // False when the fork fails; the parent never returns.
  bool forceDaemonize();
  void logOptions() const;

 protected:
  KvArgumentParser myParser;
  KvConstFunctorC<KvDaemonizer> myLogOptionsCB;
  bool myIsDaemonized;

 private:
  static void detachStandardDescriptors();
};
