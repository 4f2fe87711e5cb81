/*
 * Holds the built-in robot models as one constant table and copies a chosen row into a
 * KvRobotParams. Each row gives sizes, speed limits, conversion factors, a sonar layout, an
 * optional extras function and up to two laser descriptions. applyModel first copies the scalar
 * columns, then runs the extras function, then numbers the sonar units across the layout's banks,
 * and last fills the laser records. Lookup is a linear scan by subtype: apply matches case
 * exactly, while create ignores case and only builds the row's class, whose constructor then calls
 * apply. Extras functions call one another to stack settings; tableSensingIR, for instance, also
 * runs bumpRingsAndTableIR and bumpRingsOnly.
 */
#include "robot/KvRobotModelTable.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "Lumo/KvRobotModels.h"
#include "Lumo/KvUtil.h"

namespace {

// A sonar transducer: x, y in mm, heading of its disc in degrees.
struct SonarPos {
  int x;
  int y;
  int th;
};

// A run of transducers numbered on from the previous bank of a layout.
struct SonarBank {
  // Points into one of the constant arrays below, which live for the whole program.
  const SonarPos* units;
  size_t count;
};

// N is deduced from the array, so count always equals its length; bank(kG) gives count 7, and
// bank(kNone) gives count 1.
template <size_t N>
constexpr SonarBank bank(const SonarPos (&units)[N]) {
  return {units, N};
}

// (0, 0, -180) marks a place in a bank of eight that has no transducer.
constexpr SonarPos kNone[] = {{0, 0, -180}};

constexpr SonarPos kA[] = {{76, 100, 90},   {125, 75, 41},   {150, 30, 15},     {150, -30, -15},
                           {125, -75, -41}, {76, -100, -90}, {-140, -58, -145}, {-140, 58, 145}};
constexpr SonarPos kB[] = {{70, 100, 90},   {125, 75, 41},   {144, 30, 15},     {144, -30, -15},
                           {120, -75, -41}, {70, -100, -90}, {-146, -58, -145}, {-146, 58, 145}};
constexpr SonarPos kCFront[] = {{147, 136, 90},   {193, 119, 50},  {227, 79, 30},
                                {245, 27, 10},    {245, -27, -10}, {227, -79, -30},
                                {193, -119, -50}, {147, -136, -90}};
constexpr SonarPos kCRear[] = {{-144, -136, -90}, {-189, -119, -130}, {-223, -79, -150},
                               {-241, -27, -170}, {-241, 27, 170},    {-223, 79, 150},
                               {-189, 119, 130},  {-144, 136, 90}};
constexpr SonarPos kDFront[] = {{69, 136, 90},    {114, 119, 50},  {148, 78, 30},
                                {166, 27, 10},    {166, -27, -10}, {148, -78, -30},
                                {114, -119, -50}, {69, -136, -90}};
constexpr SonarPos kDRear[] = {{-157, -136, -90}, {-203, -119, -130}, {-237, -78, -150},
                               {-255, -27, -170}, {-255, 27, 170},    {-237, 78, 150},
                               {-203, 119, 130},  {-157, 136, 90}};
constexpr SonarPos kMiddle[] = {{-20, 136, 90}, {24, 119, 50},  {58, 78, 30},    {77, 27, 10},
                                {77, -27, -10}, {58, -78, -30}, {24, -119, -50}, {-20, -136, -90}};
constexpr SonarPos kFarRear[] = {{-191, -136, -90}, {-237, -119, -130}, {-271, -78, -150},
                                 {-290, -27, -170}, {-290, 27, 170},    {-271, 78, 150},
                                 {-237, 119, 130},  {-191, 136, 90}};
constexpr SonarPos kG[] = {{100, 100, 90},  {120, 80, 30},   {130, 40, 15},   {130, 0, 0},
                           {130, -40, -15}, {120, -80, -30}, {100, -100, -90}};
// The eighth entry is the placeholder marker, which keeps this bank at eight so the next bank
// starts its numbering at 8.
constexpr SonarPos kHFrontLeft[] = {{152, 278, 90}, {200, 267, 65}, {241, 238, 45}, {274, 200, 35},
                                    {300, 153, 25}, {320, 96, 15},  {332, 33, 5},   {0, 0, -180}};
constexpr SonarPos kHFrontRight[] = {{332, -33, -5},   {320, -96, -15},  {300, -153, -25},
                                     {274, -200, -35}, {241, -238, -45}, {200, -267, -65},
                                     {152, -278, -90}, {0, 0, -180}};
// Also padded to eight, so in layouts H and K the rear-left bank starts at number 24.
constexpr SonarPos kHRearRight[] = {{-298, -278, -90},  {-347, -267, -115}, {-388, -238, -135},
                                    {-420, -200, -145}, {-447, -153, -155}, {-467, -96, -165},
                                    {-478, -33, -175},  {0, 0, -180}};
// Seven entries with no placeholder. In layout K, the following kNone bank brings the total to 8 +
// 8 + 8 + 7 + 1 = 32, which matches the sonar count of 32 in the hevo-yn row.
constexpr SonarPos kHRearLeft[] = {{-478, 33, 175},  {-467, 96, 165},  {-447, 153, 155},
                                   {-420, 200, 145}, {-388, 238, 135}, {-347, 267, 115},
                                   {-298, 278, 90}};
// Sixteen transducers in a single bank, numbered 0 to 15, for the 16-sonar wenza-yn row.
constexpr SonarPos kI[] = {
    {83, 229, 90},    {169, 202, 55},     {232, 134, 30},     {263, 46, 10},
    {263, -46, -10},  {232, -134, -30},   {169, -202, -55},   {83, -229, -90},
    {-83, -229, -90}, {-169, -202, -125}, {-232, -134, -150}, {-263, -46, -170},
    {-263, 46, 170},  {-232, 134, 150},   {-169, 202, 125},   {-83, 229, 90}};

// Layouts: banks in numbering order, ending with an empty bank.
constexpr SonarBank kEnd = {nullptr, 0};
// Every layout must end in kEnd, because applyModel stops at the first bank whose units pointer is
// null.
constexpr SonarBank kLayoutA[] = {bank(kA), kEnd};
constexpr SonarBank kLayoutB[] = {bank(kB), kEnd};
// Two banks of eight: front units get numbers 0–7 and rear units 8–15, giving the 16 sonars of the
// rows that use it.
constexpr SonarBank kLayoutC[] = {bank(kCFront), bank(kCRear), kEnd};
constexpr SonarBank kLayoutD[] = {bank(kDFront), bank(kDRear), kEnd};
// Three banks of eight give 24 numbers, matching the rows with a sonar count of 24.
constexpr SonarBank kLayoutE[] = {bank(kDFront), bank(kMiddle), bank(kDRear), kEnd};
constexpr SonarBank kLayoutF[] = {bank(kDFront), bank(kMiddle), bank(kDRear), bank(kFarRear), kEnd};
constexpr SonarBank kLayoutG[] = {bank(kG), kEnd};
constexpr SonarBank kLayoutH[] = {bank(kHFrontLeft), bank(kHFrontRight), bank(kHRearRight),
                                  bank(kHRearLeft), kEnd};
constexpr SonarBank kLayoutI[] = {bank(kI), kEnd};
// Uses the same banks as layout F in a different order, so here the rear units get 8–15 and the
// middle units 16–23.
constexpr SonarBank kLayoutJ[] = {bank(kDFront), bank(kDRear), bank(kMiddle), bank(kFarRear), kEnd};
constexpr SonarBank kLayoutK[] = {bank(kHFrontLeft), bank(kHFrontRight), bank(kHRearRight),
                                  bank(kHRearLeft),  bank(kNone),        kEnd};
// 8 + 7 + 1 = 16 numbers, matching the hevo-yn-tikra row's sonar count of 16.
constexpr SonarBank kLayoutL[] = {bank(kHRearRight), bank(kHRearLeft), bank(kNone), kEnd};

// One laser's settings; the fields left out keep the record's defaults.
struct LaserDesc {
  const char* type;
  const char* portType;
  const char* port;
  int x;  // mm
  int y;  // mm
  // Defaults apply to any description that leaves these fields out, such as the kLms entries
  // below.
  bool flipped = false;
  bool powerControlled = true;
  // An empty text here is copied into the record as an empty field, not skipped.
  const char* ignore = "";
  const char* startDegrees = "";
  const char* endDegrees = "";
  const char* increment = "";
};

// Aggregate initialisation fills type, port type, port, x and y in that order; everything after
// them keeps the member defaults.
constexpr LaserDesc kLms160x7 = {"lms2xx", "serial", "COM3", 160, 7};
constexpr LaserDesc kLms160x0 = {"lms2xx", "serial", "COM3", 160, 0};
constexpr LaserDesc kLms125x0 = {"lms2xx", "serial", "COM3", 125, 0};
constexpr LaserDesc kLms17x8 = {"lms2xx", "serial", "COM3", 17, 8};
constexpr LaserDesc kLms18x0 = {"lms2xx", "serial", "COM3", 18, 0};
constexpr LaserDesc kLms16x1 = {"lms2xx", "serial", "COM3", 16, 1};
constexpr LaserDesc kLms21x0 = {"lms2xx", "serial", "COM3", 21, 0};
// The two booleans override the defaults: the laser is not flipped and not power controlled.
constexpr LaserDesc kLuvoLaser = {"lms2xx", "serial", "COM3", 312, 0, false, false};
constexpr LaserDesc kHevoLaser = {"lms2xx", "serial", "COM2", 251, 0, true};
// Flipped and not power controlled, with an ignore text given as written; the degree and increment
// fields stay empty.
constexpr LaserDesc kWenzaLaser1 = {"lms2xx", "serial", "COM3", 37,
                                    0,        true,     false,  "-76--72 72-76"};
// Every field is set: flipped, power controlled, no ignore text, and start, end and increment
// given as text.
constexpr LaserDesc kWenzaLaser2 = {"urg", "serial", "COM1", 200,  0,    true,
                                    true,  "",       "-75",  "75", "1.0"};
constexpr LaserDesc kRolvaLaser = {"lms2xx", "serial", "COM2", -418, 0, true, true};
constexpr LaserDesc kDunkoLaser = {"lms2xx", "serial", "COM3", 690, 0, false, true};

// The diff conversion factor of the small bases.
constexpr double kThird = 0.0033333333333333335;

// Gives each class a plain function pointer that a table row can store. The caller owns the new
// object.
template <class T>
KvRobotParams* make() {
  return new T;
}

// snprintf copies at most N - 1 characters and always writes the terminator, so longer text is cut
// off. With N = 4, "COM3" is stored as "COM". N is deduced from a real array, so dest cannot be a
// pointer.
template <size_t N>
void copyText(char (&dest)[N], const char* text) {
  snprintf(dest, N, "%s", text);
}

// Overwrites every field of the record, including those the description leaves at its defaults.
void applyLaser(KvRobotParams::LaserData* laser, const LaserDesc& desc) {
  copyText(laser->myLaserType, desc.type);
  copyText(laser->myLaserPortType, desc.portType);
  copyText(laser->myLaserPort, desc.port);
  laser->myLaserX = desc.x;
  laser->myLaserY = desc.y;
  laser->myLaserFlipped = desc.flipped;
  laser->myLaserPowerControlled = desc.powerControlled;
  copyText(laser->myLaserIgnore, desc.ignore);
  copyText(laser->myLaserStartDegrees, desc.startDegrees);
  copyText(laser->myLaserEndDegrees, desc.endDegrees);
  copyText(laser->myLaserIncrement, desc.increment);
}

}  // namespace

