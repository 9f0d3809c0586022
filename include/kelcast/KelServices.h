// The services a host constructs, one of each per connection to a receiver.
//
// Every factory takes the host's callback interface and session, owns
// neither (both must outlive the service) and returns the service, which the
// host owns and destroys; destruction releases everything the service built.
// The host hands each received control message to the services' TryParse.
//
// Threads and re-entrancy, for every service: the host's callbacks
// (IKelMediaStreamPlayClient) come from the library's threads as each
// interface says; a callback must be thread-safe, return promptly, and never
// destroy the service that made it, since destruction joins the thread the
// callback runs on. Where a callback is made with a lock of the service held
// (its interface says which), the host may call that service back on the
// same thread but must not wait there for another thread that does.
#pragma once

#include <memory>

#include "kelcast/IByodClient.h"
#include "kelcast/IFileUploadExecutor.h"
#include "kelcast/IKelDocumentFile.h"
#include "kelcast/IKelMediaPlaySession.h"
#include "kelcast/IKelMediaStreamPlayClient.h"
#include "kelcast/IKelMediaStreamPlayService.h"
#include "kelcast/IKelMediaStreamReversePlayService.h"
#include "kelcast/IKelReverseRemoteControlService.h"
#include "kelcast/KelExport.h"

namespace kelcast {

// The casting service (group 6): this PC's screen and sound to the receiver.
// Null when either pointer is null.
KELCAST_API std::unique_ptr<IKelMediaStreamPlayService> CreateKelMediaStreamPlayService(
    IKelMediaStreamPlayClient* client, KelMediaPlaySession* session);

// The document service (group 11): the receiver's document offers and the
// host's answers. Null when either pointer is null.
KELCAST_API std::unique_ptr<IKelDocumentFile> CreateKelDocumentFile(
    IKelMediaStreamPlayClient* client, KelMediaPlaySession* session);

// The reverse screen (groups 4 and 3): the receiver's screen shown on the PC
// through the host's OnRenderFrame. Null when the client is null; with a null
// session nothing is sent.
KELCAST_API std::unique_ptr<IKelMediaStreamReversePlayService>
CreateKelMediaStreamReversePlayService(IKelMediaStreamPlayClient* client,
                                       KelMediaPlaySession* session);

// The reverse remote control (group 3 and UDP datagrams): the PC's mouse,
// wheel and keyboard on the receiver's screen. Nothing is sent and no thread
// starts until the host calls StartReverRemoteControl and Start. Null when
// either pointer is null.
KELCAST_API std::unique_ptr<IKelReverseRemoteControlService> CreateKelReverseRemoteControl(
    IKelMediaStreamPlayClient* client, KelMediaPlaySession* session);

// The BYOD client (group 18): the receiver's cameras and microphones as this
// PC's virtual camera and microphone. Null when either pointer is null.
KELCAST_API std::unique_ptr<IByodClient> CreateByodClient(IKelMediaStreamPlayClient* client,
                                                          KelMediaPlaySession* session);

}  // namespace kelcast
