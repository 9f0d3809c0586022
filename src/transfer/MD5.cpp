/*
 * Feeds bytes into an OpenSSL digest context and renders the result as hex text. Construction
 * allocates the context and starts a digest. A failed init or update clears ok_, after which
 * update ignores its input and toString returns an empty string until a reset succeeds.
 */
#include "transfer/MD5.h"

#include <openssl/evp.h>

#include "frame/KelLog.h"

namespace kelcast {

MD5::MD5() : ctx_(EVP_MD_CTX_new()) { reset(); }

MD5::MD5(const std::string& text) : MD5() { update(text.data(), static_cast<unsigned>(text.size())); }

MD5::~MD5() { EVP_MD_CTX_free(ctx_); }

void MD5::reset() {
  ok_ = ctx_ != nullptr && EVP_DigestInit_ex(ctx_, EVP_md5(), nullptr) == 1;
  if (!ok_) {
    KEL_LOG(3) << "MD5 digest cannot be initialised";
  }
}

void MD5::update(const void* data, unsigned length) {
  // A null pointer with length 0 counts as an empty update, not as a failure.
  if (!ok_ || length == 0) {
    return;
  }
  if (data == nullptr || EVP_DigestUpdate(ctx_, data, length) != 1) {
    KEL_LOG(3) << "MD5 update of " << length << " bytes failed";
    ok_ = false;
  }
}

std::string MD5::toString() const {
  if (!ok_) {
    return std::string();
  }
  // Finish a copy so that the running digest can go on.
  EVP_MD_CTX* copy = EVP_MD_CTX_new();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  const bool done = copy != nullptr && EVP_MD_CTX_copy_ex(copy, ctx_) == 1 &&
                    EVP_DigestFinal_ex(copy, digest, &size) == 1;
  // Freeing null does nothing, so a failed allocation needs no branch of its own.
  EVP_MD_CTX_free(copy);
  if (!done) {
    KEL_LOG(3) << "MD5 digest cannot be finished";
    return std::string();
  }
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(size * 2);
  for (unsigned int i = 0; i < size; ++i) {
    // High nibble first: the byte 0x3a gives "3" and then "a".
    text.push_back(kHex[digest[i] >> 4]);
    text.push_back(kHex[digest[i] & 0x0f]);
  }
  return text;
}

}  // namespace kelcast
