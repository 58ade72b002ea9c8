#pragma once

#include <string_view>

namespace kestrune::exporter {

// The one path the exporter answers.
inline constexpr std::string_view kMetricsPath = "/metrics";

// The HTTP status a request is refused with before the metrics handler sees it,
// or 0 to let it through. The server alone would answer any path that begins with
// the handler's, in any letter case, and any method it does not know with 404.
// `path` is the request's decoded path without its query; null when the request
// names none on this server.
int refusal(std::string_view method, const char* path);

} // namespace kestrune::exporter
