#pragma once

#include <QApplication>
#include <QPointer>
#include <QWidget>

namespace kestrune {

// The application object. When the desktop session ends it hides the main
// widget before Qt answers the session manager; everything else is Qt's own.
class ShellApplication : public QApplication {
    Q_OBJECT
public:
    ShellApplication(int& argc, char** argv);

    void setMainWidget(QWidget* widget) { mainWidget_ = widget; }
    QWidget* mainWidget() const { return mainWidget_; }

public slots:
    void hideMainWidgetForSessionEnd();

private:
    QPointer<QWidget> mainWidget_;
};

} // namespace kestrune
