#pragma once

#include <QImage>
#include <QString>

namespace kestrune::art {

// Writes opaque pictures as XPM text. Colours are numbered in the order they first
// appear (top row first), so the same picture always gives the same file and a
// change to the artwork shows up as a readable difference.
class XpmWriter {
public:
    // Returns an empty string and sets `error` when the picture has transparent pixels,
    // which the indexed pictures must not have.
    static QByteArray encode(const QImage& image, const QString& name, QString* error);
    static bool write(const QImage& image, const QString& path, QString* error);
};

} // namespace kestrune::art
