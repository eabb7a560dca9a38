// trustedServers.cfg: reading one server's line, and rewriting the file through a rename.
#include "trusted_servers.h"

#include <QFile>
#include <QSaveFile>

namespace {

// The server and fingerprint of one line, or false when it is not such a line.
bool splitLine(const QByteArray& raw, QByteArray& server, QByteArray& fingerprint) {
    const QByteArray line = raw.trimmed();
    const qsizetype blank = line.indexOf(' ');
    if (blank <= 0) {
        return false;
    }
    server = line.left(blank);
    fingerprint = line.mid(blank + 1).trimmed();
    return !fingerprint.isEmpty();
}

}  // namespace

std::string TrustedServersFile::trustedFingerprint(const std::string& server) {
    QFile file(path_);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    QByteArray s, fp;
    while (!file.atEnd()) {
        if (splitLine(file.readLine(4096), s, fp) && s.toStdString() == server) {
            return fp.toStdString();
        }
    }
    return {};
}

bool TrustedServersFile::rewrite(const std::string& server, const std::string& fingerprint) {
    QByteArray kept;
    QFile old(path_);
    if (old.open(QIODevice::ReadOnly)) {
        QByteArray s, fp;
        while (!old.atEnd()) {
            const QByteArray line = old.readLine(4096);
            if (splitLine(line, s, fp) && s.toStdString() == server) {
                continue;
            }
            kept += line.endsWith('\n') ? line : line + '\n';
        }
    }
    if (!fingerprint.empty()) {
        kept +=
            QByteArray::fromStdString(server) + ' ' + QByteArray::fromStdString(fingerprint) + '\n';
    }
    QSaveFile file(path_);
    if (!file.open(QIODevice::WriteOnly)) {
        return false;
    }
    file.write(kept);
    return file.commit();
}

bool TrustedServersFile::trustFingerprint(const std::string& server,
                                          const std::string& fingerprint) {
    // A server text with a blank or a line break could not be read back as one line.
    if (server.find_first_of(" \t\r\n") != std::string::npos || fingerprint.empty() ||
        fingerprint.find_first_of(" \t\r\n") != std::string::npos) {
        return false;
    }
    return rewrite(server, fingerprint);
}

void TrustedServersFile::forgetFingerprint(const std::string& server) {
    rewrite(server, {});
}
