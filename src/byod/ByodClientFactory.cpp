/*
 * Builds the BYOD client behind its interface and gives null instead when either dependency is
 * null.
 */
#include "byod/ByodClient.h"
#include "kelcast/KelServices.h"

namespace kelcast {

std::unique_ptr<IByodClient> CreateByodClient(IKelMediaStreamPlayClient* client,
                                              KelMediaPlaySession* session) {
  if (!client || !session) return nullptr;
  return std::make_unique<ByodClient>(client, session);
}

}  // namespace kelcast
