#pragma once

namespace kestrune {

// Answers the highest HyperTransport link frequency of a node. The family 0Fh
// list builder needs nothing else of the link map, so it depends on this alone.
class LinkFrequencySource {
public:
    virtual ~LinkFrequencySource() = default;
    // MHz; 0 when the node has no link that could be found.
    virtual int maxLinkFrequencyMhz(int node) const = 0;
};

} // namespace kestrune
