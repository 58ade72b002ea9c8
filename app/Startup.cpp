#include "app/Startup.h"

#include "app/AppStrings.h"
#include "app/DataPaths.h"
#include "app/TranslationFileCheck.h"
#include "platform/SmallFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QMessageBox>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QTranslator>

#include <cstdio>

#include <sys/stat.h>
#include <unistd.h>

namespace kestrune {

void showUnsupportedProcessorMessage(QWidget* parent) {
    QMessageBox::critical(parent, QCoreApplication::translate(kMainContext, appName),
                          QCoreApplication::translate(kMainContext, kUnsupportedProcessorText));
}

QString translationBaseName() {
    return QStringLiteral("kestrune_") + QLocale::system().name();
}

namespace {

// A process that runs with more rights than its user (root, or set-user-id) loads
// no file that someone else could have put there.
bool isPrivileged() {
    return ::geteuid() == 0 || ::geteuid() != ::getuid() || ::getegid() != ::getgid();
}

bool onlyOwnerMayWrite(uid_t owner, mode_t mode) {
    return (owner == ::geteuid() || owner == 0) && (mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The toolkit's order of names to try: the name with ".qm", the bare name, then the
// name cut at its last '_' or '.', and again, until nothing is left to cut.
QStringList candidateNames(const QString& baseName) {
    QStringList names;
    QString name = baseName;
    for (;;) {
        names << name + QStringLiteral(".qm") << name;
        const qsizetype cut = qMax(name.lastIndexOf(u'_'), name.lastIndexOf(u'.'));
        if (cut <= 0) break;
        name.truncate(cut);
    }
    return names;
}

bool isReadableFile(const QString& path) {
    struct stat st {};
    const QByteArray native = QFile::encodeName(path);
    return ::stat(native.constData(), &st) == 0 && S_ISREG(st.st_mode) && ::access(native.constData(), R_OK) == 0;
}

// Reads a whole regular file of bounded size. A FIFO or device put in its place
// between the look-up and the open is refused instead of blocking the start.
bool readTranslationFile(const QString& path, QByteArray& bytes, QString& problem) {
    const platform::SmallFile file =
        platform::readSmallFile(QFile::encodeName(path).toStdString(), {.maxBytes = kMaxTranslationFileBytes});
    if (!file.ok()) {
        problem = QString::fromLocal8Bit(file.problem());
        return false;
    }
    if (isPrivileged()) {
        struct stat dir {};
        const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
        if (!onlyOwnerMayWrite(file.owner, file.mode) || ::stat(folder.constData(), &dir) != 0 ||
            !onlyOwnerMayWrite(dir.st_uid, dir.st_mode)) {
            problem = QStringLiteral("other users can write it, and this process is privileged");
            return false;
        }
    }
    bytes = QByteArray(file.bytes.data(), static_cast<qsizetype>(file.bytes.size()));
    return true;
}

// Keeps the file's bytes alive for as long as the translator reads from them:
// children are deleted after the translator has let go of its data.
class TranslationBytes : public QObject {
public:
    TranslationBytes(QByteArray bytes, QObject* parent) : QObject(parent), bytes_(std::move(bytes)) {}
    const QByteArray& bytes() const { return bytes_; }

private:
    QByteArray bytes_;
};

} // namespace

bool loadTranslation(QTranslator& translator) {
    QString path;
    const QStringList names = candidateNames(translationBaseName());
    for (const QString& folder : translationFolders(QCoreApplication::applicationDirPath())) {
        for (const QString& name : names) {
            const QString candidate = folder == QLatin1String(".") ? name : QDir(folder).filePath(name);
            if (isReadableFile(candidate)) {
                path = candidate;
                break;
            }
        }
        if (!path.isEmpty()) break;
    }
    if (path.isEmpty()) return false;

    QByteArray bytes;
    QString problem;
    if (readTranslationFile(path, bytes, problem)) {
        const std::string damage =
            checkTranslationFile(reinterpret_cast<const std::uint8_t*>(bytes.constData()), std::size_t(bytes.size()));
        if (!damage.empty()) problem = QString::fromStdString(damage);
    }
    if (!problem.isEmpty()) {
        std::fprintf(stderr, "kestrune: the translation %s is not used: %s\n", qPrintable(path), qPrintable(problem));
        return false;
    }
    auto* kept = new TranslationBytes(std::move(bytes), &translator);
    if (translator.load(reinterpret_cast<const uchar*>(kept->bytes().constData()), int(kept->bytes().size()),
                        QStringLiteral("."))) {
        return true;
    }
    delete kept;
    return false;
}

} // namespace kestrune
