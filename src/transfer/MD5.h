// MD5 digest over OpenSSL's EVP interface, as lower-case hex text.
//
//   MD5 md5; md5.update(data, size); std::string hex = md5.toString();
//
// toString does not end the digest: more update calls continue it, and
// calling toString twice gives the same text. Not thread-safe; one owner.
#pragma once

#include <string>

typedef struct evp_md_ctx_st EVP_MD_CTX;

namespace kelcast {

class MD5 {
 public:
  MD5();
  explicit MD5(const std::string& text);  // the digest of `text` so far
  ~MD5();
  MD5(const MD5&) = delete;
  MD5& operator=(const MD5&) = delete;

  // Starts a new, empty digest.
  void reset();
  void update(const void* data, unsigned length);
  // 32 lower-case hex digits; empty if OpenSSL failed (logged).
  std::string toString() const;

 private:
  EVP_MD_CTX* ctx_ = nullptr;  // owned; null only when OpenSSL could not allocate it
  bool ok_ = false;            // false after any OpenSSL failure
};

}  // namespace kelcast
