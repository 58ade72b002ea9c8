#pragma once

#include "ui_UI_CoreMax.h"

#include <QWidget>

namespace kestrune {

// The full view's core panel: a fixed 200 x 79 picture with the core's gauge, meter and texts.
// The form's children are public members, named as in the form.
class UI_CoreMax : public QWidget, public Ui::UI_CoreMax {
    Q_OBJECT
public:
    explicit UI_CoreMax(QWidget* parent = nullptr, const char* name = nullptr, Qt::WindowFlags flags = {});

protected:
    void changeEvent(QEvent* event) override;
};

} // namespace kestrune
