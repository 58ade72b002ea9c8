#include "ui/LazyIconEngine.h"

#include <QPaintDevice>
#include <QPainter>

#include <algorithm>

namespace kestrune {

LazyIconEngine::LazyIconEngine(std::vector<Source> sources) : sources_(std::move(sources)) {
    std::sort(sources_.begin(), sources_.end(), [](const Source& a, const Source& b) { return a.size < b.size; });
    decoded_.resize(sources_.size());
}

int LazyIconEngine::sourceFor(const QSize& size) const {
    if (sources_.empty()) return -1;
    const int wanted = std::max(size.width(), size.height());
    for (std::size_t i = 0; i < sources_.size(); ++i) {
        if (sources_[i].size >= wanted) return static_cast<int>(i);
    }
    return static_cast<int>(sources_.size()) - 1;
}

const QPixmap& LazyIconEngine::decoded(int index) {
    QPixmap& pixmap = decoded_[static_cast<std::size_t>(index)];
    if (pixmap.isNull()) pixmap = QPixmap(sources_[static_cast<std::size_t>(index)].file);
    return pixmap;
}

QPixmap LazyIconEngine::pixmap(const QSize& size, QIcon::Mode, QIcon::State) {
    const int index = sourceFor(size);
    if (index < 0 || size.isEmpty()) return {};
    const QPixmap& picture = decoded(index);
    if (picture.isNull()) return {};
    // Never larger than asked for, as an icon's pixmap must be.
    if (picture.width() <= size.width() && picture.height() <= size.height()) return picture;
    if (scaledFrom_ != index || scaledSize_ != size) {
        scaled_ = picture.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        scaledFrom_ = index;
        scaledSize_ = size;
    }
    return scaled_;
}

void LazyIconEngine::paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) {
    const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    QPixmap picture = pixmap(rect.size() * ratio, mode, state);
    if (picture.isNull()) return;
    picture.setDevicePixelRatio(ratio);
    QRect target(QPoint(0, 0), picture.deviceIndependentSize().toSize());
    target.moveCenter(rect.center());
    painter->drawPixmap(target, picture);
}

QSize LazyIconEngine::actualSize(const QSize& size, QIcon::Mode, QIcon::State) {
    const int index = sourceFor(size);
    if (index < 0) return {};
    const int side = sources_[static_cast<std::size_t>(index)].size;
    return QSize(side, side).scaled(size, Qt::KeepAspectRatio).boundedTo(QSize(side, side));
}

QList<QSize> LazyIconEngine::availableSizes(QIcon::Mode, QIcon::State) {
    QList<QSize> sizes;
    for (const Source& source : sources_) sizes.append(QSize(source.size, source.size));
    return sizes;
}

QIconEngine* LazyIconEngine::clone() const {
    return new LazyIconEngine(*this);
}

QString LazyIconEngine::key() const {
    return QStringLiteral("KestruneLazyIconEngine");
}

bool LazyIconEngine::isNull() {
    return sources_.empty();
}

int LazyIconEngine::decodedCount() const {
    return static_cast<int>(std::count_if(decoded_.begin(), decoded_.end(), [](const QPixmap& p) { return !p.isNull(); }));
}

} // namespace kestrune
