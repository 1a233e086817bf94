// The built-in device models on which the recorder feeds the video encoder from buffers instead
// of its input surface, checked against the device record read at load.
#pragma once

struct HwCodecModelRow {
  const char* model;  // null ends the table
  int sdk_level;      // 0: every level
};

const HwCodecModelRow* BuiltInHwCodecModels();
// False when the device record's model and SDK level match a row of the built-in table.
bool IsDeviceModelUnlisted();
