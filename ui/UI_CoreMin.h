#pragma once

#include "ui_UI_CoreMin.h"

#include <QWidget>

namespace kestrune {

// The compact view's core line: frequency and voltage as bare numbers.
// The form's children are public members, named as in the form.
class UI_CoreMin : public QWidget, public Ui::UI_CoreMin {
    Q_OBJECT
public:
    explicit UI_CoreMin(QWidget* parent = nullptr, const char* name = nullptr, Qt::WindowFlags flags = {});

protected:
    void changeEvent(QEvent* event) override;
};

} // namespace kestrune
