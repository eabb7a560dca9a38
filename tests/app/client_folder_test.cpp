// Where the client works: the start folder when it holds clientLogin.cfg, otherwise
// $XDG_DATA_HOME/kestcrm (or ~/.local/share/kestcrm).
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "app/client_folder.h"

namespace {

TEST(ClientFolder, AFolderWithTheSettingsFileIsKept) {
    QTemporaryDir start;
    // An empty file is enough: only its presence is checked.
    QFile cfg(start.filePath("clientLogin.cfg"));
    ASSERT_TRUE(cfg.open(QIODevice::WriteOnly));
    cfg.close();
    // The arguments are the start folder, the XDG data folder and the home folder; the start
    // folder wins because it holds the settings file.
    EXPECT_EQ(chooseClientFolder(start.path(), "/data", "/home/u"), start.path());
}

TEST(ClientFolder, OtherwiseTheUsersDataFolder) {
    QTemporaryDir start;
    EXPECT_EQ(chooseClientFolder(start.path(), "/data", "/home/u"), "/data/kestcrm");
    // An empty data folder falls back to `.local/share/kestcrm` under the home folder.
    EXPECT_EQ(chooseClientFolder(start.path(), "", "/home/u"), "/home/u/.local/share/kestcrm");
    // A relative XDG_DATA_HOME is invalid and ignored.
    EXPECT_EQ(chooseClientFolder(start.path(), "rel", "/home/u"), "/home/u/.local/share/kestcrm");
}

TEST(ClientFolder, EnteringCreatesTheFolderAndMakesItCurrent) {
    QTemporaryDir start, data;
    // The current folder and the environment variable are saved here and restored before any
    // assertion, so a failure cannot leave them changed for later tests.
    const QString previous = QDir::currentPath();
    const QByteArray previousXdg = qgetenv("XDG_DATA_HOME");
    QDir::setCurrent(start.path());
    qputenv("XDG_DATA_HOME", data.path().toUtf8());
    QString error;
    const bool entered = enterClientFolder(error);
    const QString now = QDir::currentPath();
    QDir::setCurrent(previous);
    qputenv("XDG_DATA_HOME", previousXdg);
    ASSERT_TRUE(entered) << qPrintable(error);
    // The folder is created under the XDG data path and becomes the current folder.
    EXPECT_EQ(now, QDir(data.path()).filePath("kestcrm"));
}

}  // namespace
