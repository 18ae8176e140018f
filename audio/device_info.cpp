#include "audio/device_info.h"

DeviceInfo deviceInfo = {0, 0, 9, 48000};
