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
constexpr int kSheetMaxHeight = 2000;
const QColor kSheetBackground(217, 217, 217);

class Sheet {
public:
    explicit Sheet(const std::vector<Picture>& set) : image_(kSheetWidth, kSheetMaxHeight, QImage::Format_RGB32) {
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

    // The north bridge panel with its labels, voltage and frequency or frequency alone.
    void northBridge(int x, int y, int zoom, bool centred) {
        const QFont form = QGuiApplication::font();
        const QFont arial(QStringLiteral("Arial"), 7);
        const QColor caption(198, 241, 230), value(0, 255, 0), black(0, 0, 0);
        const auto left = Qt::AlignLeft | Qt::AlignVCenter;
        const QPoint nb(x, y);
        put(x, y, pic(QStringLiteral("nb_max.xpm")), zoom);
        label(nb, labels::kNbName, QStringLiteral("NB"), arial, caption, black, left, zoom);
        if (centred) {
            label(nb, labels::kNbFrequencyCaptionCentred, QStringLiteral("Frequency"), arial, caption, black, left,
                  zoom);
            label(nb, labels::kNbFrequencyCentred, QStringLiteral("1800 MHz"), form, value, black, Qt::AlignCenter,
                  zoom);
        } else {
            label(nb, labels::kNbVoltageCaption, QStringLiteral("Voltage:"), arial, caption, QColor(6, 6, 5), left,
                  zoom);
            label(nb, labels::kNbVoltage, QStringLiteral("1.100 V"), form, value, QColor(7, 7, 6), Qt::AlignCenter,
                  zoom);
            label(nb, labels::kNbFrequencyCaption, QStringLiteral("Frequency:"), arial, caption, black, left, zoom);
            label(nb, labels::kNbFrequency, QStringLiteral("2000 MHz"), form, value, QColor(9, 9, 8), Qt::AlignCenter,
                  zoom);
        }
    }

    // A node column as the node form stacks it, with texts where the forms put them.
    // Returns the column's height.
    int nodeColumn(int x, int y, int zoom, int node, int coreCount) {
        const QFont form = QGuiApplication::font();
        QFont small = form;
        small.setPointSize(7);
        const QColor caption(198, 241, 230), value(0, 255, 0), black(0, 0, 0);
        const auto left = Qt::AlignLeft | Qt::AlignVCenter;
        const int top = y;

        put(x, y, pic(QStringLiteral("node_heading.xpm")), zoom);
        const QFontMetrics fm(form);
        const QString name = QStringLiteral("Node %1").arg(node);
        const QSize nameSize(fm.horizontalAdvance(name) + 2, fm.height());
        // The heading's grid centres the fixed-size name label inside its 11-pixel margins.
        const QRect nameRect(11 + (178 - nameSize.width()) / 2, 11 + (18 - nameSize.height()) / 2, nameSize.width(),
                             nameSize.height());
        label({x, y}, nameRect, name, form, value, black, Qt::AlignCenter, zoom);
        y += 40 * zoom;
        northBridge(x, y, zoom, false);
        y += 52 * zoom;

        struct Core {
            int gauge, meter, mhz;
            const char* volts;
        };
        const Core cores[] = {
            {8, 6, 800, "0.950V"}, {47, 3, 1600, "1.150V"}, {93, 0, 2500, "1.350V"}, {71, 1, 2200, "1.300V"}};
        for (int i = 0; i < coreCount; ++i) {
            const Core& c = cores[(i + node) % 4];
            const QPoint o(x, y);
            put(x, y, pic(QStringLiteral("core_max.xpm")), zoom);
            put(x + 11 * zoom, y + 5 * zoom, pic(QStringLiteral("pm_%1.xpm").arg(c.meter)), zoom);
            put(x + 49 * zoom, y + 32 * zoom, pic(QStringLiteral("u_%1.xpm").arg(c.gauge)), zoom);
            label(o, labels::kCoreCaption, QStringLiteral("Core:"), small, caption, black, left, zoom);
            label(o, labels::kCoreNumber, QString::number(i), form, value, black, Qt::AlignCenter, zoom);
            label(o, labels::kCoreFrequencyCaption, QStringLiteral("Frequency:"), small, caption, black,
                  Qt::AlignRight | Qt::AlignVCenter, zoom);
            label(o, labels::kCoreFrequency, QStringLiteral("%1MHz").arg(c.mhz), form, value, black, left, zoom);
            label(o, labels::kCoreVoltageCaption, QStringLiteral("Voltage:"), small, caption, black, left, zoom);
            label(o, labels::kCoreVoltage, QString::fromLatin1(c.volts), form, value, black, left, zoom);
            y += 79 * zoom;
        }
        put(x, y, pic(QStringLiteral("node_bottom.xpm")), zoom);
        return y + 27 * zoom - top;
    }

    QImage finish(int height) {
        painter_.end();
        return image_.copy(0, 0, kSheetWidth, height);
    }

    void fill(const QRect& r, const QColor& c) { painter_.fillRect(r, c); }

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
           QStringLiteral("Drawn by art/generator (kestrune-artgen). Texts are samples placed where the forms put "
                          "their labels; fonts as on this machine."));

