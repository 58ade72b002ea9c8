#pragma once

#include "ui_UI_NodeMin.h"

#include <QWidget>

namespace kestrune {

// The compact view's node panel: heading, column headings and one line per row.
// The form's children are public members, named as in the form.
class UI_NodeMin : public QWidget, public Ui::UI_NodeMin {
    Q_OBJECT
public:
    explicit UI_NodeMin(QWidget* parent = nullptr, const char* name = nullptr, Qt::WindowFlags flags = {});

protected:
    void changeEvent(QEvent* event) override;
};

} // namespace kestrune
