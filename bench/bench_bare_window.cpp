// The floor the whole-process figures are read against (bench/desktop_figures.sh):
// a bare Qt 6 program with one small window and a tray icon, whose one label
// changes five times a second. What it costs, any Qt program of that shape costs.
//
//   bench_bare_window [--hidden]      (--hidden: the tray icon alone, no window shown)

#include <QApplication>
#include <QColor>
#include <QIcon>
#include <QLabel>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QTimer>

#include <cstring>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const bool hidden = argc > 1 && std::strcmp(argv[1], "--hidden") == 0;

    QLabel label(QStringLiteral("0"));
    label.setMinimumSize(200, 80);
    label.setWindowTitle(QStringLiteral("bare"));
    QPixmap picture(16, 16);
    picture.fill(QColor(0, 160, 0));
    QSystemTrayIcon tray{QIcon(picture)};
    tray.show();
    if (!hidden) label.show();

    int count = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { label.setText(QString::number(++count % 100)); });
    timer.start(200);
    return app.exec();
}
