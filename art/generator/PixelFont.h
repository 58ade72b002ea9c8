#pragma once

#include <QColor>
#include <QImage>
#include <QString>

namespace kestrune::art {

// Bitmap glyphs for the few numerals and letters drawn into the pictures. Text in the
// artwork comes from these rather than from a system font, so every machine draws the
// same pixels and the generator needs no font configuration when it runs in the build.
class PixelFont {
public:
    enum class Size {
        Small, // 3 x 5: scale marks
        Large, // 5 x 7: the gauge's reading
    };

    static int height(Size size);
    static int textWidth(const QString& text, Size size);
    // Draws `text` with its top-left corner at (x, y), one pixel between glyphs. A
    // character without a glyph is a mistake in the generator and stops it.
    static void draw(QImage& image, int x, int y, const QString& text, Size size, const QColor& colour);
};

} // namespace kestrune::art
