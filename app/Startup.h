#pragma once

class QString;
class QTranslator;
class QWidget;

namespace kestrune {

// The critical box shown when the processor is not one the program can handle.
// Blocks until the user closes it.
void showUnsupportedProcessorMessage(QWidget* parent = nullptr);

// The user-interface translation: "kestrune_" followed by the system's locale name
// (kestrune_de_DE on a German system), suffix .qm.
QString translationBaseName();

// Loads the translation from the current working directory, else from the installed
// data folder's translations/ (translationFolders()), never from the program's own
// directory. Returns whether a file was loaded; without one every text stays English.
// A file that is damaged, not a regular file, or (in a privileged process) writable by
// other users is left alone with one line on standard error.
bool loadTranslation(QTranslator& translator);

} // namespace kestrune
