/*
 * Defines the names of the camera commands as shared string constants, each given its value once
 * here.
 */
#include "Lumo/KvCameraCommands.h"

// Each constant points at a string literal, which lasts for the whole program, so the pointers can
// be kept without copying.
const char* KvCameraCommands::GET_CAMERA_DATA = "getCameraData";
const char* KvCameraCommands::GET_CAMERA_INFO = "getCameraInfo";
const char* KvCameraCommands::GET_PICTURE = "getPicture";
const char* KvCameraCommands::GET_PICTURE_OPTIM = "getPictureOptim";
const char* KvCameraCommands::GET_SNAPSHOT = "getSnapshot";
const char* KvCameraCommands::GET_DISPLAY = "getDisplay";
const char* KvCameraCommands::SET_CAMERA_ABS = "setCameraAbs";
const char* KvCameraCommands::SET_CAMERA_REL = "setCameraRel";
const char* KvCameraCommands::SET_CAMERA_PCT = "setCameraPct";
const char* KvCameraCommands::GET_CAMERA_MODE_LIST = "getCameraModeList";
const char* KvCameraCommands::CAMERA_MODE_UPDATED = "cameraModeUpdated";
const char* KvCameraCommands::SET_CAMERA_MODE = "setCameraMode";
const char* KvCameraCommands::RESET_CAMERA = "resetCamera";
const char* KvCameraCommands::GET_CAMERA_DATA_INT = "getCameraDataInt";
const char* KvCameraCommands::GET_CAMERA_INFO_INT = "getCameraInfoInt";
const char* KvCameraCommands::SET_CAMERA_ABS_INT = "setCameraAbsInt";
const char* KvCameraCommands::SET_CAMERA_REL_INT = "setCameraRelInt";
const char* KvCameraCommands::SET_CAMERA_PCT_INT = "setCameraPctInt";
const char* KvCameraCommands::GET_VIDEO = "getVideo";
const char* KvCameraCommands::GET_SNAPSHOT_PLAIN = "getSnapshotPlain";
