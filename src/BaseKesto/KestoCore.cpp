/*
 * Sets up the library's environment: the install directory comes from the KESTO environment
 * variable, or else from the text of a system file, or is only logged as unknown. Default
 * arguments are then registered from a file and from another variable.
 */
#include "KestoCore.h"

#include <cstdlib>

#include "Lumo/KvArgumentParser.h"
#include "Lumo/KvLog.h"
#include "Lumo/KvUtil.h"
#include "Lumo/LumoCore.h"

const char* Kesto::ourTypicalParamFileName = "params/kesto.p";
const char* Kesto::ourTypicalDefaultParamFileName = "params/default-kesto.p";

void Kesto::init() {
  const char* fromEnvironment = getenv("KESTO");
  char fromFile[1024];
  if (fromEnvironment != NULL)
    Lumo::setDirectory(fromEnvironment);
  else if (KvUtil::getStringFromFile("/etc/Kesto", fromFile, sizeof fromFile) &&
           fromFile[0] != '\0')
    Lumo::setDirectory(fromFile);
  else
    KvLog::log(KvLog::Terse, "NonCritical Error: KESTO could not find where it is located.");
  // These registrations happen whether or not a directory was found.
  KvArgumentParser::registerArgumentFile("/etc/Kesto.args");
  KvArgumentParser::registerArgumentEnvVar("KESTOARGS");
}
