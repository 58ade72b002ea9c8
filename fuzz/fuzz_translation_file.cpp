// A translation file as the program reads it from the working directory: the
// structure check first and, when it lets the bytes through, the toolkit's own
// look-ups, which must then stay inside the file.

#include "app/TranslationFileCheck.h"

#include <QTranslator>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// The input copied so that its last byte is the last of a page and the next page
// cannot be touched: the toolkit is not instrumented, so only a fault catches a
// read past the end there. The mapping is kept and grown, not made per input.
class GuardedCopy {
public:
    const std::uint8_t* place(const std::uint8_t* data, std::size_t size) {
        const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        const std::size_t pages = (size + page - 1) / page + 1;  // the data's, and the guard
        if (pages > pages_) {
            if (base_) munmap(base_, pages_ * page);
            void* p = mmap(nullptr, pages * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (p == MAP_FAILED) std::abort();
            base_ = static_cast<std::uint8_t*>(p);
            pages_ = pages;
            if (mprotect(base_ + (pages_ - 1) * page, page, PROT_NONE) != 0) std::abort();
        }
        std::uint8_t* start = base_ + (pages_ - 1) * page - size;
        if (size) std::memcpy(start, data, size);
        return start;
    }

private:
    std::uint8_t* base_ = nullptr;
    std::size_t pages_ = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (!kestrune::checkTranslationFile(data, size).empty()) return 0;
    static GuardedCopy guarded;
    const std::uint8_t* bytes = guarded.place(data, size);
    QTranslator translator;
    if (!translator.load(bytes, int(size))) return 0;
    for (const char* context : {"main", "UI_Main", "Images", "AppEngine", ""}) {
        for (const char* text : {"ORV Kestrune", "&Quit", "Node ", ""}) {
            for (int n : {-1, 0, 1, 2, 11, 101}) (void)translator.translate(context, text, nullptr, n);
            (void)translator.translate(context, text, "comment");
        }
    }
    return 0;
}
