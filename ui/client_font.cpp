// The "新細明體" face on Linux: fontconfig alias from the built-in resource, plus Qt's family
// substitution. See client_font.h.
#include "client_font.h"

#include <fontconfig/fontconfig.h>

#include <QApplication>
#include <QFile>
#include <QFontInfo>

namespace kest {

namespace {
// These are tried in list order as substitutes for every face in kMingFaces.
const char* const kUmingFamilies[] = {"AR PL UMing TW", "AR PL UMing HK", "AR PL UMing CN"};
const char* const kMingFaces[] = {"新細明體", "PMingLiU", "細明體", "MingLiU"};

// Reads the alias XML through QFile, because fontconfig cannot open a Qt resource path. It parses
// the file into the current fontconfig configuration and returns false when the resource will not
// open, there is no current configuration, or the parse fails.
bool loadFontconfigAlias() {
    QFile file(fontConfigPath());
    if (!file.open(QIODevice::ReadOnly)) {
        return false;
    }
    const QByteArray xml = file.readAll();
    FcConfig* config = FcConfigGetCurrent();
    if (config == nullptr) {
        return false;
    }
    return FcConfigParseAndLoadFromMemory(config, reinterpret_cast<const FcChar8*>(xml.constData()),
                                          FcTrue) == FcTrue;
}
}  // namespace

QString fontConfigPath() {
    return QStringLiteral(":/kestcrm/fonts/kestcrm-fonts.conf");
}

bool applyClientFont(QApplication& app) {
    // The substitutions below are added whatever the alias load returned, so Qt can still reach
    // UMing without fontconfig's alias.
    const bool loaded = loadFontconfigAlias();
    QStringList uming;
    for (const char* family : kUmingFamilies) {
        uming << QString::fromUtf8(family);
    }
    for (const char* face : kMingFaces) {
        QFont::insertSubstitutions(QString::fromUtf8(face), uming);
    }
    QFont font(QString::fromUtf8(kClientFace));
    font.setPointSize(10);
    app.setFont(font);
    return loaded;
}

QFont clientFont(int pixelHeight, bool bold) {
    QFont font(QString::fromUtf8(kClientFace));
    font.setPixelSize(pixelHeight);
    font.setBold(bold);
    return font;
}

QString resolvedClientFamily() {
    // QFontInfo reports the family Qt actually matched after substitution. The 16 px size only
    // serves to build a concrete font.
    return QFontInfo(clientFont(16)).family();
}

QString fontconfigMatch(const QString& family) {
    const QByteArray name = family.toUtf8();
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(name.constData()));
    // Pattern substitution applies the loaded aliases, and default substitution fills the unset
    // fields, before the match. The family string belongs to `match`, so it is copied into `found`
    // before `match` is destroyed. The result is empty when nothing matches.
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    QString found;
    FcChar8* matched = nullptr;
    if (match != nullptr && FcPatternGetString(match, FC_FAMILY, 0, &matched) == FcResultMatch) {
        found = QString::fromUtf8(reinterpret_cast<const char*>(matched));
    }
    if (match != nullptr) {
        FcPatternDestroy(match);
    }
    FcPatternDestroy(pattern);
    return found;
}

}  // namespace kest
