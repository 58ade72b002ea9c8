#include "art/generator/Style.h"

#include <algorithm>
#include <cmath>

namespace kestrune::art {

QColor mix(const QColor& a, const QColor& b, double t) {
    t = std::clamp(t, 0.0, 1.0);
    auto channel = [t](int x, int y) { return static_cast<int>(std::lround(x + (y - x) * t)); };
    return QColor(channel(a.red(), b.red()), channel(a.green(), b.green()), channel(a.blue(), b.blue()),
                  channel(a.alpha(), b.alpha()));
}

QColor shade(const QColor& c, int delta) {
    auto channel = [delta](int x) { return std::clamp(x + delta, 0, 255); };
    return QColor(channel(c.red()), channel(c.green()), channel(c.blue()), c.alpha());
}

QColor scale(const QColor& c, double factor) {
    auto channel = [factor](int x) { return std::clamp(static_cast<int>(std::lround(x * factor)), 0, 255); };
    return QColor(channel(c.red()), channel(c.green()), channel(c.blue()), c.alpha());
}

std::uint32_t grain(int a, int b, int seed) {
    std::uint32_t h = static_cast<std::uint32_t>(a) * 0x9E3779B1u ^ static_cast<std::uint32_t>(b) * 0x85EBCA77u ^
                      static_cast<std::uint32_t>(seed) * 0xC2B2AE3Du;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    h *= 0x297A2D39u;
    h ^= h >> 15;
    return h;
}

void fillPlate(QImage& image, const QRect& rect, const QColor& top, const QColor& bottom, Grain texture, int seed) {
    const int h = std::max(1, rect.height() - 1);
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        QColor row = mix(top, bottom, static_cast<double>(y - rect.top()) / h);
        if (texture != Grain::None) row = shade(row, static_cast<int>(grain(y, 7, seed) % 5) - 2);
        for (int x = rect.left(); x <= rect.right(); ++x) {
            QColor c = row;
            // A streak now and then, and a faint speckle: brushed metal, not paint.
            if (texture == Grain::Rows) c = shade(c, static_cast<int>(grain(x / 9, y, seed) % 3) - 1);
            image.setPixelColor(x, y, c);
        }
    }
}

void drawWindow(QImage& image, const QRect& interior, const QColor& fill) {
    for (int y = interior.top(); y <= interior.bottom(); ++y)
        for (int x = interior.left(); x <= interior.right(); ++x) image.setPixelColor(x, y, fill);
    struct Ring {
        QColor shadow, mid, light;
    };
    const Ring rings[] = {{QColor(6, 7, 8), QColor(44, 48, 52), QColor(118, 127, 133)},
                          {QColor(27, 30, 33), QColor(52, 57, 62), QColor(84, 92, 98)}};
    for (int d = 1; d <= 2; ++d) {
        const QRect r = interior.adjusted(-d, -d, d, d);
        const Ring& ring = rings[d - 1];
        for (int x = r.left(); x <= r.right(); ++x) {
            image.setPixelColor(x, r.top(), x == r.right() ? ring.mid : ring.shadow);
            image.setPixelColor(x, r.bottom(), x == r.left() ? ring.mid : ring.light);
        }
        for (int y = r.top() + 1; y < r.bottom(); ++y) {
            image.setPixelColor(r.left(), y, ring.shadow);
            image.setPixelColor(r.right(), y, ring.light);
        }
    }
}

