/*
 * Defines the constructors of the built-in model classes and a factory that picks a class by
 * subtype. Each constructor fills its own fields from the model table, using a subtype string that
 * must match a table row exactly. KvRobotModels::create asks the table for a case-insensitive
 * match, falls back to a KvRobotGeneric, and reports through knownModel whether a match was found.
 */
#include "Lumo/KvRobotModels.h"

#include "robot/KvRobotModelTable.h"

// Has no table row, so it keeps the base defaults.
KvRobotGeneric::KvRobotGeneric() = default;
// The string must match the table's spelling and case exactly. A mismatch raises no error and
// leaves the object with the base defaults.
KvRobotTuvsa::KvRobotTuvsa() {
  KvRobotModelTable::apply(this, "tuvsa");
}
KvRobotTuvsaYn::KvRobotTuvsaYn() {
  KvRobotModelTable::apply(this, "tuvsa-yn");
}
KvRobotVomo::KvRobotVomo() {
  KvRobotModelTable::apply(this, "vomo");
}
KvRobotVomu::KvRobotVomu() {
  KvRobotModelTable::apply(this, "vomu");
}
KvRobotVozi::KvRobotVozi() {
  KvRobotModelTable::apply(this, "vozi");
}
KvRobotVelk::KvRobotVelk() {
  KvRobotModelTable::apply(this, "velk");
}
KvRobotVelq::KvRobotVelq() {
  KvRobotModelTable::apply(this, "velq");
}
KvRobotVezu::KvRobotVezu() {
  KvRobotModelTable::apply(this, "vezu");
}
KvRobotVelw::KvRobotVelw() {
  KvRobotModelTable::apply(this, "velw");
}
KvRobotVesk::KvRobotVesk() {
  KvRobotModelTable::apply(this, "vesk");
}
KvRobotVupi::KvRobotVupi() {
  KvRobotModelTable::apply(this, "vupi");
}
KvRobotVubo::KvRobotVubo() {
  KvRobotModelTable::apply(this, "vubo");
}
KvRobotBruxo::KvRobotBruxo() {
  KvRobotModelTable::apply(this, "bruxo");
}
KvRobotKadu::KvRobotKadu() {
  KvRobotModelTable::apply(this, "kadu");
}
KvRobotSemu::KvRobotSemu() {
  KvRobotModelTable::apply(this, "semu");
}
KvRobotSemo::KvRobotSemo() {
  KvRobotModelTable::apply(this, "semo");
}
KvRobotKado::KvRobotKado() {
  KvRobotModelTable::apply(this, "kado");
}
KvRobotKuzi::KvRobotKuzi() {
  KvRobotModelTable::apply(this, "kuzi");
}
KvRobotSebo::KvRobotSebo() {
  KvRobotModelTable::apply(this, "sebo");
}
KvRobotLuvo::KvRobotLuvo() {
  KvRobotModelTable::apply(this, "luvo");
}
KvRobotHevo::KvRobotHevo() {
  KvRobotModelTable::apply(this, "hevo");
}
KvRobotVelwPlus::KvRobotVelwPlus() {
  KvRobotModelTable::apply(this, "velw+");
}
KvRobotVomuPlus::KvRobotVomuPlus() {
  KvRobotModelTable::apply(this, "vomu+");
}
KvRobotGomo::KvRobotGomo() {
  KvRobotModelTable::apply(this, "gomo");
}
KvRobotGelk::KvRobotGelk() {
  KvRobotModelTable::apply(this, "gelk");
}
KvRobotBruxoPlus::KvRobotBruxoPlus() {
  KvRobotModelTable::apply(this, "bruxo+");
}
KvRobotGelkYN::KvRobotGelkYN() {
  KvRobotModelTable::apply(this, "gelk-yn");
}
KvRobotGomoYN::KvRobotGomoYN() {
  KvRobotModelTable::apply(this, "gomo-yn");
}
KvRobotGomivYN::KvRobotGomivYN() {
  KvRobotModelTable::apply(this, "gomiv-yn");
}
KvRobotWenzaYN::KvRobotWenzaYN() {
  KvRobotModelTable::apply(this, "wenza-yn");
}
KvRobotFintaYN::KvRobotFintaYN() {
  KvRobotModelTable::apply(this, "finta-yn");
}
KvRobotHevoYN::KvRobotHevoYN() {
  KvRobotModelTable::apply(this, "hevo-yn");
}
// The longest subtype in the table; its text must still fit the mySubclass buffer, or copyText
// cuts it off.
KvRobotHevoYNtikra::KvRobotHevoYNtikra() {
  KvRobotModelTable::apply(this, "hevo-yn-tikra");
}
KvRobotRolvaYN::KvRobotRolvaYN() {
  KvRobotModelTable::apply(this, "rolva-yn");
}
KvRobotDunko::KvRobotDunko() {
  KvRobotModelTable::apply(this, "dunko");
}

// Never returns null, and the caller owns the result. "Hevo-YN" finds the hevo-yn row and sets
// *knownModel to true; an unknown name gives a KvRobotGeneric and false.
KvRobotParams* KvRobotModels::create(const char* subType, bool* knownModel) {
  KvRobotParams* params = KvRobotModelTable::create(subType);
  // knownModel is optional; a null pointer just skips the report.
  if (knownModel != nullptr) *knownModel = params != nullptr;
  return params != nullptr ? params : new KvRobotGeneric;
}
