#pragma once

#include "ui_UI_Label.h"

#include <QWidget>

namespace kestrune {

// A row caption of the compact node panel ("Core 0:", "NB:").
// The form's children are public members, named as in the form.
class UI_Label : public QWidget, public Ui::UI_Label {
    Q_OBJECT
public:
    explicit UI_Label(QWidget* parent = nullptr, const char* name = nullptr, Qt::WindowFlags flags = {});

protected:
    void changeEvent(QEvent* event) override;
};

} // namespace kestrune
