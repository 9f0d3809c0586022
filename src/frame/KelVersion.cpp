/*
 * Hands callers KELCAST_VERSION_STRING through a function, as a C string.
 */
#include "kelcast/KelVersion.h"

const char* kelcast_version() { return KELCAST_VERSION_STRING; }
