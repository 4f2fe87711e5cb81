#pragma once

// The standard camera command names shared by the camera collection, the
// camera handlers and the video services.
class KvCameraCommands {
 public:
  static const char* GET_CAMERA_DATA;
  static const char* GET_CAMERA_INFO;
  static const char* GET_PICTURE;
  static const char* GET_PICTURE_OPTIM;
  static const char* GET_SNAPSHOT;
  static const char* GET_DISPLAY;
  static const char* SET_CAMERA_ABS;
  static const char* SET_CAMERA_REL;
  static const char* SET_CAMERA_PCT;
  static const char* GET_CAMERA_MODE_LIST;
  static const char* CAMERA_MODE_UPDATED;
  static const char* SET_CAMERA_MODE;
  static const char* RESET_CAMERA;
  static const char* GET_CAMERA_DATA_INT;
  static const char* GET_CAMERA_INFO_INT;
  static const char* SET_CAMERA_ABS_INT;
  static const char* SET_CAMERA_REL_INT;
  static const char* SET_CAMERA_PCT_INT;
  static const char* GET_VIDEO;
  static const char* GET_SNAPSHOT_PLAIN;
};
