#pragma once

#include <QString>

#include <string>

namespace kestrune {

// The display classes translate their own texts in contexts named after the
// classes without the namespace ("MaxCoreWidget", "MinNodeWidget", ...), written
// out at each call so that the translation tools find them.

// A number from the plain formatting functions as a label text.
inline QString panelText(const std::string& digits) {
    return QString::fromLatin1(digits.data(), static_cast<qsizetype>(digits.size()));
}

} // namespace kestrune
