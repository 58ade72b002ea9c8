#pragma once

#include "ui_UI_NodeMax.h"

#include <QWidget>

namespace kestrune {

// The full view's node panel: heading, a column of north-bridge and core panels, bottom strip.
// The form's children are public members, named as in the form.
class UI_NodeMax : public QWidget, public Ui::UI_NodeMax {
    Q_OBJECT
public:
    explicit UI_NodeMax(QWidget* parent = nullptr, const char* name = nullptr, Qt::WindowFlags flags = {});

protected:
    void changeEvent(QEvent* event) override;
};

} // namespace kestrune