// One built-in model. Lengths in mm, velocities in mm/sec and degrees/sec;
// a null layout, extras or laser means none.
struct KvRobotModelTable::Model {
  const char* subType;
  // One of the make instantiations; it builds the row's own class, not a bare KvRobotParams.
  KvRobotParams* (*create)();
  double radius;
  double diagonal;
  double width;
  double length;
  double lengthFront;
  double lengthRear;
  int maxVelocity;
  int maxRVelocity;
  // Stored as given and never checked against the layout; the rows keep it equal to the layout's
  // total, for example 16 for two banks of eight.
  int sonarNum;
  const SonarBank* sonar;
  double distConvFactor;
  double velConvFactor;
  double rangeConvFactor;
  double diffConvFactor;
  // Runs after the columns have been copied, so it can change any of them, and before the sonar
  // and lasers are set.
  void (*extras)(KvRobotParams*);
  const LaserDesc* laser1;
  const LaserDesc* laser2;
};

// clang-format off
const KvRobotModelTable::Model KvRobotModelTable::ourModels[] = {
  // subtype, class, radius, diagonal, width, length, front, rear, max vel, max rot vel,
  // sonar count and layout, dist, vel, range and diff conversion, extras, lasers 1 and 2
  {"tuvsa", make<KvRobotTuvsa>, 180, 120, 279, 330, 160, 170, 1000, 300, 8, kLayoutA,
   0.5083, 0.6154, 1, 0.011, nullptr, nullptr, nullptr},
  {"tuvsa-yn", make<KvRobotTuvsaYn>, 180, 120, 279, 330, 160, 170, 1000, 300, 8, kLayoutB,
   1, 1, 1, 0.011, nullptr, nullptr, nullptr},
  {"vomo", make<KvRobotVomo>, 500, 120, 505, 626, 313, 313, 1200, 300, 16, kLayoutC,
   1.32, 1, 0.268, 0.0034, nullptr, &kLms160x7, nullptr},
  {"vomu", make<KvRobotVomu>, 500, 120, 505, 626, 313, 313, 1200, 300, 16, kLayoutC,
   1.32, 1, 1, 0.0034, nullptr, &kLms160x7, nullptr},
  {"vozi", make<KvRobotVozi>, 500, 120, 505, 626, 313, 313, 1200, 300, 16, kLayoutC,
   1.136, 1, 0.268, 0.0032, nullptr, &kLms160x7, nullptr},
  {"velk", make<KvRobotVelk>, 250, 120, 425, 511, 210, 301, 2200, 500, 16, kLayoutD,
   0.84, 1, 0.268, 0.0056, nullptr, &kLms17x8, nullptr},
  {"velq", make<KvRobotVelq>, 250, 120, 425, 511, 210, 301, 2200, 500, 16, kLayoutD,
   0.969, 1, 0.268, 0.0056, nullptr, &kLms17x8, nullptr},
  {"vezu", make<KvRobotVezu>, 250, 120, 425, 511, 210, 301, 2200, 500, 16, kLayoutD,
   0.485, 1, 0.268, 0.006, nullptr, &kLms17x8, nullptr},
  {"velw", make<KvRobotVelw>, 250, 120, 425, 511, 210, 301, 2200, 500, 16, kLayoutD,
   0.485, 1, 1, 0.0056, nullptr, &kLms18x0, nullptr},
  {"vesk", make<KvRobotVesk>, 250, 120, 425, 511, 210, 301, 2200, 500, 16, kLayoutD,
   0.826, 1, 0.268, 0.0057, nullptr, nullptr, nullptr},
  {"vupi", make<KvRobotVupi>, 300, 120, 425, 513, 0, 0, 2200, 500, 24, kLayoutE,
   0.485, 1, 0.268, 0.006, bumpRingsAndTableIR, &kLms16x1, nullptr},
  {"vubo", make<KvRobotVubo>, 300, 120, 425, 513, 0, 0, 2200, 500, 24, kLayoutE,
   0.424, 1, 0.268, 0.0056, bumpRingsOnly, &kLms17x8, nullptr},
  {"bruxo", make<KvRobotBruxo>, 340, 120, 425, 513, 0, 0, 2200, 500, 32, kLayoutF,
   0.485, 1, 1, 0.006, tableSensingIR, &kLms21x0, nullptr},
  {"kadu", make<KvRobotKadu>, 220, 90, 400, 500, 0, 0, 400, 100, 7, kLayoutG,
   0.05066, 2.5332, 0.1734, kThird, noMoveCommandBase, nullptr, nullptr},
  {"semu", make<KvRobotSemu>, 220, 90, 400, 500, 0, 0, 400, 100, 7, kLayoutG,
   0.05066, 2.5332, 0.1734, kThird, noMoveCommandBase, nullptr, nullptr},
  {"semo", make<KvRobotSemo>, 220, 90, 400, 500, 0, 0, 400, 100, 7, kLayoutG,
   0.05066, 2.5332, 0.1734, kThird, noMoveCommandBase, nullptr, nullptr},
  {"kado", make<KvRobotKado>, 330, 120, 400, 500, 0, 0, 500, 100, 7, kLayoutG,
   0.07, 2.5332, 0.1734, kThird, noMoveCommandBase, nullptr, nullptr},
  {"kuzi", make<KvRobotKuzi>, 220, 90, 400, 500, 0, 0, 400, 100, 7, kLayoutG,
   0.05066, 2.5332, 0.1734, kThird, noMoveCommandBase, nullptr, nullptr},
  {"sebo", make<KvRobotSebo>, 220, 90, 400, 500, 0, 0, 400, 100, 7, kLayoutG,
   0.05066, 2.5332, 0.1734, kThird, noMoveCommandBase, nullptr, nullptr},
  {"luvo", make<KvRobotLuvo>, 180, 120, 400, 500, 0, 0, 0, 0, 0, nullptr,
   1, 0.6154, 1, 0.011, luvoBase, &kLuvoLaser, nullptr},
  {"hevo", make<KvRobotHevo>, 550, 240, 680, 911, 369, 542, 2000, 360, 32, kLayoutH,
   0.5813, 1, 1, 0.00373, hevoBase, &kHevoLaser, nullptr},
  {"velw+", make<KvRobotVelwPlus>, 250, 120, 425, 511, 210, 301, 2200, 500, 16, kLayoutD,
   0.485, 1, 1, 0.0056, nullptr, &kLms18x0, nullptr},
  {"vomu+", make<KvRobotVomuPlus>, 500, 120, 505, 626, 313, 313, 1200, 300, 16, kLayoutC,
   0.465, 1, 1, 0.0034, nullptr, &kLms160x7, nullptr},
  {"gomo", make<KvRobotGomo>, 500, 120, 505, 626, 313, 313, 1200, 300, 16, kLayoutC,
   0.465, 1, 1, 0.0034, novatelGps, &kLms160x0, nullptr},
  {"gelk", make<KvRobotGelk>, 250, 120, 425, 511, 210, 301, 2200, 500, 16, kLayoutD,
   0.485, 1, 1, 0.0056, nullptr, &kLms18x0, nullptr},
  {"bruxo+", make<KvRobotBruxoPlus>, 340, 120, 425, 511, 210, 301, 2200, 500, 32, kLayoutF,
   0.485, 1, 1, 0.006, tableSensingIR, &kLms21x0, nullptr},
  {"gelk-yn", make<KvRobotGelkYN>, 250, 120, 425, 511, 210, 301, 2200, 500, 16, kLayoutD,
   1, 1, 1, 0.0056, novatelGps, &kLms21x0, nullptr},
  {"gomo-yn", make<KvRobotGomoYN>, 500, 120, 505, 626, 313, 313, 1200, 300, 16, kLayoutC,
   1, 1, 1, 0.0034, novatelGps, &kLms125x0, nullptr},
  {"gomiv-yn", make<KvRobotGomivYN>, 500, 120, 490, 626, 313, 313, 1200, 300, 16, kLayoutC,
   1, 1, 1, 0.0034, novatelGps, &kLms125x0, nullptr},
  {"wenza-yn", make<KvRobotWenzaYN>, 250, 120, 425, 510, 255, 255, 2200, 500, 16, kLayoutI,
   1, 1, 1, 0.0056, wenzaBase, &kWenzaLaser1, &kWenzaLaser2},
  {"finta-yn", make<KvRobotFintaYN>, 340, 120, 425, 513, 0, 0, 2200, 500, 32, kLayoutJ,
   1, 1, 1, 0.006, tableSensingIR, &kLms21x0, nullptr},
  {"hevo-yn", make<KvRobotHevoYN>, 550, 240, 680, 911, 369, 542, 2000, 360, 32, kLayoutK,
   1, 1, 1, 0.00373, hevoBase, &kHevoLaser, nullptr},
  {"hevo-yn-tikra", make<KvRobotHevoYNtikra>, 550, 240, 680, 911, 369, 542, 2000, 360, 16,
   kLayoutL, 1, 1, 1, 0.00373, hevoBase, &kHevoLaser, nullptr},
  {"rolva-yn", make<KvRobotRolvaYN>, 550, 300, 680, 1340, 0, 0, 2000, 360, 0, nullptr,
   1, 1, 1, 0.00373, rolvaBase, &kRolvaLaser, nullptr},
  {"dunko", make<KvRobotDunko>, 833, 400, 1270, 1410, 0, 0, 2200, 190, 0, nullptr,
   1, 1, 1, 0.0056, dunkoBase, &kDunkoLaser, nullptr},
};
// clang-format on

