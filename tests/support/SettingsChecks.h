#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "KvNetworking/KvServerHandlerConfig.h"
#include "Lumo/KvConfig.h"
#include "Lumo/KvConfigSection.h"
#include "ServerAndClients.h"
#include "TempDir.h"

namespace kvtest {

// A client's "setConfig" of the given words (name, value, ...) to a
// configuration handler of config over loopback; the reply's error text.
inline std::string setConfigFromClient(KvConfig* config, const std::vector<std::string>& words) {
  ServerAndClients served;
  KvServerHandlerConfig handler(&served.server(), config);
  if (!served.start()) return "(not started)";
  KvNetPacket packet;
  for (const std::string& word : words) packet.strToBuf(word.c_str());
  std::vector<NetFrame> reply = served.client().ask("setConfig", &packet);
  served.server().close();  // before the handler goes
  return reply.size() == 1 ? reply[0].str() : "(no reply)";
}

// What the task uses (used), what the configuration reports and what a file
// written from it says are all value.
inline void expectSettingEverywhere(KvConfig* config, const char* section, const char* name,
                                    double used, double value) {
  SCOPED_TRACE(name);
  EXPECT_DOUBLE_EQ(used, value);
  KvConfigArg* param = config->findSection(section)->findParam(name);
  ASSERT_NE(param, nullptr);
  EXPECT_DOUBLE_EQ(param->getType() == KvConfigArg::INT ? param->getInt() : param->getDouble(),
                   value);
  TempDir dir;
  const std::string path = dir.file("saved.p");
  ASSERT_TRUE(config->writeFile(path.c_str()));
  char line[128];
  snprintf(line, sizeof(line), "\n%s %g ", name, value);
  EXPECT_NE(readFile(path).find(line), std::string::npos) << line;
}

}  // namespace kvtest
