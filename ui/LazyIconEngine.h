#pragma once

#include <QIconEngine>
#include <QPixmap>
#include <QString>

#include <vector>

namespace kestrune {

// An icon drawn at several sizes, each in a file of its own (here the build's
// resources), that decodes a size only when something asks for it. A notification
// area asks for one or two sizes, the desktop's tray protocol for those up to 64
// pixels; decoding all eight sizes of all eleven tray pictures up front would keep
// about 4 MB of pictures that no panel shows, most of it the 128 and 256 pixel ones.
//
// Every mode and state gets the normal picture: the tray icon is never drawn disabled
// or selected. GUI thread only.
class LazyIconEngine : public QIconEngine {
public:
    struct Source {
        int size;  // pixels, square
        QString file;
    };
    explicit LazyIconEngine(std::vector<Source> sources);

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override;
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override;
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override;
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override;
    QIconEngine* clone() const override;
    QString key() const override;
    bool isNull() override;

    // How many of the sizes have been decoded so far.
    int decodedCount() const;

private:
    // The source drawn for a request of `size`: the smallest that covers it, or the
    // largest there is; -1 when there are none.
    int sourceFor(const QSize& size) const;
    const QPixmap& decoded(int index);

    std::vector<Source> sources_;  // ascending sizes
    std::vector<QPixmap> decoded_;  // by source, null until asked for
    // The last picture scaled to a size no file has, so that a panel of such a height
    // does not scale it again on every repaint.
    QSize scaledSize_;
    int scaledFrom_ = -1;
    QPixmap scaled_;
};

} // namespace kestrune
