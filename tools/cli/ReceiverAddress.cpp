/*
 * Splits an address at its last colon, checks the port and looks the host up as IPv4. Neither
 * function keeps state; results are written only on success, the error text only on failure.
 */
#include "tools/cli/ReceiverAddress.h"

#ifndef _WIN32
#include <netdb.h>
#endif

#include <algorithm>
#include <cctype>

#include "platform/net/WinSock.h"

namespace kelcast {

bool ReceiverAddress::Parse(const std::string& text, std::string* host, uint16_t* port,
                            std::string* error) {
  const size_t colon = text.rfind(':');
  // Refuses a text with no colon, an empty host (":80") and an empty port ("host:").
  if (colon == std::string::npos || colon == 0 || colon + 1 >= text.size()) {
    *error = "expected HOST:PORT, not \"" + text + "\"";
    return false;
  }
  const std::string name = text.substr(0, colon);
  const std::string digits = text.substr(colon + 1);
  // The split at the last colon leaves earlier ones in the name: "::1:80" gives "::1" and is
  // refused.
  if (name.find(':') != std::string::npos) {
    *error = "expected HOST:PORT with a host name or an IPv4 address, not \"" + text + "\"";
    return false;
  }
  for (const char c : digits) {
    if (!std::isdigit(static_cast<unsigned char>(c))) {
      *error = "the port \"" + digits + "\" is not a number";
      return false;
    }
  }
  // Compared as text first: a long run of digits must not overflow.
  const std::string trimmed = digits.substr(std::min(digits.find_first_not_of('0'), digits.size()));
  // "00080" is trimmed to "80" and passes; "000" is trimmed to nothing and counts as 0; "123456"
  // has six digits left and becomes 65536 without being converted. The range check refuses the
  // last two.
  const long value = trimmed.size() > 5 ? 65536 : trimmed.empty() ? 0 : std::stol(trimmed);
  if (value < 1 || value > 65535) {
    *error = "port " + digits + " is out of range (1 to 65535)";
    return false;
  }
  *host = name;
  *port = static_cast<uint16_t>(value);
  return true;
}

bool ReceiverAddress::Resolve(const std::string& host, std::string* ip, std::string* error) {
  in_addr literal{};
  if (inet_pton(AF_INET, host.c_str(), &literal) == 1) {
    *ip = host;
    return true;
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int result = getaddrinfo(host.c_str(), nullptr, &hints, &found);
  if (result != 0 || !found) {
    *error = "cannot resolve \"" + host + "\": " +
             (result != 0 ? std::string(gai_strerror(result)) : std::string("no address"));
    return false;
  }
  char text[INET_ADDRSTRLEN] = {};
  // The cast holds because the hints ask for AF_INET only; the first address found is used.
  const auto* address = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
  const bool ok = inet_ntop(AF_INET, &address->sin_addr, text, sizeof text) != nullptr;
  // The text is already copied out, so the list is freed on both paths.
  freeaddrinfo(found);
  if (!ok) {
    *error = "cannot resolve \"" + host + "\": no IPv4 address";
    return false;
  }
  *ip = text;
  return true;
}

}  // namespace kelcast