void KvRobotModelTable::apply(KvRobotParams* params, const char* subType) {
  // Called from the model constructors with their own literal subtype. An unknown subtype leaves
  // params with whatever values it already had.
  const Model* model = find(subType, false);
  if (model != nullptr) applyModel(params, *model);
}

KvRobotParams* KvRobotModelTable::create(const char* subType) {
  // Case is ignored here: "VOMO" finds the "vomo" row and calls make<KvRobotVomo>, whose
  // constructor then applies "vomo" exactly. The stored subclass therefore takes the table's
  // spelling.
  const Model* model = find(subType, true);
  return model != nullptr ? model->create() : nullptr;
}

// Returns the first row that matches, scanning in table order. A null subType returns null without
// scanning.
const KvRobotModelTable::Model* KvRobotModelTable::find(const char* subType, bool ignoreCase) {
  if (subType == nullptr) return nullptr;
  for (const Model& model : ourModels) {
    bool same = ignoreCase ? KvUtil::strcasecmp(model.subType, subType) == 0
                           : strcmp(model.subType, subType) == 0;
    if (same) return &model;
  }
  return nullptr;
}

void KvRobotModelTable::applyModel(KvRobotParams* params, const Model& model) {
  // Text is cut off if it is longer than the mySubclass buffer.
  copyText(params->mySubclass, model.subType);
  params->myRobotRadius = model.radius;
  params->myRobotDiagonal = model.diagonal;
  params->myRobotWidth = model.width;
  params->myRobotLength = model.length;
  params->myRobotLengthFront = model.lengthFront;
  params->myRobotLengthRear = model.lengthRear;
  params->myMaxVelocity = model.maxVelocity;
  params->myMaxRVelocity = model.maxRVelocity;
  params->mySonarNum = model.sonarNum;
  params->myDistConvFactor = model.distConvFactor;
  params->myVelConvFactor = model.velConvFactor;
  params->myRangeConvFactor = model.rangeConvFactor;
  params->myDiffConvFactor = model.diffConvFactor;
  if (model.extras != nullptr) model.extras(params);
  // Numbering continues from one bank to the next: in layout C, kCFront gets 0–7 and kCRear gets
  // 8–15.
  int number = 0;
  // Ends when the row has no layout or when the loop reaches the kEnd bank.
  for (const SonarBank* bank = model.sonar; bank != nullptr && bank->units != nullptr; ++bank) {
    for (size_t i = 0; i < bank->count; ++i, ++number) {
      params->setSonarUnit(number, bank->units[i].x, bank->units[i].y, bank->units[i].th);
    }
  }
  // A library built for fewer lasers has no record to fill; skipped silently.
  const LaserDesc* lasers[] = {model.laser1, model.laser2};
  for (int i = 0; i < 2; ++i) {
    // Laser records are numbered from 1, so laser1 goes to record 1 and laser2 to record 2.
    KvRobotParams::LaserData* laser = params->getLaserData(i + 1);
    if (lasers[i] != nullptr && laser != nullptr) applyLaser(laser, *lasers[i]);
  }
}

