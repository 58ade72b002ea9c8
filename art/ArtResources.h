#pragma once

namespace kestrune {

// Registers the compiled-in pictures (":/art/..."). The pictures live in a static
// library, whose resource data the linker would drop when nothing refers to it; this
// call is that reference. Safe to call more than once.
void initArtResources();

} // namespace kestrune
