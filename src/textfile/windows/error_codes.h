// Windows error codes that the file services name and that mingw-w64's headers do not define, by
// the names and values of Windows' own winerror.h.
#pragma once

#include <windows.h>

#ifndef ERROR_DEVICE_HARDWARE_ERROR
#define ERROR_DEVICE_HARDWARE_ERROR 483L
#endif
#ifndef ERROR_DISK_QUOTA_EXCEEDED
#define ERROR_DISK_QUOTA_EXCEEDED 1295L
#endif