void KvRobotModelTable::noMoveCommandBase(KvRobotParams* params) {
  // Shared by the kadu, semu, semo, kado, kuzi and sebo rows. The fixed values here apply to each
  // of them whatever their own columns say.
  params->myHasMoveCommand = false;
  params->mySwitchToBaudRate = 0;
  params->myAngleConvFactor = 0.0061359;
  params->myVel2Divisor = 4;
  params->myNumFrontBumpers = 0;
  params->myNumRearBumpers = 0;
  params->myTransVelMax = 400;
  params->myRotVelMax = 100;
  params->mySettableAccsDecs = false;
}

void KvRobotModelTable::bumpRingsOnly(KvRobotParams* params) {
  params->myFrontBumpers = true;
  params->myRearBumpers = true;
}

// Stacks table IR on top of the front and rear bumper flags that bumpRingsOnly sets.
void KvRobotModelTable::bumpRingsAndTableIR(KvRobotParams* params) {
  bumpRingsOnly(params);
  params->myTableSensingIR = true;
}

// Through this chain, a row using tableSensingIR ends up with both bumper flags, table IR, new
// table IR, IO packet requests and four IR units.
void KvRobotModelTable::tableSensingIR(KvRobotParams* params) {
  bumpRingsAndTableIR(params);
  params->myRequestIOPackets = true;
  params->myNewTableSensingIR = true;
  params->myIRNum = 4;
  // number, type, persistence (cycles), x, y (mm)
  const int units[4][5] = {
      {0, 1, 2, 333, -233}, {1, 1, 2, 333, 233}, {2, 1, 2, -2, -116}, {3, 1, 2, -2, 116}};
  // The five columns of each row go to setIRUnit in the order given in the comment above.
  for (const auto& unit : units) params->setIRUnit(unit[0], unit[1], unit[2], unit[3], unit[4]);
}

