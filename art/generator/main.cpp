// Draws the program's pictures. The build runs it to make the files that are compiled
// in as resources; `--sheet` draws the contact sheet of the whole set for review.
#include "art/generator/ArtSet.h"
#include "art/generator/ContactSheet.h"
#include "art/generator/Instruments.h"

#include <QDir>

#include <QGuiApplication>
#include <QString>

#include <cstdio>
#include <cstring>

namespace {

int usage() {
    std::fputs("usage: kestrune-artgen OUTPUT_DIR\n"
               "       kestrune-artgen --sheet FILE.png\n"
               "       kestrune-artgen --icons OUTPUT_DIR\n",
               stderr);
    return 2;
}

int fail(const QString& message) {
    std::fprintf(stderr, "kestrune-artgen: %s\n", qPrintable(message));
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    using namespace kestrune::art;
    if (argc == 2 && std::strcmp(argv[1], "--sheet") != 0) {
        // No application object: plain image drawing needs none, and without one the
        // build never depends on a display or on the fonts of the machine.
        QString error;
        if (!writeArtSet(artSet(), QString::fromLocal8Bit(argv[1]), &error)) return fail(error);
        return 0;
    }
    if (argc == 3 && std::strcmp(argv[1], "--sheet") == 0) {
        // The sheet's captions use real text, which needs the application object.
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        QGuiApplication app(argc, argv);
        const QString path = QString::fromLocal8Bit(argv[2]);
        if (!contactSheet(artSet()).save(path, "PNG")) return fail(QStringLiteral("cannot write %1").arg(path));
        return 0;
    }
    if (argc == 3 && std::strcmp(argv[1], "--icons") == 0) {
        // The program's icon for the desktop's icon theme, icon_<size>.png at every size.
        const QString directory = QString::fromLocal8Bit(argv[2]);
        if (!QDir().mkpath(directory)) return fail(QStringLiteral("cannot make the folder %1").arg(directory));
        for (const int size : kIconSizes) {
            const QString path = QDir(directory).filePath(QStringLiteral("icon_%1.png").arg(size));
            if (!windowIcon(size).save(path, "PNG")) return fail(QStringLiteral("cannot write %1").arg(path));
        }
        return 0;
    }
    return usage();
}
