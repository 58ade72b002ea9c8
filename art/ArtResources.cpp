#include "art/ArtResources.h"

#include <QtCore/qglobal.h>

#include <mutex>

// The resource registration macro names a function in the global namespace, so it
// must be used outside any namespace.
static void registerArtResources() {
    Q_INIT_RESOURCE(art);
}

namespace kestrune {

void initArtResources() {
    static std::once_flag once;
    std::call_once(once, registerArtResources);
}

} // namespace kestrune
