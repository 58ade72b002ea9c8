#pragma once

#include <QString>
#include <QStringList>

namespace kestrune {

// Where the program's data lies, relative to the folder of its executable: beside it
// (the build tree keeps the help book in build/bin), then the installed data folder
// (share/kestrune beside bin/, which the build tree mirrors). The first place that
// holds the file wins.
QStringList dataFolders(const QString& applicationDirectory);

// The help book, ORVKestrune.chm: the first that exists, or the installed place when
// there is none (the viewer then says the file is missing).
QString helpBookPath(const QString& applicationDirectory);

// The help book's first page as HTML (help/welcome.html in a data folder); empty when
// no data folder holds the pages.
QString helpPagesPath(const QString& applicationDirectory);

// The folders a translation is looked for in, in order: the current folder, then
// translations/ of the installed data folder (never the program's own folder).
QStringList translationFolders(const QString& applicationDirectory);

} // namespace kestrune