    // The full view of a two-node machine as the window lays it out: border, and the
    // node columns side by side on the grey of the frame.
    const std::array<QImage, 10> border = borderPieces();
    const int column = 40 + 52 + 2 * 79 + 27;
    s.heading(16, 76, QStringLiteral("Full view, two nodes of two cores, real size"));
    s.put(16, 86, assembleBorder(border, QSize(450, column + 50)));
    s.nodeColumn(16 + 25, 86 + 25, 1, 0, 2);
    s.nodeColumn(16 + 225, 86 + 25, 1, 1, 2);
    s.heading(16, 86 + column + 50 + 26, QStringLiteral("North bridge with frequency alone (F3xA0 bit 8)"));
    s.northBridge(16, 86 + column + 50 + 36, 1, true);
    s.heading(16, 520, QStringLiteral("Border at another size"));
    s.put(16, 530, assembleBorder(border, QSize(300, 90)));

    s.heading(490, 76, QStringLiteral("A node column, twice the size"));
    s.nodeColumn(490, 86, 2, 0, 2);

    const int rx = 930;
    s.heading(rx, 76, QStringLiteral("Border pieces 1 to 10, three times"));
    for (std::size_t i = 0; i < border.size(); ++i) {
        // Pieces 1 to 5 in one row, 6 to 10 in the next.
        const std::size_t row = i < 5 ? 0 : 1;
        int bx = rx;
        for (std::size_t j = row * 5; j < i; ++j) bx += border[j].width() * 3 + 12;
        const int by = 86 + static_cast<int>(row) * 128;
        s.put(bx, by, border[i], 3);
        s.note(bx, by + border[i].height() * 3 + 14, QString::number(i + 1));
    }

    // Tray pictures and the window icon, on a dark and a light panel, real size and magnified.
    s.heading(rx, 360, QStringLiteral("Tray 00 to 10, window icon"));
    s.fill(QRect(rx, 370, 380, 26), QColor(40, 44, 48));
    s.fill(QRect(rx, 396, 380, 26), QColor(236, 236, 236));
    for (int d = 0; d <= 10; ++d) {
        const QImage& t = s.pic(QStringLiteral("tray_%1.png").arg(d, 2, 10, QLatin1Char('0')));
        s.put(rx + 6 + d * 28, 375, t);
        s.put(rx + 6 + d * 28, 401, t);
        s.put(rx + (d % 6) * 56, 432 + (d / 6) * 56, t, 3);
    }
    s.put(rx + 350, 375, s.pic(QStringLiteral("window_icon.png")));
    s.put(rx + 350, 401, s.pic(QStringLiteral("window_icon.png")));
    s.put(rx + 5 * 56, 432 + 56, s.pic(QStringLiteral("window_icon.png")), 3);

    // Meters, twice the size and real size, under the columns.
    s.heading(16, 660, QStringLiteral("Power savings pm_0 to pm_6, twice the size and real size"));
    for (int k = 0; k <= 6; ++k) {
        s.put(16 + k * 72, 670, s.pic(QStringLiteral("pm_%1.xpm").arg(k)), 2);
        s.put(540 + k * 44, 670, s.pic(QStringLiteral("pm_%1.xpm").arg(k)));
    }

    // Every gauge at real size, and some magnified.
    const int gy = 840;
    s.heading(16, gy, QStringLiteral("Utilization u_0 to u_100"));
    for (int u = 0; u <= 100; ++u)
        s.put(16 + (u % 20) * 64, gy + 10 + (u / 20) * 44, s.pic(QStringLiteral("u_%1.xpm").arg(u)));
    s.heading(16, gy + 290, QStringLiteral("u_0, u_1, u_37, u_50, u_99 and u_100, four times"));
    int x = 16;
    for (int u : {0, 1, 37, 50, 99}) {
        s.put(x, gy + 300, s.pic(QStringLiteral("u_%1.xpm").arg(u)), 4);
        x += 59 * 4 + 10;
    }
    s.put(16, gy + 500, s.pic(QStringLiteral("u_100.xpm")), 4);

    // The panels alone, magnified.
    const int py = gy + 500;
    s.heading(280, py - 10,
              QStringLiteral("Panels alone: core and north bridge three times, heading and bottom twice"));
    s.put(280, py, s.pic(QStringLiteral("core_max.xpm")), 3);
    s.put(280, py + 79 * 3 + 8, s.pic(QStringLiteral("nb_max.xpm")), 3);
    s.put(890, py, s.pic(QStringLiteral("node_heading.xpm")), 2);
    s.put(890, py + 90, s.pic(QStringLiteral("node_bottom.xpm")), 2);
    return s.finish(py + 79 * 3 + 8 + 52 * 3 + 16);
}

} // namespace kestrune::art
