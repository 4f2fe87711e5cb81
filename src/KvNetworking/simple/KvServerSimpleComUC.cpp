/*
 * Registers two string commands that pass raw microcontroller commands to the robot. check
 * validates the arguments into Parsed without changing anything. processCommand then sends com,
 * comInt or com2Bytes, chosen by the number of arguments, under the robot lock. The motion variant
 * first stops state reflection, and with no arguments it returns the robot to normal control.
 */
#include "KvNetworking/KvServerSimpleComUC.h"

#include <mutex>

#include "KvNetworking/KvServerHandlerCommands.h"
#include "Lumo/KvArgumentBuilder.h"
#include "Lumo/KvLog.h"
#include "Lumo/KvRobot.h"

namespace {

// Both bounds are inclusive. A value that is out of range is still written to value, but false is
// returned.
bool intInRange(KvArgumentBuilder* arg, size_t index, int low, int high, int* value) {
  if (!arg->isArgInt(index)) return false;
  *value = arg->getArgInt(index);
  return *value >= low && *value <= high;
}

}  // namespace

KvServerSimpleComUC::KvServerSimpleComUC(KvServerHandlerCommands* handlerCommands, KvRobot* robot)
    : myRobot(robot),
      myHandlerCommands(handlerCommands),
      myCommandCB(this, &KvServerSimpleComUC::command),
      myMotionCommandCB(this, &KvServerSimpleComUC::motionCommand) {
  myHandlerCommands->addStringCommand(
      "MicroControllerCommand",
      "MicroController (uC) command mode has three ways to send commands:\ncom: "
      "<command>\ncomInt: <command> <int>\ncom2Bytes: <command> <byte1> <byte2>",
      &myCommandCB);
  myHandlerCommands->addStringCommand(
      "MicroControllerMotionCommand",
      "MicroController (uC) motion commands will suspend normal motion commands to the "
      "microcontroller and ONLY the motion commands will be in charge.  This will last until the "
      "server mode is changed or stop is pressed (unless the server mode is locked, ie docking).  "
      "This has four ways to send commands:\ncom: <command>\ncomInt: <command> <int>\ncom2Bytes: "
      "<command> <byte1> <byte2>:",
      &myMotionCommandCB);
}

KvServerSimpleComUC::~KvServerSimpleComUC() = default;

void KvServerSimpleComUC::command(KvArgumentBuilder* arg) {
  processCommand(arg, false);
}

void KvServerSimpleComUC::motionCommand(KvArgumentBuilder* arg) {
  processCommand(arg, true);
}

const char* KvServerSimpleComUC::check(KvArgumentBuilder* arg, Parsed* parsed) {
  // A null argument list counts as zero words.
  parsed->words = arg != nullptr ? arg->getArgc() : 0;
  // Zero words is not rejected here, because processCommand gives it a meaning for motion
  // commands.
  if (parsed->words == 0) return nullptr;
  // Each refusal is a format string whose %s receives the command's prefix when it is logged.
  if (parsed->words > 3) return "%sSyntax error, too many arguments";
  if (!intInRange(arg, 0, 0, 255, &parsed->command))
    return parsed->words == 3 ? "%sInvalid command, must be between 0 and 255"
                              : "%sInvalid command, must be an integer between 0 and 255";
  // The value goes out as a signed 16-bit word: anything else would be cut.
  if (parsed->words == 2 && !intInRange(arg, 1, -32768, 65535, &parsed->values[0]))
    return "%sInvalid integer, must be an integer between -32768 and 65535";
  if (parsed->words == 3) {
    // Bytes accept -128 to 255 so that signed and unsigned spellings both work. For example, -1
    // and 255 both become 0xFF when masked at send time.
    if (!intInRange(arg, 1, -128, 255, &parsed->values[0]))
      return "%sInvalid byte1, must be an integer between -128 and 127, or between 0 and 255";
    if (!intInRange(arg, 2, -128, 255, &parsed->values[1]))
      return "%sInvalid byte2, must be an integer between -128 and 127, or between 0 and 255";
  }
  return nullptr;
}

void KvServerSimpleComUC::processCommand(KvArgumentBuilder* arg, bool motionCommand) {
  const char* prefix = motionCommand ? "uCMotionCommand: " : "uCCommand: ";
  Parsed parsed;
  const char* refusal = check(arg, &parsed);
  if (refusal != nullptr) {
    // Nothing changes on a bad command, state reflection included.
    KvLog::log(KvLog::Terse, refusal, prefix);
    return;
  }
  std::lock_guard<KvRobot> lock(*myRobot);
  // State reflection stops for every valid motion command, including the empty one that resets to
  // normal control.
  if (motionCommand) myRobot->stopStateReflection();
  if (parsed.words == 0) {
    if (motionCommand) {
      KvLog::log(KvLog::Terse, "%sReset to normal control.", prefix);
      myRobot->stop();
      myRobot->clearDirectMotion();
    } else {
      KvLog::log(KvLog::Terse, "%sSyntax error, no arguments.", prefix);
    }
  } else if (parsed.words == 1) {
    KvLog::log(KvLog::Terse, "%scom(%d)", prefix, parsed.command);
    myRobot->com(static_cast<unsigned char>(parsed.command));
  } else if (parsed.words == 2) {
    KvLog::log(KvLog::Terse, "%scomInt(%d, %d)", prefix, parsed.command, parsed.values[0]);
    // The value is masked to 16 bits before the cast. For example, 65535 & 0xFFFF is 0xFFFF, which
    // becomes -1 as a two's-complement short, while -32768 stays unchanged.
    myRobot->comInt(static_cast<unsigned char>(parsed.command),
                    static_cast<short>(parsed.values[0] & 0xFFFF));
  } else {
    KvLog::log(KvLog::Terse, "%scom2Bytes(%d, %d, %d)", prefix, parsed.command, parsed.values[0],
               parsed.values[1]);
    // Each byte is masked to its low 8 bits. For example, 200 becomes 0xC8 and -128 becomes 0x80.
    myRobot->com2Bytes(static_cast<unsigned char>(parsed.command),
                       static_cast<char>(parsed.values[0] & 0xFF),
                       static_cast<char>(parsed.values[1] & 0xFF));
  }
}
