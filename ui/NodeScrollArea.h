#pragma once

#include <QScrollArea>

namespace kestrune {

// The scroll area around the main window's pages. Its size hint is its content's
// whole size, not bounded as a plain scroll area's is, so that a window sized by
// its layout has every panel in view; where the screen has no room for that, the
// window is made smaller and the area scrolls.
class NodeScrollArea : public QScrollArea {
    Q_OBJECT
public:
    explicit NodeScrollArea(QWidget* parent = nullptr);

    QSize sizeHint() const override;

protected:
    // A change of the content's size hint reaches the layouts around the area.
    bool eventFilter(QObject* watched, QEvent* event) override;
};

} // namespace kestrune