void KvRobotModelTable::luvoBase(KvRobotParams* params) {
  // Used only by the luvo row, which also has no sonar layout and a sonar count of 0.
  params->myHasMoveCommand = false;
  params->mySwitchToBaudRate = 0;
  params->myNumFrontBumpers = 0;
  params->myNumRearBumpers = 0;
  params->mySettableVelMaxes = false;
  params->mySettableAccsDecs = false;
}

void KvRobotModelTable::hevoBase(KvRobotParams* params) {
  // Sets 7 front bumpers; the rear bumper count is left as bumpRingsOnly leaves it. Shared by all
  // three hevo rows.
  bumpRingsOnly(params);
  params->myNumFrontBumpers = 7;
  copyText(params->myGPSPort, "COM3");
}

// Sets the antenna offset and the receiver type only; the GPS port keeps its earlier value.
void KvRobotModelTable::novatelGps(KvRobotParams* params) {
  params->myGPSPX = -160;
  params->myGPSPY = 120;
  copyText(params->myGPSType, "novatel");
}

void KvRobotModelTable::wenzaBase(KvRobotParams* params) {
  // Six bumpers at each end, with IO packets requested.
  bumpRingsOnly(params);
  params->myRequestIOPackets = true;
  params->myNumFrontBumpers = 6;
  params->myNumRearBumpers = 6;
}

void KvRobotModelTable::rolvaBase(KvRobotParams* params) {
  // Four front and three rear bumpers, and maximum velocities that cannot be set.
  bumpRingsOnly(params);
  params->myNumFrontBumpers = 4;
  params->myNumRearBumpers = 3;
  params->mySettableVelMaxes = false;
  copyText(params->myGPSPort, "COM3");
}

void KvRobotModelTable::dunkoBase(KvRobotParams* params) {
  // Only the GPS x offset is set here; y keeps its earlier value. The lateral velocity limit of
  // 2200 is set along with the flag that turns lateral velocity on.
  bumpRingsOnly(params);
  params->myMaxLatVelocity = 2200;
  params->myHasMoveCommand = false;
  params->myNumRearBumpers = 3;
  params->myHasLatVel = true;
  params->myGPSPX = -200;
  copyText(params->myGPSType, "trimble");
  params->myGPSBaud = 38400;
}
