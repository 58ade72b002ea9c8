#pragma once

class QWidget;

namespace kestrune {

// The critical box shown when the processor is not one the program can handle.
// Blocks until the user closes it.
void showUnsupportedProcessorMessage(QWidget* parent = nullptr);

} // namespace kestrune
