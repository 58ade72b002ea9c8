#include "art/generator/XpmWriter.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <vector>

namespace kestrune::art {

namespace {

// Pixel codes use the printable ASCII characters but the quote and the backslash,
// which would end or escape the C string the row sits in.
constexpr int kAlphabetSize = 95 - 2;

char codeChar(int digit) {
    char c = static_cast<char>(' ' + digit);
    if (c >= '"') ++c;
    if (c >= '\\') ++c;
    return c;
}

QByteArray codeFor(int index, int charsPerPixel) {
    QByteArray code;
    for (int i = 0; i < charsPerPixel; ++i) {
        code.prepend(codeChar(index % kAlphabetSize));
        index /= kAlphabetSize;
    }
    return code;
}

} // namespace

QByteArray XpmWriter::encode(const QImage& source, const QString& name, QString* error) {
    const QImage image = source.convertToFormat(QImage::Format_ARGB32);
    std::vector<QRgb> colours;
    QHash<QRgb, int> index;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            if (qAlpha(pixel) != 255) {
                if (error) *error = QStringLiteral("%1 has a transparent pixel at %2,%3").arg(name).arg(x).arg(y);
                return {};
            }
            if (!index.contains(pixel)) {
                index.insert(pixel, static_cast<int>(colours.size()));
                colours.push_back(pixel);
            }
        }
    }
    int charsPerPixel = 1;
    for (long long capacity = kAlphabetSize; capacity < static_cast<long long>(colours.size());
         capacity *= kAlphabetSize)
        ++charsPerPixel;

    QByteArray out;
    out += "/* XPM */\nstatic const char* const " + name.toLatin1() + "[] = {\n";
    out += QStringLiteral("\"%1 %2 %3 %4\",\n")
               .arg(image.width())
               .arg(image.height())
               .arg(colours.size())
               .arg(charsPerPixel)
               .toLatin1();
    for (std::size_t i = 0; i < colours.size(); ++i) {
        const QRgb c = colours[i];
        out += '"' + codeFor(static_cast<int>(i), charsPerPixel) + " c " +
               QStringLiteral("#%1%2%3")
                   .arg(qRed(c), 2, 16, QLatin1Char('0'))
                   .arg(qGreen(c), 2, 16, QLatin1Char('0'))
                   .arg(qBlue(c), 2, 16, QLatin1Char('0'))
                   .toUpper()
                   .toLatin1() +
               "\",\n";
    }
    for (int y = 0; y < image.height(); ++y) {
        out += '"';
        for (int x = 0; x < image.width(); ++x) out += codeFor(index.value(image.pixel(x, y)), charsPerPixel);
        out += y + 1 < image.height() ? "\",\n" : "\"\n";
    }
    out += "};\n";
    return out;
}

bool XpmWriter::write(const QImage& image, const QString& path, QString* error) {
    const QByteArray text = encode(image, QFileInfo(path).completeBaseName(), error);
    if (text.isEmpty()) return false;
    // The program will decode this text with Qt's reader: make sure it gets the same pixels.
    QImage decoded;
    if (!decoded.loadFromData(text, "XPM") ||
        decoded.convertToFormat(QImage::Format_RGB32) != image.convertToFormat(QImage::Format_RGB32)) {
        if (error) *error = QStringLiteral("%1 does not decode to the picture drawn").arg(path);
        return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text) != text.size()) {
        if (error) *error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

} // namespace kestrune::art
