// The SDK declares the audio notification interfaces' identifiers but no
// Windows library defines them: defined here, once, from the SDK's own values.
#include <initguid.h>

#include <endpointvolume.h>
#include <mmdeviceapi.h>
