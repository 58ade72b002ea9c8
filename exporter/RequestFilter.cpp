#include "exporter/RequestFilter.h"

namespace kestrune::exporter {

int refusal(std::string_view method, const char* path) {
    if (path == nullptr) return 400;
    if (std::string_view(path) != kMetricsPath) return 404;
    if (method != "GET") return 405;
    return 0;
}

} // namespace kestrune::exporter
