#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

class QUrl;

namespace kestrune {

// Opens a compiled help file at its table of contents in a CHM viewer (xchm).
//
// The viewer runs as a process of its own, not a child of the program: the help
// window stays open on its own when the main window hides, and even when the program
// ends. While the viewer this program started still shows the book, Help raises its
// window instead of starting a second copy.
//
// Where no viewer is installed, Help says so in a message box that names the package
// to install, and opens the book's HTML pages in the default browser when they are
// installed. The viewer is looked up again on each request until it is found, so
// installing it takes effect without a restart.
class HelpLauncher {
public:
    // Always true: the viewer reports a missing or damaged file in its own way. The
    // pages are the installed ones (helpPagesPath() of the program's folder).
    static bool showHelp(const QByteArray& chmPath);
    // The same, with the HTML pages' first page given (empty: there are none).
    static bool showHelp(const QByteArray& chmPath, const QString& pagesPath);

    // The program to look up instead of "xchm" (a name searched on PATH, or an
    // absolute path); forgets the result of any earlier lookup and the viewer started.
    static void setViewerForTesting(const QString& program);
    // What opens the pages instead of the desktop's default browser; empty: the browser.
    static void setBrowserForTesting(std::function<bool(const QUrl&)> open);
};

} // namespace kestrune
