#pragma once

#include "ui_UI_NorthbridgeMax.h"

#include <QWidget>

namespace kestrune {

// The full view's north-bridge panel: a fixed 200 x 52 picture with two arrangements of
// its texts, voltage and frequency side by side or frequency alone in the middle.
// The form's children are public members, named as in the form.
class UI_NorthbridgeMax : public QWidget, public Ui::UI_NorthbridgeMax {
    Q_OBJECT
public:
    explicit UI_NorthbridgeMax(QWidget* parent = nullptr, const char* name = nullptr, Qt::WindowFlags flags = {});

protected:
    void changeEvent(QEvent* event) override;
};

} // namespace kestrune
