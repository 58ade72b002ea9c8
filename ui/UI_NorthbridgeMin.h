#pragma once

#include "ui_UI_NorthbridgeMin.h"

#include <QWidget>

namespace kestrune {

// The compact view's north-bridge line.
// The form's children are public members, named as in the form.
class UI_NorthbridgeMin : public QWidget, public Ui::UI_NorthbridgeMin {
    Q_OBJECT
public:
    explicit UI_NorthbridgeMin(QWidget* parent = nullptr, const char* name = nullptr, Qt::WindowFlags flags = {});

protected:
    void changeEvent(QEvent* event) override;
};

} // namespace kestrune
