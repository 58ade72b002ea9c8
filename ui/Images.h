#pragma once

#include <QIcon>
#include <QPixmap>

#include <array>

namespace kestrune {

// The pictures the display picks by number while it runs: the utilization gauge, the
// power-savings meter and the tray picture. Each is decoded once, when the store is
// made (after the application object), and handed out as a cheap shared copy.
//
// A plain container rather than a hidden form of labels: nothing here is ever shown,
// so a widget with 119 labels would only cost memory and start-up time.
class Images {
public:
    Images();
    Images(const Images&) = delete;
    Images& operator=(const Images&) = delete;

    static constexpr int kMaxPercent = 100;
    static constexpr int kMaxSavingsLevel = 6;
    static constexpr int kMaxTrayDecile = 10;

    // u_<percent> for 0..100; a null picture (show nothing new) for anything else.
    QPixmap utilizationImage(int percent) const;
    // pm_<level> for 0..6; a null picture otherwise.
    QPixmap powerSavingsImage(int level) const;
    // tray_<decile, two digits> for 0..10; a null picture otherwise.
    QPixmap trayImage(int decile) const;
    // The same picture drawn at every size the notification area may ask for (16 to
    // 256 pixels), so it is sharp in a panel of any height; a null icon otherwise.
    QIcon trayIcon(int decile) const;

private:
    std::array<QPixmap, kMaxPercent + 1> utilization_;
    std::array<QPixmap, kMaxSavingsLevel + 1> powerSavings_;
    std::array<QPixmap, kMaxTrayDecile + 1> tray_;
    std::array<QIcon, kMaxTrayDecile + 1> trayIcons_;
};

} // namespace kestrune
