#include "sim/machine/ReferencedFile.h"

#include "platform/SmallFile.h"

#include <cstring>

namespace kestrune::sim {

std::vector<std::uint8_t> readReferencedFile(const std::string& path, std::size_t maxBytes) {
    const platform::SmallFile file = platform::readSmallFile(path, {.maxBytes = maxBytes});
    switch (file.error) {
    case platform::SmallFileError::none: break;
    case platform::SmallFileError::tooLarge: throw ReferencedFileTooLarge("is " + file.problem());
    case platform::SmallFileError::link:
    case platform::SmallFileError::notRegular: throw ReferencedFileError("is " + file.problem());
    case platform::SmallFileError::missing:
    case platform::SmallFileError::unreadable:
        throw ReferencedFileError(std::string("cannot be read: ") + std::strerror(file.osError));
    }
    return {file.bytes.begin(), file.bytes.end()};
}

} // namespace kestrune::sim
