// Writing a whole block to a non-blocking socket without ever blocking for
// long: the media pushers' write path.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/net/WinSock.h"

// Sends `length` bytes of `data` on `s`, waiting for writability in 25 ms
// steps and asking `keepGoing` before every step, so a stopping thread is out
// within 25 ms. A connect still under way is simply waited for.
// Returns the bytes sent (less than `length` when `keepGoing` said stop), the
// failed send's negative result, or -1 when the socket is invalid, the wait
// fails or the socket reports an error or hang-up.
int SendAllPolled(SOCKET s, const uint8_t* data, int length,
                  const std::function<bool()>& keepGoing);
