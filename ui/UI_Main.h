#pragma once

#include "ui_UI_Main.h"

#include <QMainWindow>

namespace kestrune {

// The main window's form: a two-page stack (compact page 0, full page 1, the
// latter inside a border of tiled pictures), the actions, the three menus and
// the slots the actions trigger. It does no work itself: the slots are virtual
// and by default only warn, for the program's main window to override.
class UI_Main : public QMainWindow, public Ui::UI_Main {
    Q_OBJECT
public:
    explicit UI_Main(QWidget* parent = nullptr, const char* name = nullptr, Qt::WindowFlags flags = {});

    // The window's size with the whole of the current page in view, whatever the
    // screen: what its layouts ask for once they have taken in the latest change.
    QSize naturalSize();

public slots:
    virtual void onQuit();
    virtual void onHelp();
    virtual void onAbout();
    virtual void onHide();
    virtual void mainframe_destroyed(QObject* object);
    virtual void aboutToShow();
    virtual void changeView(QAction* action);
    virtual void View_Max_toggled(bool on);

protected:
    void changeEvent(QEvent* event) override;
};

} // namespace kestrune
