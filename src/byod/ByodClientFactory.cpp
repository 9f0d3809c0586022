#include "byod/ByodClient.h"
#include "kelcast/KelServices.h"

std::unique_ptr<IByodClient> CreateByodClient(IKelMediaStreamPlayClient* client,
                                              KelMediaPlaySession* session) {
  if (!client || !session) return nullptr;
  return std::make_unique<ByodClient>(client, session);
}
