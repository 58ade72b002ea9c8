#include "app/DataPaths.h"

#include <QDir>
#include <QFileInfo>

#ifndef KESTRUNE_DATA_FROM_BIN
#define KESTRUNE_DATA_FROM_BIN "../share/kestrune"
#endif

namespace kestrune {

namespace {

QString installedFolder(const QString& applicationDirectory) {
    return QDir::cleanPath(QDir(applicationDirectory).filePath(QStringLiteral(KESTRUNE_DATA_FROM_BIN)));
}

QString firstFile(const QString& applicationDirectory, const QString& name) {
    for (const QString& folder : dataFolders(applicationDirectory)) {
        const QString path = QDir(folder).filePath(name);
        if (QFileInfo(path).isFile()) return path;
    }
    return {};
}

} // namespace

QStringList dataFolders(const QString& applicationDirectory) {
    return {QDir::cleanPath(applicationDirectory), installedFolder(applicationDirectory)};
}

QString helpBookPath(const QString& applicationDirectory) {
    const QString name = QStringLiteral("ORVKestrune.chm");
    const QString found = firstFile(applicationDirectory, name);
    return found.isEmpty() ? QDir(installedFolder(applicationDirectory)).filePath(name) : found;
}

QString helpPagesPath(const QString& applicationDirectory) {
    return firstFile(applicationDirectory, QStringLiteral("help/welcome.html"));
}

QStringList translationFolders(const QString& applicationDirectory) {
    return {QStringLiteral("."), QDir(installedFolder(applicationDirectory)).filePath(QStringLiteral("translations"))};
}

} // namespace kestrune
