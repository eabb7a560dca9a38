// TrustedServersFile: the fingerprints the user trusted, one line per server in
// trustedServers.cfg in the client's working folder ("host:port" and the SHA-256 fingerprint,
// separated by one blank). Lines that do not read as such are kept as they are and ignored.
// Every change rewrites the file beside itself and renames it into place, so a crash never
// leaves half a file.
#pragma once

#include <QString>

#include "server_trust.h"

inline constexpr const char* kTrustedServersFile = "trustedServers.cfg";

class TrustedServersFile : public ServerTrust {
  public:
    explicit TrustedServersFile(const QString& path = kTrustedServersFile) : path_(path) {}
    std::string trustedFingerprint(const std::string& server) override;
    bool trustFingerprint(const std::string& server, const std::string& fingerprint) override;
    void forgetFingerprint(const std::string& server) override;

  private:
    // Rewrites the file without `server`'s line, adding `fingerprint` for it when not empty.
    bool rewrite(const std::string& server, const std::string& fingerprint);
    QString path_;
};
