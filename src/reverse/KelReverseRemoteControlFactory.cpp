#include "kelcast/KelServices.h"
#include "reverse/KelReverseRemoteControl.h"

std::unique_ptr<IKelReverseRemoteControlService> CreateKelReverseRemoteControl(
    IKelMediaStreamPlayClient* client, KelMediaPlaySession* session) {
  if (!client || !session) return nullptr;
  return std::make_unique<KelReverseRemoteControl>(client, session);
}
