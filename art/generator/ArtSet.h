#pragma once

#include <QImage>
#include <QString>

#include <vector>

namespace kestrune::art {

// One picture of the set and the file name it is compiled in under. The extension
// says the format: ".xpm" for the opaque indexed pictures, ".png" for those with alpha.
struct Picture {
    QString file;
    QImage image;
};

// Every picture the program shows, in a fixed order.
std::vector<Picture> artSet();

// Writes the set into `directory`. Returns false and says why in `error` on the first
// picture that cannot be written.
bool writeArtSet(const std::vector<Picture>& set, const QString& directory, QString* error);

} // namespace kestrune::art