void drawScrew(QImage& image, const QPoint& c) {
    // o outline, h lit rim, m face, d shaded face, s slot
    static const char* const kScrew[] = {".ooo.", "ohhmo", "ossso", "omddo", ".ooo."};
    for (int row = 0; row < 5; ++row) {
        for (int col = 0; col < 5; ++col) {
            QColor colour;
            switch (kScrew[row][col]) {
            case 'o': colour = QColor(20, 22, 24); break;
            case 'h': colour = QColor(168, 175, 179); break;
            case 'm': colour = QColor(122, 129, 134); break;
            case 'd': colour = QColor(84, 90, 95); break;
            case 's': colour = QColor(34, 37, 40); break;
            default: continue;
            }
            image.setPixelColor(c.x() - 2 + col, c.y() - 2 + row, colour);
        }
    }
    // Soft corners where the round head meets the plate.
    for (const QPoint corner : {QPoint(-2, -2), QPoint(2, -2), QPoint(-2, 2), QPoint(2, 2)}) {
        const QPoint p = c + corner;
        image.setPixelColor(p, mix(image.pixelColor(p), QColor(20, 22, 24), 0.35));
    }
}

void drawSlot(QImage& image, const QRect& r) {
    const bool horizontal = r.width() >= r.height();
    for (int y = r.top(); y <= r.bottom(); ++y) {
        for (int x = r.left(); x <= r.right(); ++x) {
            const bool firstEdge = horizontal ? y == r.top() : x == r.left();
            const bool lastEdge = horizontal ? y == r.bottom() : x == r.right();
            QColor c = QColor(10, 11, 12);
            if (firstEdge) c = QColor(20, 22, 24);
            if (lastEdge) c = QColor(30, 33, 36);
            image.setPixelColor(x, y, c);
        }
    }
    // The lip below (or right of) the slot catches the light.
    if (horizontal)
        for (int x = r.left(); x <= r.right(); ++x)
            image.setPixelColor(x, r.bottom() + 1, shade(image.pixelColor(x, r.bottom() + 1), 34));
    else
        for (int y = r.top(); y <= r.bottom(); ++y)
            image.setPixelColor(r.right() + 1, y, shade(image.pixelColor(r.right() + 1, y), 34));
}

void drawLamp(QImage& image, const QPoint& c, const QColor& colour) {
    for (int dy = -3; dy <= 3; ++dy) {
        for (int dx = -3; dx <= 3; ++dx) {
            const QPoint p = c + QPoint(dx, dy);
            if (!image.rect().contains(p)) continue;
            const double d = std::hypot(dx, dy);
            QColor under = image.pixelColor(p);
            if (d <= 1.6) {
                // The lens: bright core, a white glint at its upper left.
                QColor lens = d < 0.5 ? mix(colour, Qt::white, 0.55) : colour;
                if (dx == -1 && dy == -1) lens = mix(colour, Qt::white, 0.35);
                image.setPixelColor(p, lens);
            } else if (d <= 2.3) {
                image.setPixelColor(p, mix(QColor(12, 14, 15), colour, 0.28));
            } else {
                image.setPixelColor(p, mix(under, colour, 0.18 * (3.3 - d)));
            }
        }
    }
}

void roundCorner(QImage& image, Qt::Corner corner, int radius, const QColor& outside, bool litRim) {
    const bool left = corner == Qt::TopLeftCorner || corner == Qt::BottomLeftCorner;
    const bool top = corner == Qt::TopLeftCorner || corner == Qt::TopRightCorner;
    const double cx = left ? radius : image.width() - radius;
    const double cy = top ? radius : image.height() - radius;
    const int x0 = left ? 0 : image.width() - radius;
    const int y0 = top ? 0 : image.height() - radius;
    for (int y = y0; y < y0 + radius; ++y) {
        for (int x = x0; x < x0 + radius; ++x) {
            const double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
            const QColor plate = image.pixelColor(x, y);
            QColor c = plate;
            if (d > radius - 1.0) {
                // Outline pixel, blended with what lies outside by how much the circle covers it.
                const double coverage = std::clamp(radius - d + 0.0, 0.0, 1.0);
                c = mix(outside, colour::kOutline, coverage);
            } else if (litRim && d > radius - 2.0) {
                c = mix(plate, colour::kEdgeLight, 0.8);
            }
            image.setPixelColor(x, y, c);
        }
    }
}

} // namespace kestrune::art
