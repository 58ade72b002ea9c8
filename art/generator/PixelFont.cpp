#include "art/generator/PixelFont.h"

#include <array>
#include <string_view>

namespace kestrune::art {

namespace {

struct Glyph {
    char character;
    std::array<std::string_view, 7> rows; // '#' is ink; Small glyphs use the first five rows
};

constexpr Glyph kLarge[] = {
    {'0', {" ### ", "#   #", "#   #", "#   #", "#   #", "#   #", " ### "}},
    {'1', {"  #  ", " ##  ", "  #  ", "  #  ", "  #  ", "  #  ", " ### "}},
    {'2', {" ### ", "#   #", "    #", "   # ", "  #  ", " #   ", "#####"}},
    {'3', {"#####", "   # ", "  #  ", "   # ", "    #", "#   #", " ### "}},
    {'4', {"   # ", "  ## ", " # # ", "#  # ", "#####", "   # ", "   # "}},
    {'5', {"#####", "#    ", "#### ", "    #", "    #", "#   #", " ### "}},
    {'6', {"  ## ", " #   ", "#    ", "#### ", "#   #", "#   #", " ### "}},
    {'7', {"#####", "    #", "   # ", "  #  ", " #   ", " #   ", " #   "}},
    {'8', {" ### ", "#   #", "#   #", " ### ", "#   #", "#   #", " ### "}},
    {'9', {" ### ", "#   #", "#   #", " ####", "    #", "   # ", " ##  "}},
    {'%', {"##   ", "##  #", "   # ", "  #  ", " #   ", "#  ##", "   ##"}},
};

constexpr Glyph kSmall[] = {
    {'0', {"###", "# #", "# #", "# #", "###"}}, {'1', {" # ", "## ", " # ", " # ", "###"}},
    {'2', {"###", "  #", "###", "#  ", "###"}}, {'3', {"###", "  #", " ##", "  #", "###"}},
    {'4', {"# #", "# #", "###", "  #", "  #"}}, {'5', {"###", "#  ", "###", "  #", "###"}},
    {'6', {"###", "#  ", "###", "# #", "###"}}, {'7', {"###", "  #", "  #", " # ", " # "}},
    {'8', {"###", "# #", "###", "# #", "###"}}, {'9', {"###", "# #", "###", "  #", "###"}},
    {'%', {"# #", "  #", " # ", "#  ", "# #"}},
};

template <std::size_t N> const Glyph* find(const Glyph (&glyphs)[N], QChar c) {
    for (const Glyph& g : glyphs)
        if (QChar(g.character) == c) return &g;
    return nullptr;
}

const Glyph* glyphFor(QChar c, PixelFont::Size size) {
    return size == PixelFont::Size::Large ? find(kLarge, c) : find(kSmall, c);
}

int glyphWidth(PixelFont::Size size) {
    return size == PixelFont::Size::Large ? 5 : 3;
}

} // namespace

int PixelFont::height(Size size) {
    return size == Size::Large ? 7 : 5;
}

int PixelFont::textWidth(const QString& text, Size size) {
    if (text.isEmpty()) return 0;
    return static_cast<int>(text.size()) * (glyphWidth(size) + 1) - 1;
}

void PixelFont::draw(QImage& image, int x, int y, const QString& text, Size size, const QColor& colour) {
    for (QChar c : text)
        if (!glyphFor(c, size)) qFatal("PixelFont: no glyph for '%s'", qPrintable(QString(c)));
    const QRgb ink = colour.rgba();
    for (QChar c : text) {
        const Glyph* glyph = glyphFor(c, size);
        for (int row = 0; row < height(size); ++row) {
            const std::string_view line = glyph->rows[static_cast<std::size_t>(row)];
            for (int col = 0; col < glyphWidth(size); ++col)
                if (line[static_cast<std::size_t>(col)] == '#' && image.rect().contains(x + col, y + row))
                    image.setPixel(x + col, y + row, ink);
        }
        x += glyphWidth(size) + 1;
    }
}

} // namespace kestrune::art
