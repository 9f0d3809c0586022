/*
 * Creates the remote control behind its interface; the caller owns it.
 */
#include "kelcast/KelServices.h"
#include "reverse/KelReverseRemoteControl.h"

namespace kelcast {

std::unique_ptr<IKelReverseRemoteControlService> CreateKelReverseRemoteControl(
    IKelMediaStreamPlayClient* client, KelMediaPlaySession* session) {
  // Either pointer being null gives a null result.
  if (!client || !session) return nullptr;
  return std::make_unique<KelReverseRemoteControl>(client, session);
}

}  // namespace kelcast
