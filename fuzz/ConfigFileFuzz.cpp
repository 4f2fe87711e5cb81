// Configuration files as users edit them: any bytes, parsed with
// KvConfig::parseFile into parameters of every kind, in the unnamed section
// and in a named one, unknown lines kept. Three names have a second entry of
// another type and bounds, as when two components follow one setting, one of
// them a functor that refuses odd numbers: both entries of a name always
// hold the same value.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <list>

#include "FuzzScratchFile.h"
#include "Lumo/KvArgumentBuilder.h"
#include "Lumo/KvConfig.h"
#include "Lumo/KvConfigArg.h"
#include "Lumo/KvFunctor.h"

namespace {

// What the parameters write into.
struct Values {
  int count = 0;
  short small = 0;
  unsigned char byte = 0;
  double ratio = 0;
  double byteFollower = 0;
  int ratioFollower = 0;
  bool flag = false;
  char name[32] = "";
  int smallTaken = 0;

  // Takes even integers only.
  bool takeSmall(KvArgumentBuilder* builder) {
    if (builder->getArgc() < 1 || !builder->isArgInt(0) || builder->getArgInt(0) % 2 != 0)
      return false;
    smallTaken = builder->getArgInt(0);
    return true;
  }
  const std::list<KvArgumentBuilder*>* noLines() { return nullptr; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static FuzzScratchFile file("input.cfg");
  if (!file.write(data, size)) return 0;
  Values values;
  KvConfig config;
  config.addParam(KvConfigArg("Count", &values.count, "", -100, 100));
  config.addParam(KvConfigArg("Small", &values.small, "", -5, 5), "Section");
  config.addParam(KvConfigArg("Byte", &values.byte, "", 0, 255), "Section");
  config.addParam(KvConfigArg("Ratio", &values.ratio, "", 0.0, 1.0), "Section");
  config.addParam(KvConfigArg("Byte", &values.byteFollower), "Section");
  config.addParam(KvConfigArg("Ratio", &values.ratioFollower, "", -1000, 1000), "Section");
  config.addParam(KvConfigArg("Flag", &values.flag), "Section");
  KvRetFunctor1C<bool, Values, KvArgumentBuilder*> takeSmall(&values, &Values::takeSmall);
  KvRetFunctorC<const std::list<KvArgumentBuilder*>*, Values> noLines(&values, &Values::noLines);
  config.addParam(KvConfigArg("Small", &takeSmall, &noLines, ""), "Section");
  config.addParam(KvConfigArg("Name", values.name, "", sizeof(values.name)));
  char error[512];
  config.parseFile(file.path(), true, true, error, sizeof(error));
  if (values.byteFollower != values.byte || values.ratioFollower != values.ratio ||
      values.smallTaken != values.small)
    std::abort();
  return 0;
}
