#pragma once

// Every public header of the networking library.
#include "KvNetworking/KvClientArg.h"
#include "KvNetworking/KvClientBase.h"
#include "KvNetworking/KvClientData.h"
#include "KvNetworking/KvNetPacket.h"
#include "KvNetworking/KvNetPacketReceiverTcp.h"
#include "KvNetworking/KvNetPacketReceiverUdp.h"
#include "KvNetworking/KvNetPacketSenderTcp.h"
#include "KvNetworking/KvServerBase.h"
#include "KvNetworking/KvServerClient.h"
#include "KvNetworking/KvServerClientData.h"
#include "KvNetworking/KvServerClientIdentifier.h"
#include "KvNetworking/KvServerData.h"
#include "KvNetworking/KvServerMode.h"
#include "KvNetworking/KvServerSimpleOpener.h"
#include "KvNetworking/KvServerUserInfo.h"
