/*
 * Builds the casting service behind its interface, and returns null when either the client or the
 * session is missing.
 */
#include "casting/KelMediaStreamPlayService.h"
#include "kelcast/KelServices.h"

namespace kelcast {

std::unique_ptr<IKelMediaStreamPlayService> CreateKelMediaStreamPlayService(
    IKelMediaStreamPlayClient* client, KelMediaPlaySession* session) {
  if (!client || !session) return nullptr;
  return std::make_unique<KelMediaStreamPlayService>(client, session);
}

}  // namespace kelcast
