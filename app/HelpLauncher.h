#pragma once

#include <QByteArray>
#include <QString>

namespace kestrune {

// Opens a compiled help file at its table of contents in a CHM viewer (xchm).
//
// The viewer is looked up once per process; a failed lookup is not retried, so
// every later request returns at once without a word. The viewer runs as a
// process of its own, not a child of the program: the help window stays open on
// its own when the main window hides, and even when the program ends.
class HelpLauncher {
public:
    // Always true: whether a viewer was found or started is not reported, and the
    // viewer reports a missing or damaged file in its own way.
    static bool showHelp(const QByteArray& chmPath);

    // The program to look up instead of "xchm" (a name searched on PATH, or an
    // absolute path); forgets the result of any earlier lookup.
    static void setViewerForTesting(const QString& program);
};

} // namespace kestrune
