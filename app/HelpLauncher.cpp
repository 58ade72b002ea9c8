#include "app/HelpLauncher.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

namespace kestrune {

namespace {

enum class Lookup { NotYet, Found, Failed };

// GUI thread only, like every command of the main window.
struct ViewerState {
    QString name = QStringLiteral("xchm");
    Lookup lookup = Lookup::NotYet;
    QString program;
};

ViewerState& viewer() {
    static ViewerState state;
    return state;
}

} // namespace

bool HelpLauncher::showHelp(const QByteArray& chmPath) {
    ViewerState& state = viewer();
    if (state.lookup == Lookup::NotYet) {
        state.program = QStandardPaths::findExecutable(state.name);
        state.lookup = state.program.isEmpty() ? Lookup::Failed : Lookup::Found;
    }
    if (state.lookup == Lookup::Failed) return true;
    // Detached: the viewer is not the program's child, so it outlives a hidden or
    // closed main window and is never left as a zombie. A viewer that cannot be
    // started is not reported either.
    (void)QProcess::startDetached(state.program, QStringList{QFile::decodeName(chmPath)});
    return true;
}

void HelpLauncher::setViewerForTesting(const QString& program) {
    viewer() = ViewerState{program, Lookup::NotYet, QString()};
}

} // namespace kestrune
