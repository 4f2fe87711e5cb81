/*
 * Answers client requests for the list of robot range-device names and for each named device's
 * current or cumulative readings. A readings request may carry several names back to back, and
 * each name gets its own UDP reply. The robot lock is held only while the device list is read or a
 * name is looked up; the device lock is held while its buffer is packed. An unknown name is
 * answered with count -1, and a device without the requested buffer with count 0.
 */
#include "KvNetworking/KvServerInfoSensor.h"

#include <cstring>
#include <string>

#include "KvNetworking/KvNetPacket.h"
#include "KvNetworking/KvServerBase.h"
#include "KvNetworking/KvServerClient.h"
#include "KvRangeReadingsToPacket.h"
#include "Lumo/KvLog.h"
#include "Lumo/KvLogText.h"
#include "Lumo/KvRangeDevice.h"
#include "Lumo/KvRobot.h"

namespace {
const char* const READINGS_RETURN =
    "byte2: numReadings string: sensorName, repeating for numReadings times: byte4: x byte4: "
    "y.... if numReadings is -1 it means no sensor by that name";
// Device names are read with at most this many bytes, NUL included.
const int NAME_LENGTH = 512;
}  // namespace

KvServerInfoSensor::KvServerInfoSensor(KvServerBase* server, KvRobot* robot)
    : myRobot(robot),
      myServer(server),
      myGetSensorListCB(this, &KvServerInfoSensor::getSensorList),
      myGetSensorCurrentCB(this, &KvServerInfoSensor::getSensorCurrent),
      myGetSensorCumulativeCB(this, &KvServerInfoSensor::getSensorCumulative) {
  // With no server, nothing is registered; the robot is still stored.
  if (myServer == nullptr) return;
  myServer->addData("getSensorList", "gets a list of sensors attached to the robot",
                    &myGetSensorListCB, "none",
                    "byte2: numSensors,  repeating for numSensors: string: sensorName",
                    "SensorInfo", "RETURN_COMPLEX");
  myServer->addData("getSensorCurrent", "gets the current sensor readings for requested sensors",
                    &myGetSensorCurrentCB, "string: sensorName", READINGS_RETURN, "SensorInfo",
                    "RETURN_COMPLEX");
  myServer->addData("getSensorCumulative",
                    "gets the cumulative sensor readings for requested sensors",
                    &myGetSensorCumulativeCB, "string: sensorName", READINGS_RETURN, "SensorInfo",
                    "RETURN_COMPLEX");
}

KvServerInfoSensor::~KvServerInfoSensor() = default;

// If the robot has no device list, the reply is sent with no count at all. The count is truncated
// to byte2.
void KvServerInfoSensor::getSensorList(KvServerClient* client, KvNetPacket*) {
  KvNetPacket reply;
  myRobot->lock();
  const std::list<KvRangeDevice*>* devices = myRobot->getRangeDeviceList();
  if (devices != nullptr) {
    reply.byte2ToBuf(static_cast<int16_t>(devices->size()));
    for (const KvRangeDevice* device : *devices) reply.strToBuf(device->getName());
  }
  myRobot->unlock();
  client->sendPacketUdp(&reply);
}

void KvServerInfoSensor::getSensorCurrent(KvServerClient* client, KvNetPacket* packet) {
  sendReadings(client, packet, false);
}

void KvServerInfoSensor::getSensorCumulative(KvServerClient* client, KvNetPacket* packet) {
  sendReadings(client, packet, true);
}

// Reads names until the request is exhausted, so an empty request gets no reply. The reply packet
// is reused, and emptied for each name.
void KvServerInfoSensor::sendReadings(KvServerClient* client, KvNetPacket* packet,
                                      bool cumulative) {
  const char* operation = cumulative ? "getSensorCumulative" : "getSensorCurrent";
  KvNetPacket reply;
  char name[NAME_LENGTH];
  while (packet->getDataReadLength() < packet->getDataLength()) {
    reply.empty();
    packet->bufToStr(name, sizeof(name));
    myRobot->lock();
    KvRangeDevice* device = myRobot->findRangeDevice(name, false);
    // The robot is unlocked before the device is locked, so the two locks are never held together
    // here.
    myRobot->unlock();
    if (device == nullptr) {
      KvLog::log(KvLog::Verbose, "KvServerInfoSensor::%s: No sensor %s", operation,
                 KvLogText::escape(name).c_str());
      // -1 tells the client no device has this name. The name is still echoed so the client can
      // match the reply.
      reply.byte2ToBuf(-1);
      reply.strToBuf(name);
      client->sendPacketUdp(&reply);
      continue;
    }
    device->lockDevice();
    const std::list<KvPoseWithTime*>* readings =
        cumulative ? device->getCumulativeBuffer() : device->getCurrentBuffer();
    if (readings != nullptr) {
      // The header space is the byte2 count plus the name and its NUL. For example, "laser" gives
      // 2 + 5 + 1 = 8 bytes.
      const int count = rangeReadingsThatFit(
          readings->size(), 2 + strlen(name) + 1,
          (std::string("KvServerInfoSensor::") + operation).c_str(), device->getName());
      reply.byte2ToBuf(static_cast<int16_t>(count));
      reply.strToBuf(name);
      rangeReadingsToPacket(*readings, count, &reply);
      device->unlockDevice();
    } else {
      device->unlockDevice();
      KvLog::log(KvLog::Verbose, "KvServerInfoSensor::%s: No %s buffer for %s", operation,
                 cumulative ? "cumulative" : "current", KvLogText::escape(name).c_str());
      reply.byte2ToBuf(0);
      reply.strToBuf(name);
    }
    client->sendPacketUdp(&reply);
  }
}
