/*
 * Tests the directory-listing service by building a KvServerFileLister on the fixture's server and
 * sending it getDirListing and getDirListingMultiplePackets requests from the fixture's client.
 * start builds the lister and has the client collect both reply types. listSingle and listMulti
 * then decode the replies with the fixture's codeAndName and readString, and readEntry decodes
 * each entry. A single-packet reply holds a code and the directory as sent, then a directory count
 * with its entries and a file count with its entries. A multi-packet reply is a series of packets,
 * each with code, name, count and typed entries, closed by a packet with no data.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "FileServiceFixture.h"
#include "KvNetworking/KvServerFileLister.h"
#include "LogCapture.h"
#include "Lumo/KvUtil.h"

namespace {

struct Listed {
  int type;  // 1 directory, 2 file; 0 in a single-packet listing
  std::string name;
  // The third 4-byte field after the name; the two before it are read and dropped by readEntry.
  uint32_t size;
};

class FileListing : public kvtest::FileServiceFixture {
 protected:
  // With defaultDir null the lister is built without a default directory, which
  // DefaultDirectoryOnlyWhenGiven shows leaves getDefaultUploadDownloadDir unregistered.
  void start(const char* defaultDir = nullptr) {
    myLister.reset(new KvServerFileLister(&myNet.server(), myBase.path().c_str(), defaultDir));
    ASSERT_TRUE(myNet.start());
    ASSERT_TRUE(myNet.client().collect("getDirListing"));
    ASSERT_TRUE(myNet.client().collect("getDirListingMultiplePackets"));
  }

  // The reads must follow the wire order: type byte (multi-packet only), name, two skipped 4-byte
  // fields, then size. One read too many or too few shifts every later entry in the packet.
  static Listed readEntry(KvNetPacket* packet, bool typed) {
    Listed entry;
    entry.type = typed ? packet->bufToByte() : 0;
    entry.name = readString(packet);
    packet->bufToUByte4();
    packet->bufToUByte4();
    entry.size = packet->bufToUByte4();
    return entry;
  }

  // The single-packet listing: code, then directories and files.
  int listSingle(const std::string& dir, std::vector<Listed>* dirs, std::vector<Listed>* files) {
    EXPECT_TRUE(send("getDirListing", dir));
    KvNetPacket reply;
    // -1 means no reply came, which no server code uses, so callers can tell a lost reply from a
    // refusal.
    if (!myNet.client().next("getDirListing", &reply)) return -1;
    const auto head = codeAndName(&reply);
    EXPECT_EQ(head.second, dir) << "the reply repeats the directory as sent";
    // A nonzero code carries no counts, so the lists are left untouched and the code is returned.
    if (head.first != 0) return head.first;
    // The braced list fixes the order: the first count and its entries fill dirs, the second fill
    // files.
    for (std::vector<Listed>* list : {dirs, files}) {
      const int count = reply.bufToUByte2();
      for (int i = 0; i < count; ++i) list->push_back(readEntry(&reply, false));
    }
    // A read position equal to the data length proves the two counts covered every entry exactly.
    EXPECT_EQ(reply.getDataReadLength(), reply.getDataLength()) << "counts match the entries";
    return 0;
  }

  // The multi-packet listing: code, entries, and the number of data packets.
  int listMulti(const std::string& dir, std::vector<Listed>* entries, int* packets) {
    EXPECT_TRUE(send("getDirListingMultiplePackets", dir));
    *packets = 0;
    // Starts at -1, so a terminator that arrives before any data packet returns -1 rather than
    // success.
    int code = -1;
    for (;;) {
      KvNetPacket reply;
      if (!myNet.client().next("getDirListingMultiplePackets", &reply)) return -1;
      // A packet with no data ends the series; the code of the last data packet is returned.
      if (reply.getDataLength() == 0) return code;
      ++*packets;
      const auto head = codeAndName(&reply);
      code = head.first;
      EXPECT_EQ(head.second, dir);
      // A refusal packet has no count after the name, so the loop only waits for the terminator.
      if (code != 0) continue;
      const int count = reply.bufToUByte2();
      for (int i = 0; i < count; ++i) entries->push_back(readEntry(&reply, true));
      EXPECT_EQ(reply.getDataReadLength(), reply.getDataLength());
      // Each data packet stays within this bound, which is what forces the 200-name folder across
      // several packets.
      EXPECT_LE(reply.getDataLength(), 32000 - 8);
    }
  }

  static std::vector<std::string> names(const std::vector<Listed>& list) {
    std::vector<std::string> result;
    for (const Listed& entry : list) result.push_back(entry.name);
    return result;
  }

  // Kept for the whole test so the lister's commands stay served; start replaces it.
  std::unique_ptr<KvServerFileLister> myLister;
};

// The fixture adds sub and the link out to the base, so sub is listed and out is not. The
// multi-packet listing has eight entries: Alpha, beta, sub, A.txt, b.txt, big.bin, Readme and
// README.
TEST_F(FileListing, SinglePacketSortsIgnoringCaseHidesDotNamesAndDropsCaseDuplicates) {
  myBase.makeDir("beta");
  myBase.makeDir("Alpha");
  myBase.makeDir(".hiddenDir");
  myBase.write("b.txt", "bb");
  myBase.write("A.txt", "a");
  myBase.write(".hidden", "h");
  myBase.write("Readme", "1");
  myBase.write("README", "22");
  myBase.write("big.bin", std::string(70000, 'x'));
  start();
  kvtest::LogCapture log;
  std::vector<Listed> dirs;
  std::vector<Listed> files;
  // An empty name lists the base directory itself.
  ASSERT_EQ(listSingle("", &dirs, &files), 0);
  EXPECT_EQ(names(dirs), (std::vector<std::string>{"Alpha", "beta", "sub"}))
      << "the link leading out of the base directory is not listed";
  ASSERT_EQ(files.size(), 4u);
  EXPECT_EQ(files[0].name, "A.txt");
  EXPECT_EQ(files[1].name, "b.txt");
  EXPECT_EQ(files[2].name, "big.bin");
  // 70000 does not fit in 16 bits, so this checks the full 4-byte size field.
  EXPECT_EQ(files[2].size, 70000u);
  // Only one of Readme and README survives the single-packet listing; the test accepts either, as
  // long as it equals readme ignoring case.
  EXPECT_EQ(KvUtil::strcasecmp(files[3].name, "readme"), 0);
  EXPECT_TRUE(log.contains("duplicates"));
  EXPECT_FALSE(log.contains("left out")) << "everything fits";

  std::vector<Listed> entries;
  int packets = 0;
  ASSERT_EQ(listMulti("", &entries, &packets), 0);
  EXPECT_EQ(packets, 1);
  EXPECT_EQ(entries.size(), 8u) << "both Readme and README, no hidden names, no link out";
  for (const Listed& entry : entries)
    EXPECT_EQ(entry.type,
              entry.name == "Alpha" || entry.name == "beta" || entry.name == "sub" ? 1 : 2)
        << entry.name;
}

// A leading blank is dropped and backslashes act as separators, and a trailing slash is accepted.
// The case-changed spelling gets code 2, so the directory lookup matches case even though the
// duplicate check does not.
TEST_F(FileListing, NestedFolderWithLeadingBlankAndBackslashes) {
  myBase.makeDir("sub/inner");
  myBase.write("sub/inner/deep.txt", "deep");
  start();
  for (const std::string dir : {" sub\\inner", "sub/inner/", "SUB/inner"}) {
    SCOPED_TRACE(dir);
    std::vector<Listed> dirs;
    std::vector<Listed> files;
    if (dir == "SUB/inner") {
      EXPECT_EQ(listSingle(dir, &dirs, &files), 2) << "listing does not match case";
      continue;
    }
    ASSERT_EQ(listSingle(dir, &dirs, &files), 0);
    EXPECT_TRUE(dirs.empty());
    EXPECT_EQ(names(files), std::vector<std::string>{"deep.txt"});
  }
}

// Each name climbs out of the base, is absolute, starts with a tilde or backslash, or resolves
// through the fixture's link out.
TEST_F(FileListing, NamesThatLeaveTheBaseAreRefusedWithCodeOne) {
  start();
  for (const std::string dir : {"../x", "a/../b", "/etc", "~user", "\\x", "out", "out/"}) {
    SCOPED_TRACE(dir);
    std::vector<Listed> dirs;
    std::vector<Listed> files;
    EXPECT_EQ(listSingle(dir, &dirs, &files), 1);
    std::vector<Listed> entries;
    int packets = 0;
    EXPECT_EQ(listMulti(dir, &entries, &packets), 1);
    // packets counts only data packets, so a refusal is exactly one code packet before the empty
    // one.
    EXPECT_EQ(packets, 1) << "the code packet, then the empty packet";
    EXPECT_TRUE(entries.empty());
  }
}

// A name that does not exist and a plain file both give code 2.
TEST_F(FileListing, MissingDirectoryIsCodeTwo) {
  myBase.write("plain.txt", "not a directory");
  start();
  for (const std::string dir : {"nothere", "plain.txt"}) {
    std::vector<Listed> dirs;
    std::vector<Listed> files;
    EXPECT_EQ(listSingle(dir, &dirs, &files), 2) << dir;
  }
}

// sub is empty from the fixture, yet one data packet with count 0 still comes before the
// terminator.
TEST_F(FileListing, EmptyDirectoryGivesOneMultiPacketWithCountZero) {
  start();
  std::vector<Listed> entries;
  int packets = 0;
  ASSERT_EQ(listMulti("sub", &entries, &packets), 0);
  EXPECT_EQ(packets, 1);
  EXPECT_TRUE(entries.empty());
}

// Each name is 200 repeated letters plus its index, at least 201 characters, so the names alone
// take over 40000 bytes and cannot share one packet.
TEST_F(FileListing, FolderWhoseNamesOverflowOnePacket) {
  const std::string folder = myBase.makeDir("many");
  for (int i = 0; i < 200; ++i)
    myBase.write("many/" + std::string(200, 'a' + i % 26) + std::to_string(i), "");
  start();
  std::vector<Listed> entries;
  int packets = 0;
  ASSERT_EQ(listMulti("many", &entries, &packets), 0);
  EXPECT_GE(packets, 2);
  EXPECT_EQ(entries.size(), 200u) << "every entry, spread over packets with their own counts";

  kvtest::LogCapture log;
  std::vector<Listed> dirs;
  std::vector<Listed> files;
  ASSERT_EQ(listSingle("many", &dirs, &files), 0);
  EXPECT_GT(files.size(), 100u);
  EXPECT_LT(files.size(), 200u) << "what fits, with counts that match";
  // The logged count is exactly the entries the single packet dropped, for example 200 - 150 = 50
  // if 150 fit.
  EXPECT_TRUE(log.hasLine("KvServerFileLister: " + std::to_string(200 - files.size()) +
                          " entries of 'many' do not fit in one packet and are left out"));
}

TEST_F(FileListing, DefaultDirectoryOnlyWhenGiven) {
  start("maps");
  ASSERT_TRUE(myNet.client().collect("getDefaultUploadDownloadDir"));
  ASSERT_TRUE(myNet.client().base().requestOnce("getDefaultUploadDownloadDir"));
  KvNetPacket reply;
  ASSERT_TRUE(myNet.client().next("getDefaultUploadDownloadDir", &reply));
  reply.resetRead();
  EXPECT_EQ(readString(&reply), "maps");

  // A separate server, never started, is used only to see which commands a lister without a
  // default directory registers; findCommandFromName gives 0 for an unregistered name.
  KvServerBase other(false, "Other", false, "", "", false, false, false, true, true);
  KvServerFileLister without(&other, myBase.path().c_str());
  EXPECT_EQ(other.findCommandFromName("getDefaultUploadDownloadDir"), 0u);
  EXPECT_NE(other.findCommandFromName("getDirListing"), 0u);
}

TEST_F(FileListing, NullClientBuildsTheReplyAndSendsNothing) {
  start();
  KvNetPacket request;
  request.strToBuf("sub");
  request.resetRead();
  // The request is rewound before each call so both handlers read "sub" from its start.
  myLister->getDirListing(nullptr, &request);
  request.resetRead();
  myLister->getDirListingMultiplePackets(nullptr, &request);
  // With a null client the handlers must still run, but no reply may reach the real client within
  // 100 ms.
  EXPECT_TRUE(myNet.client().nothingFor("getDirListing", 100));
}

}  // namespace
