/*
 * Builds the document service behind its interface, or returns null when the client or the session
 * is missing.
 */
#include "kelcast/KelServices.h"
#include "transfer/KelDocumentFile.h"

namespace kelcast {

std::unique_ptr<IKelDocumentFile> CreateKelDocumentFile(IKelMediaStreamPlayClient* client,
                                                        KelMediaPlaySession* session) {
  if (!client || !session) return nullptr;
  return std::make_unique<KelDocumentFile>(client, session);
}

}  // namespace kelcast
