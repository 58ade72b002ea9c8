#include "art/generator/ContactSheet.h"

#include "art/generator/BorderFrame.h"
#include "art/generator/Panels.h"

#include <QFont>
#include <QGuiApplication>
#include <QPainter>

#include <map>

namespace kestrune::art {

namespace {

constexpr int kSheetWidth = 1320;
const QColor kSheetBackground(217, 217, 217);

class Sheet {
public:
    explicit Sheet(const std::vector<Picture>& set) : image_(kSheetWidth, 1980, QImage::Format_RGB32) {
        for (const Picture& p : set) pictures_[p.file] = p.image;
        image_.fill(kSheetBackground);
        painter_.begin(&image_);
        painter_.setRenderHint(QPainter::TextAntialiasing);
    }

    const QImage& pic(const QString& file) const { return pictures_.at(file); }

    void heading(int x, int y, const QString& text) {
        QFont f = QGuiApplication::font();
        f.setPointSize(11);
        f.setBold(true);
        painter_.setFont(f);
        painter_.setPen(QColor(30, 34, 38));
        painter_.drawText(x, y, text);
    }

    void note(int x, int y, const QString& text) {
        QFont f = QGuiApplication::font();
        f.setPointSize(8);
        painter_.setFont(f);
        painter_.setPen(QColor(60, 64, 68));
        painter_.drawText(x, y, text);
    }

    // Draws `picture` at `zoom` without smoothing, so the pixels stay visible.
    void put(int x, int y, const QImage& picture, int zoom = 1) {
        painter_.drawImage(QRect(x, y, picture.width() * zoom, picture.height() * zoom), picture);
    }

    // A label as the forms draw it: its own background colour, then the text.
    void label(const QPoint& origin, const QRect& geometry, const QString& text, const QFont& font, const QColor& fg,
               const QColor& bg, Qt::Alignment align, int zoom) {
        QImage cell(geometry.size(), QImage::Format_RGB32);
        cell.fill(bg);
        QPainter p(&cell);
        p.setFont(font);
        p.setPen(fg);
        p.drawText(cell.rect(), static_cast<int>(align), text);
        p.end();
        put(origin.x() + geometry.x() * zoom, origin.y() + geometry.y() * zoom, cell, zoom);
    }

    // A node column as the node form stacks it, with texts where the forms put them.
    int nodeColumn(int x, int y, int zoom, bool nbCentred) {
        const QFont form = QGuiApplication::font();
        QFont small = form;
        small.setPointSize(7);
        QFont arial(QStringLiteral("Arial"), 7);
        const QColor caption(198, 241, 230), value(0, 255, 0), black(0, 0, 0);
        const auto left = Qt::AlignLeft | Qt::AlignVCenter;

        put(x, y, pic(QStringLiteral("node_heading.xpm")), zoom);
        QFontMetrics fm(form);
        const QString name = nbCentred ? QStringLiteral("Node 1") : QStringLiteral("Node 0");
        const QSize nameSize(fm.horizontalAdvance(name) + 2, fm.height());
        // The heading's grid centres the fixed-size name label inside its 11-pixel margins.
        const QRect nameRect(11 + (178 - nameSize.width()) / 2, 11 + (18 - nameSize.height()) / 2, nameSize.width(),
                             nameSize.height());
        label({x, y}, nameRect, name, form, value, black, Qt::AlignCenter, zoom);
        y += 40 * zoom;

        const QPoint nb(x, y);
        put(x, y, pic(QStringLiteral("nb_max.xpm")), zoom);
        label(nb, labels::kNbName, QStringLiteral("NB"), arial, caption, black, left, zoom);
        if (nbCentred) {
            label(nb, labels::kNbFrequencyCaptionCentred, QStringLiteral("Frequency"), arial, caption, black, left, zoom);
            label(nb, labels::kNbFrequencyCentred, QStringLiteral("1800 MHz"), form, value, black, Qt::AlignCenter, zoom);
        } else {
            label(nb, labels::kNbVoltageCaption, QStringLiteral("Voltage:"), arial, caption, QColor(6, 6, 5), left, zoom);
            label(nb, labels::kNbVoltage, QStringLiteral("1.100 V"), form, value, QColor(7, 7, 6), Qt::AlignCenter, zoom);
            label(nb, labels::kNbFrequencyCaption, QStringLiteral("Frequency:"), arial, caption, black, left, zoom);
            label(nb, labels::kNbFrequency, QStringLiteral("2000 MHz"), form, value, QColor(9, 9, 8), Qt::AlignCenter,
                  zoom);
        }
        y += 52 * zoom;

        struct Core {
            int number, gauge, meter, mhz;
            const char* volts;
        };
        const Core cores[] = {{0, 8, 6, 800, "0.950V"}, {1, 47, 3, 1600, "1.150V"}, {2, 93, 0, 2500, "1.350V"}};
        for (const Core& c : cores) {
            const QPoint o(x, y);
            put(x, y, pic(QStringLiteral("core_max.xpm")), zoom);
            put(x + 11 * zoom, y + 5 * zoom, pic(QStringLiteral("pm_%1.xpm").arg(c.meter)), zoom);
            put(x + 49 * zoom, y + 32 * zoom, pic(QStringLiteral("u_%1.xpm").arg(c.gauge)), zoom);
            label(o, labels::kCoreCaption, QStringLiteral("Core:"), small, caption, black, left, zoom);
            label(o, labels::kCoreNumber, QString::number(c.number), form, value, black, Qt::AlignCenter, zoom);
            label(o, labels::kCoreFrequencyCaption, QStringLiteral("Frequency:"), small, caption, black,
                  Qt::AlignRight | Qt::AlignVCenter, zoom);
            label(o, labels::kCoreFrequency, QStringLiteral("%1MHz").arg(c.mhz), form, value, black, left, zoom);
            label(o, labels::kCoreVoltageCaption, QStringLiteral("Voltage:"), small, caption, black, left, zoom);
            label(o, labels::kCoreVoltage, QString::fromLatin1(c.volts), form, value, black, left, zoom);
            y += 79 * zoom;
        }
        put(x, y, pic(QStringLiteral("node_bottom.xpm")), zoom);
        return y + 27 * zoom;
    }

