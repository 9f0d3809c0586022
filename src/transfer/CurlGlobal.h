// libcurl's global state for every executor of the process.
//
// Each transfer holds a Lease for as long as it runs. The first lease
// initialises libcurl (all features); the state is then kept for the life of
// the process and released at exit only when no lease is held, so a transfer
// of one executor never sees it torn down by another. Any thread may take a
// lease.
#pragma once

namespace kelcast {

class CurlGlobal {
 public:
  // The only schemes a transfer, or a redirect of one, may use.
  static constexpr const char* kUrlProtocols = "http,https";

  class Lease {
   public:
    Lease();
    ~Lease();
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    // False when libcurl could not be initialised (the transfer must not run).
    bool ok() const { return ok_; }

   private:
    bool ok_ = false;
  };

  // Leases held now (diagnostics and tests).
  static int ActiveLeases();
  // Whether libcurl's global state is initialised.
  static bool Initialised();
};

}  // namespace kelcast
