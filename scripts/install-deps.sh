#!/bin/sh
# Installs the Debian packages that building, running and testing KestDB CRM need.
# Idempotent: packages already present are skipped, so a second run costs one dpkg query.
set -eu

PACKAGES="
build-essential cmake ninja-build pkg-config git
clang libclang-rt-14-dev
libgtest-dev libgmock-dev libbenchmark-dev
qt6-base-dev qt6-base-dev-tools libgl1-mesa-dev libqt6svg6 qt6-qpa-plugins qt6-translations-l10n
libsqlite3-dev sqlite3 libpq-dev postgresql postgresql-contrib
libsodium-dev libssl-dev openssl libjpeg62-turbo-dev libsane-dev sane-utils
libxlsxwriter-dev libminizip-dev libexpat1-dev liblmdb-dev
libreoffice-calc-nogui
fonts-arphic-uming fontconfig xvfb xauth
libtesseract-dev libleptonica-dev tesseract-ocr-chi-tra tesseract-ocr-eng fonts-arphic-ukai
libopencv-imgproc-dev tesseract-ocr-chi-tra-vert fonts-noto-cjk fonts-wqy-microhei
libfontconfig-dev
libjpeg-turbo-progs libsane1
debhelper lintian desktop-file-utils appstream help2man systemd groff-base
systemd-container debootstrap
poppler-utils libreoffice-writer-nogui python3
imagemagick fonts-dejavu-core
"

missing=""
for p in $PACKAGES; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $p"
    fi
done

if [ -z "$missing" ]; then
    exit 0
fi

echo "Installing:$missing"
SUDO=""
if [ "$(id -u)" != "0" ]; then
    SUDO="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
# shellcheck disable=SC2086
$SUDO apt-get install -y -q --no-install-recommends $missing
