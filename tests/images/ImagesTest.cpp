#include "art/ArtResources.h"
#include "ui/Images.h"
#include "ui/LazyIconEngine.h"

#include <gtest/gtest.h>

#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QRect>
#include <QString>

#include <vector>

namespace kestrune {
namespace {

QImage picture(const QString& name) {
    initArtResources();
    return QImage(QStringLiteral(":/art/") + name);
}

bool samePixels(const QPixmap& a, const QImage& b) {
    return !a.isNull() &&
           a.toImage().convertToFormat(QImage::Format_ARGB32) == b.convertToFormat(QImage::Format_ARGB32);
}

class ImagesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { images_ = new Images; }
    static void TearDownTestSuite() {
        delete images_;
        images_ = nullptr;
    }
    static Images* images_;
};

Images* ImagesTest::images_ = nullptr;

TEST_F(ImagesTest, LookupsGiveTheNamedPictureInsideTheBoundsAndNothingOutside) {
    struct Case {
        const char* label;
        QPixmap got;
        const char* expected; // nullptr: nothing
    };
    const Case cases[] = {
        {"u 0", images_->utilizationImage(0), "u_0.xpm"},       {"u 7", images_->utilizationImage(7), "u_7.xpm"},
        {"u 100", images_->utilizationImage(100), "u_100.xpm"}, {"u 101", images_->utilizationImage(101), nullptr},
        {"u -1", images_->utilizationImage(-1), nullptr},       {"pm 0", images_->powerSavingsImage(0), "pm_0.xpm"},
        {"pm 6", images_->powerSavingsImage(6), "pm_6.xpm"},    {"pm 7", images_->powerSavingsImage(7), nullptr},
        {"pm -1", images_->powerSavingsImage(-1), nullptr},     {"tray 0", images_->trayImage(0), "tray_00.png"},
        {"tray 9", images_->trayImage(9), "tray_09.png"},       {"tray 10", images_->trayImage(10), "tray_10.png"},
        {"tray 11", images_->trayImage(11), nullptr},           {"tray -1", images_->trayImage(-1), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        if (c.expected)
            EXPECT_TRUE(samePixels(c.got, picture(QString::fromLatin1(c.expected))));
        else
            EXPECT_TRUE(c.got.isNull());
    }
}

// Decoding ahead comes to an end and changes no lookup, whichever were asked for first.
TEST(ImagesAhead, DecodingAheadEndsAndLeavesEveryLookupAsItWas) {
    Images images;
    const QPixmap early = images.utilizationImage(50);
    int calls = 0;
    while (images.decodeAhead()) ASSERT_LT(++calls, 20) << "119 pictures, ten a call";
    EXPECT_FALSE(images.decodeAhead());
    EXPECT_EQ(images.utilizationImage(50).cacheKey(), early.cacheKey()) << "decoded once";
    EXPECT_TRUE(samePixels(images.utilizationImage(49), picture("u_49.xpm")));
    EXPECT_TRUE(samePixels(images.powerSavingsImage(3), picture("pm_3.xpm")));
    EXPECT_TRUE(samePixels(images.trayImage(10), picture("tray_10.png")));
}

TEST_F(ImagesTest, NeighbouringPicturesOfEachGroupDiffer) {
    // A gauge that looks the same at two readings, or a meter or tray picture that
    // repeats its neighbour, would hide a change from the user.
    for (int i = 1; i <= Images::kMaxPercent; ++i)
        EXPECT_NE(images_->utilizationImage(i - 1).toImage(), images_->utilizationImage(i).toImage()) << "u_" << i;
    for (int i = 1; i <= Images::kMaxSavingsLevel; ++i)
        EXPECT_NE(images_->powerSavingsImage(i - 1).toImage(), images_->powerSavingsImage(i).toImage()) << "pm_" << i;
    for (int i = 1; i <= Images::kMaxTrayDecile; ++i)
        EXPECT_NE(images_->trayImage(i - 1).toImage(), images_->trayImage(i).toImage()) << "tray " << i;
}

TEST_F(ImagesTest, TheTrayIconIsDrawnAtEveryPanelSizeAndFollowsTheLoad) {
    for (int decile = 0; decile <= Images::kMaxTrayDecile; ++decile) {
        SCOPED_TRACE(decile);
        const QIcon icon = images_->trayIcon(decile);
        const QList<QSize> sizes = icon.availableSizes();
        for (const int size : {16, 22, 24, 32, 48, 64, 128, 256})
            EXPECT_TRUE(sizes.contains(QSize(size, size))) << size;
        // A panel 16 pixels high gets the hand-set picture, not a scaled one.
        EXPECT_EQ(icon.pixmap(16).toImage().convertToFormat(QImage::Format_ARGB32),
                  images_->trayImage(decile).toImage().convertToFormat(QImage::Format_ARGB32));
        if (decile > 0) {
            EXPECT_NE(icon.pixmap(32).toImage(), images_->trayIcon(decile - 1).pixmap(32).toImage());
        }
    }
    EXPECT_TRUE(images_->trayIcon(11).isNull());
    EXPECT_TRUE(images_->trayIcon(-1).isNull());
}

// The tray icon decodes only the sizes a panel draws: the 128 and 256 pixel pictures
// are most of its memory and no notification area asks for them.
TEST(LazyIconEngine, DecodesOnlyTheSizesAskedForAndNeverGivesMoreThanAsked) {
    initArtResources();
    std::vector<LazyIconEngine::Source> sources;
    for (const int size : {256, 22, 32}) sources.push_back({size, QStringLiteral(":/art/tray_07_%1.png").arg(size)});
    sources.push_back({16, QStringLiteral(":/art/tray_07.png")});
    LazyIconEngine engine(sources);
    EXPECT_EQ(engine.decodedCount(), 0);
    EXPECT_EQ(engine.availableSizes(QIcon::Normal, QIcon::Off),
              (QList<QSize>{{16, 16}, {22, 22}, {32, 32}, {256, 256}}));

    struct Case {
        int asked;
        int side;           // of the picture given
        const char* drawn;  // the file it is, when given unscaled
    };
    for (const Case& c : {Case{32, 32, "tray_07_32.png"}, Case{16, 16, "tray_07.png"}, Case{20, 20, nullptr},
                          Case{300, 256, "tray_07_256.png"}, Case{12, 12, nullptr}}) {
        SCOPED_TRACE(c.asked);
        const QPixmap got = engine.pixmap(QSize(c.asked, c.asked), QIcon::Normal, QIcon::Off);
        EXPECT_EQ(got.size(), QSize(c.side, c.side));
        EXPECT_EQ(engine.actualSize(QSize(c.asked, c.asked), QIcon::Normal, QIcon::Off), got.size());
        if (c.drawn) {
            EXPECT_TRUE(samePixels(got, picture(QString::fromLatin1(c.drawn))));
        }
    }
    // 32, then 16, the 22 scaled to 20, the 256; the 16 again for 12.
    EXPECT_EQ(engine.decodedCount(), 4);

    // Painted into a 24-pixel cell, the 32-pixel picture is scaled to fit, centred.
    LazyIconEngine fresh(sources);
    QImage empty(24, 24, QImage::Format_ARGB32);
    empty.fill(Qt::transparent);
    QImage cell = empty;
    {
        QPainter painter(&cell);
        fresh.paint(&painter, cell.rect(), QIcon::Normal, QIcon::Off);
    }
    EXPECT_EQ(fresh.decodedCount(), 1);
    QImage expected = empty;
    {
        QPainter painter(&expected);
        painter.drawPixmap(0, 0, QPixmap(QStringLiteral(":/art/tray_07_32.png"))
                                     .scaled(24, 24, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    }
    EXPECT_NE(cell, empty) << "nothing was drawn";
    EXPECT_EQ(cell, expected);

    LazyIconEngine none({});
    EXPECT_TRUE(none.isNull());
    EXPECT_TRUE(none.pixmap(QSize(16, 16), QIcon::Normal, QIcon::Off).isNull());
    LazyIconEngine missing({{16, QStringLiteral(":/art/no-such-picture.png")}});
    EXPECT_TRUE(missing.pixmap(QSize(16, 16), QIcon::Normal, QIcon::Off).isNull());
}

TEST(ArtResources, EveryPictureHasItsSizeAndKind) {
    struct Group {
        QString prefix;
        int first, last, digits;
        QString suffix;
        QSize size;
        bool alpha;
    };
    const Group groups[] = {
        {"u_", 0, 100, 1, ".xpm", {59, 40}, false},     {"pm_", 0, 6, 1, ".xpm", {33, 68}, false},
        {"tray_", 0, 10, 2, ".png", {16, 16}, true},    {"border_", 1, 1, 1, ".xpm", {1, 25}, false},
        {"border_", 2, 3, 1, ".xpm", {31, 25}, false},  {"border_", 4, 4, 1, ".xpm", {25, 1}, false},
        {"border_", 5, 5, 1, ".xpm", {25, 10}, false},  {"border_", 6, 6, 1, ".xpm", {25, 1}, false},
        {"border_", 7, 7, 1, ".xpm", {25, 10}, false},  {"border_", 8, 8, 1, ".xpm", {1, 25}, false},
        {"border_", 9, 10, 1, ".xpm", {17, 25}, false},
    };
    // The tray picture at the larger sizes of a notification area.
    for (const int size : {22, 24, 32, 48, 64, 128, 256}) {
        for (int i = 0; i <= Images::kMaxTrayDecile; ++i) {
            const QString name = QStringLiteral("tray_%1_%2.png").arg(i, 2, 10, QLatin1Char('0')).arg(size);
            SCOPED_TRACE(name.toStdString());
            const QImage image = picture(name);
            ASSERT_FALSE(image.isNull());
            EXPECT_EQ(image.size(), QSize(size, size));
            EXPECT_TRUE(image.hasAlphaChannel());
        }
    }
    for (const Group& g : groups) {
        for (int i = g.first; i <= g.last; ++i) {
            const QString name = g.prefix + QStringLiteral("%1").arg(i, g.digits, 10, QLatin1Char('0')) + g.suffix;
            SCOPED_TRACE(name.toStdString());
            const QImage image = picture(name);
            ASSERT_FALSE(image.isNull());
            EXPECT_EQ(image.size(), g.size);
            EXPECT_EQ(image.hasAlphaChannel(), g.alpha);
        }
    }
    const struct {
        const char* name;
        QSize size;
        bool alpha;
    } single[] = {
        {"core_max.xpm", {200, 79}, false},    {"node_heading.xpm", {200, 40}, false},
        {"node_bottom.xpm", {200, 27}, false}, {"nb_max.xpm", {200, 52}, false},
        {"window_icon.png", {16, 16}, true},
    };
    for (const auto& s : single) {
        SCOPED_TRACE(s.name);
        const QImage image = picture(QString::fromLatin1(s.name));
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.size(), s.size);
        EXPECT_EQ(image.hasAlphaChannel(), s.alpha);
    }
}

TEST(ArtResources, PanelsAreDarkBehindEveryLabelOfTheForms) {
    // The forms put their captions and values at fixed places on these backgrounds;
    // each place must be the label's own dark colour, or text would sit on metal.
    struct Place {
        const char* picture;
        QRect rect;
        QRgb colour;
    };
    const QRgb black = qRgb(0, 0, 0);
    const Place places[] = {
        {"core_max.xpm", {120, 19, 60, 14}, black}, // m_frequency
        {"core_max.xpm", {120, 54, 50, 16}, black}, // m_voltage
        {"core_max.xpm", {50, 6, 26, 10}, black},   // m_core_label
        {"core_max.xpm", {118, 42, 40, 12}, black}, // m_voltage_label
        {"core_max.xpm", {120, 6, 54, 12}, black},  // m_frequency_label
        {"core_max.xpm", {73, 7, 33, 19}, black},   // m_core
        // The north bridge labels overlap by one row; the later one in the form is on top.
        {"nb_max.xpm", {25, 15, 16, 20}, black},          // nbLabel
        {"nb_max.xpm", {57, 7, 51, 15}, qRgb(6, 6, 5)},   // m_VoltageLabel, under m_Voltage
        {"nb_max.xpm", {120, 23, 49, 19}, qRgb(9, 9, 8)}, // m_Frequency, under m_FrequencyLabel
        {"nb_max.xpm", {57, 22, 40, 20}, qRgb(7, 7, 6)},  // m_Voltage
        {"nb_max.xpm", {120, 7, 50, 16}, black},          // m_FrequencyLabel
        {"node_heading.xpm", {44, 9, 112, 22}, black},    // room for the centred m_cpu_name
    };
    for (const Place& p : places) {
        SCOPED_TRACE(std::string(p.picture) + " at " + std::to_string(p.rect.x()) + "," + std::to_string(p.rect.y()));
        const QImage image = picture(QString::fromLatin1(p.picture));
        ASSERT_TRUE(image.rect().contains(p.rect));
        int wrong = 0;
        for (int y = p.rect.top(); y <= p.rect.bottom(); ++y)
            for (int x = p.rect.left(); x <= p.rect.right(); ++x)
                wrong += (image.pixel(x, y) & 0xFFFFFF) != (p.colour & 0xFFFFFF);
        EXPECT_EQ(wrong, 0);
    }
    // The centred arrangement of the north bridge panel sits on the same window: nothing
    // brighter than the near-black label colours there.
    const QImage nb = picture(QStringLiteral("nb_max.xpm"));
    for (const QRect r : {QRect(76, 5, 49, 20), QRect(76, 22, 60, 20)})
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x) ASSERT_LE(qGray(nb.pixel(x, y)), 9) << x << "," << y;
}

TEST(ArtResources, BorderTilesContinueTheirEndPieces) {
    // The window repeats pieces 1, 4, 6 and 8 between the end pieces; where they meet,
    // the end piece's last line must be the tile itself or a seam shows.
    const auto column = [](const QImage& image, int x) {
        std::vector<QRgb> pixels;
        for (int y = 0; y < image.height(); ++y) pixels.push_back(image.pixel(x, y));
        return pixels;
    };
    const auto row = [](const QImage& image, int y) {
        std::vector<QRgb> pixels;
        for (int x = 0; x < image.width(); ++x) pixels.push_back(image.pixel(x, y));
        return pixels;
    };
    const auto piece = [](int n) { return picture(QStringLiteral("border_%1.xpm").arg(n)); };
    EXPECT_EQ(column(piece(2), 30), column(piece(1), 0)) << "top bar, left end";
    EXPECT_EQ(column(piece(3), 0), column(piece(1), 0)) << "top bar, right end";
    EXPECT_EQ(row(piece(5), 9), row(piece(4), 0)) << "left strip, top";
    EXPECT_EQ(row(piece(7), 9), row(piece(6), 0)) << "right strip, top";
    EXPECT_EQ(column(piece(9), 16), column(piece(8), 0)) << "bottom bar, left corner";
    EXPECT_EQ(column(piece(10), 0), column(piece(8), 0)) << "bottom bar, right corner";
}

} // namespace
} // namespace kestrune