    QImage finish(int height) {
        painter_.end();
        return image_.copy(0, 0, kSheetWidth, height);
    }

    QPainter& painter() { return painter_; }

private:
    QImage image_;
    QPainter painter_;
    std::map<QString, QImage> pictures_;
};

} // namespace

QImage contactSheet(const std::vector<Picture>& set) {
    Sheet s(set);
    s.heading(16, 26, QStringLiteral("ORV Kestrune artwork"));
    s.note(16, 44,
           QStringLiteral("Drawn by art/generator (kestrune-artgen); texts below are samples placed at the forms' "
                          "label positions."));

    // Node columns: real size on a grey backdrop like the window's, then twice the size.
    s.heading(16, 76, QStringLiteral("Node columns, real size"));
    s.painter().fillRect(QRect(16, 86, 436, 422), QColor(133, 133, 133));
    s.nodeColumn(26, 96, 1, false);
    s.nodeColumn(242, 96, 1, true);
    s.heading(470, 76, QStringLiteral("Twice the size"));
    s.painter().fillRect(QRect(470, 86, 420, 802), QColor(133, 133, 133));
    s.nodeColumn(480, 96, 2, false);

    // The border as the window assembles it, at two sizes.
    const std::array<QImage, 10> border = borderPieces();
    s.heading(906, 76, QStringLiteral("Border at two window sizes"));
    s.put(906, 86, assembleBorder(border, QSize(250, 160)));
    s.put(906, 256, assembleBorder(border, QSize(400, 110)));
    s.heading(906, 392, QStringLiteral("Border pieces 1 to 10, three times"));
    for (std::size_t i = 0; i < border.size(); ++i) {
        // Pieces 1 to 5 in one row, 6 to 10 in the next.
        const int row = i < 5 ? 0 : 1;
        int bx = 906;
        for (std::size_t j = row * 5; j < i; ++j) bx += border[j].width() * 3 + 12;
        const int by = 402 + row * 128;
        s.put(bx, by, border[i], 3);
        s.note(bx, by + border[i].height() * 3 + 14, QString::number(i + 1));
    }

    // Tray and window icons, on a dark and a light panel, real size and magnified.
    s.heading(906, 660, QStringLiteral("Tray 00 to 10 and window icon"));
    s.painter().fillRect(QRect(906, 670, 400, 26), QColor(40, 44, 48));
    s.painter().fillRect(QRect(906, 696, 400, 26), QColor(236, 236, 236));
    for (int d = 0; d <= 10; ++d) {
        const QImage& t = s.pic(QStringLiteral("tray_%1.png").arg(d, 2, 10, QLatin1Char('0')));
        s.put(912 + d * 24, 675, t);
        s.put(912 + d * 24, 701, t);
        s.put(906 + d * 36, 730, t, 2);
    }
    s.put(1180, 675, s.pic(QStringLiteral("window_icon.png")));
    s.put(1180, 701, s.pic(QStringLiteral("window_icon.png")));
    for (int d : {0, 3, 6, 10}) {
        s.put(906 + (d == 0 ? 0 : d == 3 ? 1 : d == 6 ? 2 : 3) * 72, 774,
              s.pic(QStringLiteral("tray_%1.png").arg(d, 2, 10, QLatin1Char('0'))), 4);
    }
    s.put(1200, 774, s.pic(QStringLiteral("window_icon.png")), 4);

    // Meters.
    s.heading(16, 540, QStringLiteral("Power savings pm_0 to pm_6"));
    for (int k = 0; k <= 6; ++k) {
        s.put(16 + k * 40, 550, s.pic(QStringLiteral("pm_%1.xpm").arg(k)));
        s.put(16 + k * 72 - (k > 5 ? 0 : 0), 630, s.pic(QStringLiteral("pm_%1.xpm").arg(k)), 2);
    }

    // Every gauge at real size, and a few magnified.
    s.heading(16, 900, QStringLiteral("Utilization u_0 to u_100"));
    for (int u = 0; u <= 100; ++u) s.put(16 + (u % 20) * 64, 910 + (u / 20) * 44, s.pic(QStringLiteral("u_%1.xpm").arg(u)));
    s.heading(16, 1196, QStringLiteral("u_0, u_1, u_2, u_50, u_99 and u_100, four times"));
    int gx = 16;
    for (int u : {0, 1, 2, 50, 99}) {
        s.put(gx, 1206, s.pic(QStringLiteral("u_%1.xpm").arg(u)), 4);
        gx += 59 * 4 + 10;
    }
    s.put(16, 1410, s.pic(QStringLiteral("u_100.xpm")), 4);

    // The panels alone, magnified.
    s.heading(280, 1400, QStringLiteral("Panels alone: core and north bridge three times, heading and bottom twice"));
    s.put(280, 1410, s.pic(QStringLiteral("core_max.xpm")), 3);
    s.put(280, 1410 + 79 * 3 + 8, s.pic(QStringLiteral("nb_max.xpm")), 3);
    s.put(890, 1410, s.pic(QStringLiteral("node_heading.xpm")), 2);
    s.put(890, 1500, s.pic(QStringLiteral("node_bottom.xpm")), 2);
    return s.finish(1410 + 79 * 3 + 8 + 52 * 3 + 16);
}

} // namespace kestrune::art
