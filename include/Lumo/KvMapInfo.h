#pragma once

#include <cstddef>
#include <list>
#include <map>
#include <string>

#include "Lumo/KvFunctor.h"
#include "Lumo/KvMapInfoInterface.h"
#include "Lumo/KvTime.h"
#include "Lumo/KvUtil.h"

class KvArgumentBuilder;
class KvFileParser;
class KvMapFileLineSet;

// The information component of a map: the lines of each information type,
// read through the map's file parser under the type's keyword (the prefix,
// "_" for inactive lines, then the type name), written to a line functor,
// handed out and replaced with change records. The types are fixed at
// construction. No lock: reached under the map's mutex.
class KvMapInfo : public KvMapInfoInterface {
 public:
  // The lines of one information type; owns them and its handler functor.
  class KvMapInfoData {
   public:
    // owner: NULL for a record without a handler; keyword: NULL as empty;
    // type: -1 for a type given by name only.
    KvMapInfoData(KvMapInfo* owner, const char* keyword, int type);
    KvMapInfoData(KvMapInfo* owner, const KvMapInfoData& other);
    KvMapInfoData(const KvMapInfoData&) = delete;
    KvMapInfoData& operator=(const KvMapInfoData& other);
    ~KvMapInfoData();

    // Deletes and empties the lines.
    void deleteLines();

    KvMapInfo* myOwner;
    int myType;
    std::string myKeyword;
    std::list<KvArgumentBuilder*> myInfoList;
    KvRetFunctor1C<bool, KvMapInfo, KvArgumentBuilder*>* myInfoCB;

   private:
    void copyLines(const KvMapInfoData& other);
  };

  // Without a list the eight default types; keywordPrefix: NULL as empty.
  explicit KvMapInfo(const char** infoNameList = nullptr, size_t infoNameCount = 0,
                     const char* keywordPrefix = nullptr);
  KvMapInfo(const KvMapInfo& other);
  KvMapInfo& operator=(const KvMapInfo& other);
  ~KvMapInfo() override;

  int getInfoCount() override;
  std::list<std::string> getInfoNames() override;
  std::list<KvArgumentBuilder*>* getInfo(const char* infoName) override;
  std::list<KvArgumentBuilder*>* getInfo(int infoType) override;
  std::list<KvArgumentBuilder*>* getMapInfo() override;
  bool setInfo(const char* infoName, const std::list<KvArgumentBuilder*>* infoList,
               KvMapChangeDetails* changeDetails) override;
  bool setInfo(int infoType, const std::list<KvArgumentBuilder*>* infoList,
               KvMapChangeDetails* changeDetails) override;
  bool setMapInfo(const std::list<KvArgumentBuilder*>* mapInfo,
                  KvMapChangeDetails* changeDetails) override;
  void writeInfoToFunctor(KvFunctor1<const char*>* functor, const char* endOfLineChars) override;
  const char* getInfoName(int infoType) override;

  // Empties every type; the types stay.
  virtual void clear();
  virtual bool addToFileParser(KvFileParser* parser);
  virtual bool remFromFileParser(KvFileParser* parser);
  virtual KvTime getTimeChanged() const { return myTimeChanged; }

  // The handler of every information keyword.
  bool handleInfo(KvArgumentBuilder* arg);
  // NULL for NULL, empty or unknown names.
  KvMapInfoData* getInfoData(const char* infoName);
  KvMapInfoData* findInfoDataByKeyword(const char* keyword);
  // The lines of one type, without line ends, as change-detection groups;
  // lines whose first word the change details name as a child become children.
  void writeInfoToLineSet(const char* infoName, KvMapFileLineSet* lineSet,
                          KvMapChangeDetails* changeDetails);
  // For a map that changed a type's lines directly.
  void setChanged() { myTimeChanged.setToNow(); }

 private:
  void addType(const char* name, int type);
  void copyTypes(const KvMapInfo& other);
  void deleteTypes();
  using InfoDataMap = std::map<std::string, KvMapInfoData*, KvStrCaseCmpOp>;
  // end() for NULL, empty or unknown names.
  InfoDataMap::iterator findType(const char* infoName);

  KvTime myTimeChanged;
  int myNumInfos;
  std::string myPrefix;
  std::map<int, std::string> myInfoTypeToNameMap;
  InfoDataMap myInfoNameToDataMap;
  std::map<std::string, std::string, KvStrCaseCmpOp> myKeywordToInfoNameMap;
};
