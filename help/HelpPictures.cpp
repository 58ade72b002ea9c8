// kestrune-helppics: the pictures of the help book, made at build time from the
// program's own artwork and from kestrune-snapshot's pictures of simulated
// machines, so that the book always shows the program as it is built.

#include "art/ArtResources.h"
#include "ui/Images.h"
#include "ui/UI_CoreMax.h"
#include "ui/UI_NorthbridgeMax.h"

#include <QApplication>
#include <QDir>
#include <QFont>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QPainter>
#include <QPixmap>
#include <QRect>
#include <QString>

#include <cstdio>
#include <vector>

using namespace kestrune;

namespace {

constexpr const char* kUsage =
    "Usage: kestrune-helppics OUT DEMO TWO_NODES FREQUENCY_ONLY\n"
    "\n"
    "Writes the help book's pictures into OUT. DEMO, TWO_NODES and FREQUENCY_ONLY are\n"
    "folders that `kestrune-snapshot DIR --panels` filled: the demo machine, a machine\n"
    "of two nodes, and a machine whose north bridge shows its frequency alone.\n";

// Close-ups are drawn at twice the size, pixel for pixel, so that the small
// texts of the panels can be read in the book.
constexpr int kZoom = 2;
// Room around a close-up for the numbered call-outs.
constexpr int kMargin = 30;
constexpr int kBadgeRadius = 10;

enum class Side { Above, Below };

struct Callout {
    int number;
    QRect field;  // in the panel's own pixels
    Side side;
};

class Writer {
public:
    explicit Writer(const QDir& out) : out_(out) {}

    void save(const QImage& image, const QString& name) {
        const QString path = out_.filePath(name);
        if (image.isNull() || !image.save(path, "PNG")) {
            std::fprintf(stderr, "kestrune-helppics: cannot write %s\n", qPrintable(path));
            failed_ = true;
        }
    }
    void save(const QPixmap& picture, const QString& name) { save(picture.toImage(), name); }

    // A missing input is reported and makes the run fail, but every other picture is still written.
    QImage load(const QString& path) {
        QImage image(path);
        if (image.isNull()) {
            std::fprintf(stderr, "kestrune-helppics: cannot read %s\n", qPrintable(path));
            failed_ = true;
        }
        return image;
    }

