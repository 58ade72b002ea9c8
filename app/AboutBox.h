#pragma once

#include <QMessageBox>

class QWidget;

namespace kestrune {

// The About box: caption "About ORV Kestrune 1.2.3 " (the version keeps its
// trailing blank), three centred lines (name and version, the notice of rights,
// the maker), no icon and a single OK button that Return and Escape both press.
// It opens at 250 x 120 pixels, or larger where a big font needs the room.
class AboutBox : public QMessageBox {
    Q_OBJECT
public:
    static constexpr int kWidth = 250;
    static constexpr int kHeight = 120;

    explicit AboutBox(QWidget* parent);

protected:
    bool event(QEvent* event) override;

private:
    void keepOwnSize();
};

// Shows the About box modally over `parent` and returns once the user closed it.
// The timers of the program keep running meanwhile.
void showAboutBox(QWidget* parent);

} // namespace kestrune
