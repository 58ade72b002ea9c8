#pragma once

#include <QApplication>
#include <QPointer>
#include <QWidget>

namespace kestrune {

// The application object. Closing its main widget ends the event loop; closing
// any other window does not, even when it is the last one on the screen (the
// program lives on in the notification area with its window hidden). When the
// desktop session ends it hides the main widget before Qt answers the session
// manager; everything else is Qt's own.
class ShellApplication : public QApplication {
    Q_OBJECT
public:
    ShellApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;

    void setMainWidget(QWidget* widget) { mainWidget_ = widget; }
    QWidget* mainWidget() const { return mainWidget_; }

public slots:
    void hideMainWidgetForSessionEnd();

private:
    QPointer<QWidget> mainWidget_;
};

} // namespace kestrune
