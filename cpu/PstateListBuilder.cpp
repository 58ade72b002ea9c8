#include "cpu/PstateListBuilder.h"

#include "acpi/PstatePackageSource.h"

#include <cstdio>

namespace kestrune {

void reportDiagnostic(const char* line) {
    // The table checks print to the buffered standard output; what they printed
    // came first and must stay first where both streams meet.
    std::fflush(stdout);
    std::fputs(line, stderr);
}

bool PstateListBuilder::readPackage(PstatePackageSource* source, std::vector<PssEntry>& entries) {
    entries.clear();
    if (!source) return false;
    const unsigned index = static_cast<unsigned>(core_.osProcessorIndex);
    if (source->package(index, entries) != 0) {
        entries.clear();
        reportDiagnostic(diag::kPssOpenFailed);
        return false;
    }
    return true;
}

} // namespace kestrune
