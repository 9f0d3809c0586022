/*
 * Creates the reverse play service; without a client it returns null, while a null session is
 * passed on.
 */
#include "kelcast/KelServices.h"
#include "reverse/KelMediaStreamReversePlayService.h"

namespace kelcast {

std::unique_ptr<IKelMediaStreamReversePlayService> CreateKelMediaStreamReversePlayService(
    IKelMediaStreamPlayClient* client, KelMediaPlaySession* session) {
  if (!client) return nullptr;
  return std::make_unique<KelMediaStreamReversePlayService>(client, session);
}

}  // namespace kelcast
