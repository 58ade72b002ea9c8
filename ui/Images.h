#pragma once

#include <QIcon>
#include <QPixmap>

#include <array>
#include <bitset>

namespace kestrune {

// The pictures the display picks by number while it runs: the utilization gauge, the
// power-savings meter and the tray picture. Each is decoded the first time it is asked
// for, then kept and handed out as a cheap shared copy: the window's first frame shows a
// few of the 119, so decoding them all would only delay it. The others are decoded a few
// at a time once the window is up (decodeAhead), so that the first minutes of moving
// readings do not pay for them either.
//
// A plain container rather than a hidden form of labels: nothing here is ever shown,
// so a widget with 119 labels would only cost memory and start-up time. GUI thread only.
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
    // Each size is decoded when first drawn.
    QIcon trayIcon(int decile) const;

    // Decodes the next few pictures not asked for yet; false once there are none.
    bool decodeAhead();

private:
    static constexpr std::size_t kCount = kMaxPercent + 1 + kMaxSavingsLevel + 1 + kMaxTrayDecile + 1;
    // Picture `index` of the store (gauges, then meters, then tray pictures), decoded once.
    QPixmap picture(std::size_t index) const;

    mutable std::array<QPixmap, kCount> pictures_;
    mutable std::bitset<kCount> looked_;  // a picture missing from the build is looked for once
    mutable std::array<QIcon, kMaxTrayDecile + 1> trayIcons_;  // made the first time each is asked for
};

} // namespace kestrune
