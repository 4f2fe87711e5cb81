#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <string>

#include "Lumo/KvLog.h"

// The per-command traffic tables that the server's connections and the
// client log: one row per command, then totals. Counts are {tcp packets,
// tcp bytes, udp packets, udp bytes}; rates are bytes per whole second.
class KvTrafficLog {
 public:
  using Totals = long[4];
  using NameOf = std::function<const char*(unsigned int)>;

  // Rows in ascending command order, summed into totals. A command without a
  // name gets "#n" from 256 up and no row below.
  template <class TrackerMap>
  static void logRows(const TrackerMap& trackers, const NameOf& nameOf, long seconds, bool terse,
                      Totals totals) {
    for (const auto& entry : trackers) {
      const long counts[4] = {long(entry.second->myPacketsTcp), long(entry.second->myBytesTcp),
                              long(entry.second->myPacketsUdp), long(entry.second->myBytesUdp)};
      for (int i = 0; i < 4; ++i) totals[i] += counts[i];
      const char* name = nameOf(entry.first);
      char label[32];
      if (name == nullptr) {
        if (entry.first < 256) continue;
        snprintf(label, sizeof label, "#%d", int(entry.first));
        name = label;
      }
      logLine(terse, "%35s", name, counts, seconds, "udp B/s ");
    }
  }

  static void logTotal(const char* label, const Totals totals, long seconds, bool terse) {
    logLine(terse, "%-35s", label, totals, seconds, "udp B/sec");
  }

  // One direction: a blank line, the heading, the rows, a blank line, the total.
  template <class TrackerMap>
  static void logDirection(const std::string& heading, const TrackerMap& trackers,
                           const NameOf& nameOf, long seconds, bool terse, const char* totalLabel,
                           Totals totals) {
    KvLog::log(KvLog::Terse, "%s", "");
    KvLog::log(KvLog::Terse, "%s", heading.c_str());
    logRows(trackers, nameOf, seconds, terse, totals);
    KvLog::log(KvLog::Terse, "%s", "");
    logTotal(totalLabel, totals, seconds, terse);
  }

  // The closing total of both directions between blank lines.
  static void logSum(const Totals received, const Totals sent, long seconds, bool terse) {
    long both[4];
    for (int i = 0; i < 4; ++i) both[i] = received[i] + sent[i];
    KvLog::log(KvLog::Terse, "%s", "");
    logTotal("Total Sent and Received", both, seconds, terse);
    KvLog::log(KvLog::Terse, "%s", "");
  }

  // Counts one packet of length bytes in a tracker's TCP or UDP pair.
  template <class Tracker>
  static void count(Tracker* tracker, long length, bool tcp) {
    (tcp ? tracker->myPacketsTcp : tracker->myPacketsUdp) += 1;
    (tcp ? tracker->myBytesTcp : tracker->myBytesUdp) += static_cast<uint32_t>(length);
  }

 private:
  static void logLine(bool terse, const char* labelFormat, const char* label, const long counts[4],
                      long seconds, const char* lastUnit) {
    char head[64];
    snprintf(head, sizeof head, labelFormat, label);
    if (terse)
      KvLog::log(KvLog::Terse, "%s %7ld pkts %10ld B %7ld B/sec", head, counts[0] + counts[2],
                 counts[1] + counts[3], (counts[1] + counts[3]) / seconds);
    else
      KvLog::log(KvLog::Terse,
                 "%s %7ld tcp pkts %10ld tcp B %7ld tcp B/S %7ld udp pkts %10ld udp B %7ld %s",
                 head, counts[0], counts[1], counts[1] / seconds, counts[2], counts[3],
                 counts[3] / seconds, lastUnit);
  }
};
