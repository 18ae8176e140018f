/*
 * Defines the one shared DeviceInfo and its values before any update.
 */
#include "devices/device_info.h"

DeviceInfo deviceInfo = {0, 0, true, 48000};
