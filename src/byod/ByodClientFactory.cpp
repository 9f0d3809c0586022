#include "byod/ByodClient.h"
#include "kelcast/KelServices.h"

std::shared_ptr<IByodClient> CreateByodClient(IKelMediaStreamPlayClient* client,
                                              KelMediaPlaySession* session) {
  if (!client || !session) return nullptr;
  return std::make_shared<ByodClient>(client, session);
}
