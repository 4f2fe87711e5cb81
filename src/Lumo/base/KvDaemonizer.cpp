#include "Lumo/KvDaemonizer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "Lumo/KvLog.h"
#include "Lumo/LumoCore.h"

KvDaemonizer::KvDaemonizer(int* argc, char** argv)
    : myParser(argc, argv), myLogOptionsCB(this, &KvDaemonizer::logOptions), myIsDaemonized(false) {
  Lumo::addLogOptionsCB(&myLogOptionsCB, 50);
}

bool KvDaemonizer::daemonize() {
  if (myParser.checkFlag("-daemonize") || myParser.checkFlag("-d")) return forceDaemonize();
  return true;
}

bool KvDaemonizer::forceDaemonize() {
  // Whatever is still buffered would otherwise be written by both processes.
  fflush(NULL);
  const pid_t pid = fork();
  if (pid < 0) {
    printf("Can't fork");
    KvLog::log(KvLog::Terse, "KvDaemonizer: Can't fork");
    return false;
  }
  if (pid > 0) {
    printf("Daemon started\n");
    exit(0);
  }
  myIsDaemonized = true;
  detachStandardDescriptors();
  return true;
}

// /dev/null instead of closed descriptors: the next file the daemon opens
// would otherwise become its standard output, and log lines would land in it.
void KvDaemonizer::detachStandardDescriptors() {
  const int null = open("/dev/null", O_RDWR);
  if (null < 0) {
    KvLog::log(KvLog::Terse, "KvDaemonizer: Could not open /dev/null, standard output stays");
    return;
  }
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) dup2(null, fd);
  if (null > STDERR_FILENO) ::close(null);
}

void KvDaemonizer::logOptions() const {
  KvLog::log(KvLog::Terse, "Options for Daemonizing:");
  KvLog::log(KvLog::Terse, "-daemonize");
  KvLog::log(KvLog::Terse, "-d");
  KvLog::logString(KvLog::Terse, "");
}
