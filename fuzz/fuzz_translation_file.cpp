// A translation file as the program reads it from the working directory: the
// structure check first and, when it lets the bytes through, the toolkit's own
// look-ups, which must then stay inside the file.

#include "app/TranslationFileCheck.h"

#include <QTranslator>

#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (!kestrune::checkTranslationFile(data, size).empty()) return 0;
    // An exact-size copy, so that a read past the end lands outside the allocation.
    const std::vector<std::uint8_t> bytes(data, data + size);
    QTranslator translator;
    if (!translator.load(bytes.data(), int(bytes.size()))) return 0;
    for (const char* context : {"main", "UI_Main", "Images", "AppEngine", ""}) {
        for (const char* text : {"ORV Kestrune", "&Quit", "Node ", ""}) {
            for (int n : {-1, 0, 1, 2, 11, 101}) (void)translator.translate(context, text, nullptr, n);
            (void)translator.translate(context, text, "comment");
        }
    }
    return 0;
}
