/*
 * Tests KvModuleLoader's load, close, reload and closeAll, plus Lumo::uninit, against
 * shared-library modules whose paths come from build macros. KvDaemonizer's option handling is
 * tested as well. Each test body runs inside kvtest::expectInChild or runInChild, so modules
 * loaded, loader records and forks stay inside that process. A TestModuleProbe is passed as the
 * module's first argument; it lets a test choose whether init and exit succeed and then read back
 * init and exit counts, the second argument and the order of closes. isMapped asks the dynamic
 * loader whether a file is still resident, which is how the tests see whether a close really
 * unmapped a module.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ChildChecks.h"
#include "ChildProcess.h"
#include "LogCapture.h"
#include "Lumo/Lumo.h"
#include "TempDir.h"
#include "TestModuleProbe.h"
#include "WaitUntil.h"

namespace {

// kModule's entry points report into the probe. The tests treat kBareModule as a module with no
// init or exit entry.
const std::string kModule = KV_TEST_MODULE;
const std::string kBareModule = KV_BARE_TEST_MODULE;

// The module's path without its ".so".
std::string withoutSuffix(const std::string& path) {
  // Drops the last three characters. This is only correct for paths ending in ".so", which the
  // first test asserts for kModule.
  return path.substr(0, path.size() - 3);
}

// Whether the dynamic loader still has the file mapped.
bool isMapped(const std::string& path) {
  // RTLD_NOLOAD never loads the file; it returns a handle only if the file is already resident.
  // That handle adds a reference, so it is closed again at once.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return false;
  dlclose(handle);
  return true;
}

}  // namespace

TEST(KvModuleLoader, LoadsByNameWithoutSuffixOnceAndClosesThroughTheExitEntry) {
  ASSERT_EQ(kModule.substr(kModule.size() - 3), ".so");
  kvtest::expectInChild([] {
    TestModuleProbe probe;
    int second = 0;
    // The name without its suffix, followed by the full name below, must map to one record. The
    // second load reports already loaded and does not run init again.
    EXPECT_EQ(KvModuleLoader::load(withoutSuffix(kModule).c_str(), &probe, &second, false),
              KvModuleLoader::STATUS_SUCCESS);
    EXPECT_EQ(probe.inits, 1);
    // The third argument of load reaches the module and is stored in the probe.
    EXPECT_EQ(probe.second, &second);
    EXPECT_TRUE(isMapped(kModule));

    EXPECT_EQ(KvModuleLoader::load(kModule.c_str(), &probe, &second, false),
              KvModuleLoader::STATUS_ALREADY_LOADED);
    EXPECT_EQ(probe.inits, 1);

    EXPECT_EQ(KvModuleLoader::close(kModule.c_str(), false), KvModuleLoader::STATUS_SUCCESS);
    EXPECT_EQ(probe.exits, 1);
    EXPECT_FALSE(isMapped(kModule));
  });
}

TEST(KvModuleLoader, FailedLoadsAreReportedAndNotRecorded) {
  struct Case {
    const char* what;
    std::string name;
    bool initResult;
    bool quiet;
    int status;
    std::string line;  // empty: no line at all
  } cases[] = {
      {"init refuses", kModule, false, false, KvModuleLoader::STATUS_ENTRY_FAILED,
       "Module '" + kModule + "' failed its init sequence"},
      {"init refuses quietly", kModule, false, true, KvModuleLoader::STATUS_ENTRY_FAILED, ""},
      {"no such file", "/nonexistent/module", true, false, KvModuleLoader::STATUS_FAILED_OPEN,
       "Failure to load module '/nonexistent/module.so': "},
      {"no such file quietly", "/nonexistent/module", true, true,
       KvModuleLoader::STATUS_FAILED_OPEN, ""},
  };
  // In each case load returns the listed status. The log then holds either one line starting with
  // the given text, followed by the loader's own error detail, or nothing when quiet. No record is
  // left behind, so a close by that name reports not found.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    kvtest::expectInChild([&] {
      TestModuleProbe probe;
      probe.initResult = c.initResult;
      kvtest::LogCapture log;
      EXPECT_EQ(KvModuleLoader::load(c.name.c_str(), &probe, nullptr, c.quiet), c.status);
      if (c.line.empty()) {
        EXPECT_EQ(log.lines(), std::vector<std::string>{});
      } else {
        ASSERT_EQ(log.lines().size(), 1u);
        EXPECT_EQ(log.lines().front().substr(0, c.line.size()), c.line);
      }
      // In the missing-file cases kModule was never opened, so this check can only fail in the
      // refusing-init cases.
      EXPECT_FALSE(isMapped(kModule)) << "a refused module is closed again";
      EXPECT_EQ(KvModuleLoader::close(c.name.c_str(), true), KvModuleLoader::STATUS_NOT_FOUND);
    });
  }
}

TEST(KvModuleLoader, CloseOfAnUnknownNameIsReportedEvenWhenQuiet) {
  kvtest::expectInChild([] {
    kvtest::LogCapture log;
    // The quiet flag does not suppress the message for a name that was never loaded.
    EXPECT_EQ(KvModuleLoader::close("neverLoaded", true), KvModuleLoader::STATUS_NOT_FOUND);
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{"Module 'neverLoaded' could not be found to be closed."});
  });
}

TEST(KvModuleLoader, RefusedExitStillClosesTheModule) {
  kvtest::expectInChild([] {
    TestModuleProbe probe;
    probe.exitResult = false;
    // The tests treat a return of 0 from load and close as success.
    ASSERT_EQ(KvModuleLoader::load(kModule.c_str(), &probe, nullptr, false), 0);
    kvtest::LogCapture log;
    EXPECT_EQ(KvModuleLoader::close(kModule.c_str(), false), KvModuleLoader::STATUS_ENTRY_FAILED);
    EXPECT_TRUE(log.hasLine("Module '" + kModule + "' failed its exit sequence"));
    EXPECT_FALSE(isMapped(kModule));
    // Loading the same path again succeeds, which shows the record was dropped even though the
    // exit entry failed.
    EXPECT_EQ(KvModuleLoader::load(kModule.c_str(), &probe, nullptr, false), 0)
        << "the name is free again";
  });
}

// With no entry points, load logs a missing initializer under the name as given and close logs a
// missing exit function under the ".so" path. Both still return 0. The library stays mapped
// afterwards, but its record is gone, so a second close reports not found.
TEST(KvModuleLoader, ModuleWithoutEntryPointsLoadsAndStaysMappedAfterClose) {
  kvtest::expectInChild([] {
    kvtest::LogCapture log;
    const std::string given = withoutSuffix(kBareModule);
    EXPECT_EQ(KvModuleLoader::load(given.c_str(), nullptr, nullptr, false), 0);
    EXPECT_TRUE(log.hasLine("No module initializer for " + given + "."));
    EXPECT_EQ(KvModuleLoader::close(given.c_str(), false), 0);
    EXPECT_TRUE(log.hasLine("Failure to find module exit function for '" + kBareModule + "'"));
    EXPECT_TRUE(isMapped(kBareModule));
    EXPECT_EQ(KvModuleLoader::close(given.c_str(), true), KvModuleLoader::STATUS_NOT_FOUND);
  });
}

TEST(KvModuleLoader, ReloadClosesThenLoadsAgain) {
  kvtest::expectInChild([] {
    TestModuleProbe probe;
    ASSERT_EQ(KvModuleLoader::load(kModule.c_str(), &probe, nullptr, false), 0);
    // Reload runs the exit entry once and then init a second time on the same probe, leaving the
    // module mapped.
    EXPECT_EQ(KvModuleLoader::reload(kModule.c_str(), &probe, nullptr, false), 0);
    EXPECT_EQ(probe.exits, 1);
    EXPECT_EQ(probe.inits, 2);
    EXPECT_TRUE(isMapped(kModule));
  });
}

namespace {

// Three independent copies of the module, loaded in an order other than their names'.
struct ThreeModules {
  // Writes kModule's bytes into three files so that each dlopen gets a separate library with its
  // own state. The files are loaded in the order c, b... namely c_mod, a_mod, b_mod, which is not
  // the alphabetical order. Every probe points at the shared closed list, into which the tests
  // expect each exit to add that probe's name.
  explicit ThreeModules(const kvtest::TempDir& dir) : probes(3) {
    const std::string bytes = kvtest::readFile(kModule);
    const char* names[] = {"c_mod", "a_mod", "b_mod"};
    for (size_t i = 0; i < probes.size(); ++i) {
      paths.push_back(dir.write(std::string(names[i]) + ".so", bytes));
      probes[i].name = names[i];
      probes[i].closed = &closed;
    }
  }
  // Copying is removed because each probe points at this object's closed member; a copy's probes
  // would still point at the original.
  ThreeModules(const ThreeModules&) = delete;
  ThreeModules& operator=(const ThreeModules&) = delete;
  bool load() {
    for (size_t i = 0; i < paths.size(); ++i) {
      // Stops at the first module whose load returns nonzero.
      if (KvModuleLoader::load(paths[i].c_str(), &probes[i], nullptr, false) != 0) return false;
    }
    return true;
  }

  std::vector<TestModuleProbe> probes;
  std::vector<std::string> paths;
  std::vector<std::string> closed;
};

}  // namespace

TEST(KvModuleLoader, CloseAllClosesInTheOrderOfTheFileNames) {
  kvtest::expectInChild([] {
    kvtest::TempDir dir;
    ThreeModules modules(dir);
    ASSERT_TRUE(modules.load());
    KvModuleLoader::closeAll();
    // Closing follows the file names a, b, c, not the load order c, a, b.
    EXPECT_EQ(modules.closed, (std::vector<std::string>{"a_mod", "b_mod", "c_mod"}));
    for (const std::string& path : modules.paths) EXPECT_FALSE(isMapped(path)) << path;
  });
}

TEST(KvModuleLoader, LibraryUninitClosesEveryModuleStillLoaded) {
  kvtest::expectInChild([] {
    kvtest::TempDir dir;
    ThreeModules modules(dir);
    ASSERT_TRUE(modules.load());
    // paths[1] is a_mod, which is closed here by hand. Uninit then closes b_mod and c_mod by name
    // order, so the list reads a, b, c.
    ASSERT_EQ(KvModuleLoader::close(modules.paths[1].c_str(), false), 0);
    Lumo::uninit();
    EXPECT_EQ(modules.closed, (std::vector<std::string>{"a_mod", "b_mod", "c_mod"}));
  });
}

namespace {

// Whether fd is open on /dev/null.
bool onDevNull(int fd) {
  // An fd is taken to be on /dev/null when its device number and inode match those of /dev/null.
  struct stat null;
  struct stat open;
  return stat("/dev/null", &null) == 0 && fstat(fd, &open) == 0 && open.st_rdev == null.st_rdev &&
         open.st_ino == null.st_ino;
}

// argv as the program gets it: modifiable words.
struct Arguments {
  // words is moved in before the pointers are taken into its buffers, so the pointers stay valid
  // while words is not resized. The nullptr ends the list as in a real argv, and argc does not
  // count it.
  explicit Arguments(std::vector<std::string> given) : words(std::move(given)) {
    for (std::string& word : words) pointers.push_back(&word[0]);
    pointers.push_back(nullptr);
    argc = static_cast<int>(words.size());
  }
  std::vector<std::string> words;
  std::vector<char*> pointers;
  int argc;
};

}  // namespace

TEST(KvDaemonizer, OptionForksAndTheDaemonRunsOnDevNull) {
  for (const char* option : {"-d", "-daemonize"}) {
    SCOPED_TRACE(option);
    kvtest::TempDir dir;
    const std::string resultFile = dir.file("daemon.txt");
    // The process that runInChild waits on prints "Daemon started" and exits 0. The forked daemon
    // carries on with stdio on /dev/null, so its printf never reaches result.output. It writes the
    // result under a temporary name and then renames it, so the poll below never reads a
    // half-written file.
    kvtest::ChildResult result = kvtest::runInChild([&] {
      Arguments args({"prog", option, "rest"});
      KvDaemonizer daemonizer(&args.argc, args.pointers.data());
      // Exit code 3 marks a failed daemonize.
      if (!daemonizer.daemonize()) _exit(3);
      std::printf("written by the daemon\n");
      std::fflush(stdout);
      char text[128];
      snprintf(text, sizeof text, "null %d%d%d argc %d", onDevNull(0), onDevNull(1), onDevNull(2),
               args.argc);
      const std::string partial = resultFile + ".part";
      FILE* file = fopen(partial.c_str(), "w");
      if (file != nullptr) {
        fputs(text, file);
        fclose(file);
        rename(partial.c_str(), resultFile.c_str());
      }
    });
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.output, "Daemon started\n");
    ASSERT_TRUE(kvtest::waitUntil([&] { return access(resultFile.c_str(), F_OK) == 0; }));
    // "111" means fds 0, 1 and 2 are all on /dev/null. An argc of 2 shows the option was removed,
    // leaving "prog" and "rest".
    EXPECT_EQ(kvtest::readFile(resultFile), "null 111 argc 2");
  }
}

TEST(KvDaemonizer, WithoutTheOptionNothingHappens) {
  kvtest::expectInChild([] {
    const pid_t before = getpid();
    Arguments args({"prog", "-x"});
    KvDaemonizer daemonizer(&args.argc, args.pointers.data());
    // Without the option, daemonize returns true without forking, argc keeps its value and stdout
    // stays where it was.
    EXPECT_TRUE(daemonizer.daemonize());
    EXPECT_EQ(getpid(), before);
    EXPECT_EQ(args.argc, 2);
    EXPECT_FALSE(onDevNull(1));
  });
}

TEST(KvDaemonizer, UsageTextIsPartOfTheLibraryUsage) {
  kvtest::expectInChild([] {
    Arguments args({"prog"});
    KvDaemonizer daemonizer(&args.argc, args.pointers.data());
    kvtest::LogCapture log;
    // The expected lines show that constructing the daemonizer adds its heading and both spellings
    // of the option to the library's option listing.
    Lumo::logOptions();
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"", "", "Options for Daemonizing:",
                                                     "-daemonize", "-d", "", "", "", "", ""}));
  });
}
