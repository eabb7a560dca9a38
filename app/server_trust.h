// The fingerprints of server certificates the user trusted, one per server ("host:port").
// The client asks before the first encrypted connection to a server whose certificate no
// authority signs, and keeps the answer here; a later certificate with another fingerprint is
// refused. The main window reaches the local store only through this interface.
#pragma once

#include <string>

class ServerTrust {
  public:
    virtual ~ServerTrust() = default;
    // The fingerprint trusted for `server`, empty when none.
    virtual std::string trustedFingerprint(const std::string& server) = 0;
    // Keeps `fingerprint` for `server` (replacing any); false when it could not be kept.
    virtual bool trustFingerprint(const std::string& server, const std::string& fingerprint) = 0;
    // Forgets what was trusted for `server` (after its administrator replaced the certificate).
    virtual void forgetFingerprint(const std::string& server) = 0;
};