    bool failed() const { return failed_; }

private:
    QDir out_;
    bool failed_ = false;
};

QImage zoomed(const QImage& image, int factor) {
    return image.scaled(image.size() * factor, Qt::IgnoreAspectRatio, Qt::FastTransformation);
}

// Where a label of a form lies in the whole panel.
QRect placeOf(const QWidget& form, const QWidget* label) {
    return QRect(label->mapTo(&form, QPoint(0, 0)), label->size());
}

// The panel at twice the size on a white ground, with a numbered badge above or
// below each field and a thin line from the badge to the field.
QImage withCallouts(const QImage& panel, const std::vector<Callout>& callouts) {
    const QImage big = zoomed(panel, kZoom);
    QImage sheet(big.width() + 2 * kMargin, big.height() + 2 * kMargin, QImage::Format_RGB32);
    sheet.fill(Qt::white);
    QPainter painter(&sheet);
    painter.drawImage(kMargin, kMargin, big);
    painter.setRenderHint(QPainter::Antialiasing);
    QFont font = painter.font();
    font.setPixelSize(12);
    font.setBold(true);
    painter.setFont(font);
    const QColor ink(0x1f, 0x4e, 0x79);
    for (const Callout& callout : callouts) {
        const QRect field(kMargin + callout.field.x() * kZoom, kMargin + callout.field.y() * kZoom,
                          callout.field.width() * kZoom, callout.field.height() * kZoom);
        const int x = field.center().x();
        const int badgeY = callout.side == Side::Above ? kMargin / 2 : sheet.height() - kMargin / 2;
        const int fieldEdge = callout.side == Side::Above ? field.top() : field.bottom();
        painter.setPen(QPen(ink, 1.5));
        painter.drawLine(QPoint(x, badgeY), QPoint(x, fieldEdge));
        painter.setBrush(Qt::white);
        painter.drawEllipse(QPoint(x, fieldEdge), 2, 2);
        painter.setBrush(ink);
        painter.setPen(Qt::NoPen);
        painter.drawEllipse(QPoint(x, badgeY), kBadgeRadius, kBadgeRadius);
        painter.setPen(Qt::white);
        painter.drawText(QRect(x - kBadgeRadius, badgeY - kBadgeRadius, 2 * kBadgeRadius, 2 * kBadgeRadius),
                         Qt::AlignCenter, QString::number(callout.number));
    }
    return sheet;
}

QImage framed(const QImage& image) {
    QImage sheet(image.width() + 2, image.height() + 2, QImage::Format_RGB32);
    sheet.fill(QColor(0x80, 0x80, 0x80));
    QPainter(&sheet).drawImage(1, 1, image);
    return sheet;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fputs(kUsage, stderr);
        return 64;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QDir out(QString::fromLocal8Bit(argv[1]));
    const QDir demo(QString::fromLocal8Bit(argv[2]));
    const QDir twoNodes(QString::fromLocal8Bit(argv[3]));
    const QDir frequencyOnly(QString::fromLocal8Bit(argv[4]));
    if (!QDir().mkpath(out.path())) {
        std::fprintf(stderr, "kestrune-helppics: cannot make %s\n", argv[1]);
        return 1;
    }
    Writer writer(out);

    // Whole windows, at real size.
    writer.save(framed(writer.load(demo.filePath("full.png"))), QStringLiteral("full.png"));
    writer.save(framed(writer.load(demo.filePath("compact.png"))), QStringLiteral("compact.png"));
    writer.save(framed(writer.load(twoNodes.filePath("full.png"))), QStringLiteral("full-two-nodes.png"));
    writer.save(framed(writer.load(twoNodes.filePath("compact.png"))), QStringLiteral("compact-two-nodes.png"));

    // Close-ups, their fields found where the forms put them.
    UI_CoreMax core;
    core.layout()->activate();
    const std::vector<Callout> coreParts{{1, placeOf(core, core.m_power_meter), Side::Above},
                                         {2, placeOf(core, core.m_core), Side::Above},
                                         {3, placeOf(core, core.m_frequency), Side::Above},
                                         {4, placeOf(core, core.m_utilization), Side::Below},
                                         {5, placeOf(core, core.m_voltage), Side::Below}};
    writer.save(withCallouts(writer.load(demo.filePath("core.png")), coreParts), QStringLiteral("core-panel.png"));

    UI_NorthbridgeMax northbridge;
    northbridge.layout()->activate();
    const std::vector<Callout> northbridgeParts{{1, placeOf(northbridge, northbridge.nbLabel), Side::Above},
                                                {2, placeOf(northbridge, northbridge.m_Voltage), Side::Above},
                                                {3, placeOf(northbridge, northbridge.m_Frequency), Side::Above}};
    writer.save(withCallouts(writer.load(demo.filePath("northbridge.png")), northbridgeParts),
                QStringLiteral("northbridge-panel.png"));
    const std::vector<Callout> frequencyOnlyParts{
        {3, placeOf(northbridge, northbridge.m_FrequencyCentered), Side::Above}};
    writer.save(withCallouts(writer.load(frequencyOnly.filePath("northbridge.png")), frequencyOnlyParts),
                QStringLiteral("northbridge-frequency-only.png"));

    // The pictures the panels and the tray choose among.
    const Images images;
    for (int level = 0; level <= Images::kMaxSavingsLevel; ++level)
        writer.save(images.powerSavingsImage(level), QStringLiteral("meter-%1.png").arg(level));
    for (int percent : {0, 25, 50, 75, 100})
        writer.save(images.utilizationImage(percent), QStringLiteral("gauge-%1.png").arg(percent));
    for (int decile = 0; decile <= Images::kMaxTrayDecile; ++decile)
        writer.save(zoomed(images.trayImage(decile).toImage(), kZoom),
                    QStringLiteral("tray-%1.png").arg(decile, 2, 10, QLatin1Char('0')));
    initArtResources();
    writer.save(zoomed(QImage(QStringLiteral(":/art/window_icon.png")), kZoom), QStringLiteral("icon.png"));

    return writer.failed() ? 1 : 0;
}
