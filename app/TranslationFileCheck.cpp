#include "app/TranslationFileCheck.h"

#include <algorithm>
#include <array>
#include <vector>

namespace kestrune {

namespace {

constexpr std::array<std::uint8_t, 16> kMagic = {0x3c, 0xb8, 0x64, 0x18, 0xca, 0xef, 0x9c, 0x95,
                                                 0xcd, 0x21, 0x1c, 0xbf, 0x60, 0xa1, 0xbd, 0xdd};

// Block tags of the file.
enum : std::uint8_t {
    kContexts = 0x2f,
    kHashes = 0x42,
    kMessages = 0x69,
    kNumerusRules = 0x88,
    kDependencies = 0x96,
    kLanguage = 0xa7,
};

// Field tags inside a message record.
enum : std::uint8_t {
    kEnd = 1,
    kTranslation = 3,
    kObsolete1 = 5,
    kSourceText = 6,
    kContext = 7,
    kComment = 8,
};

// Operators of the plural rules.
enum : std::uint8_t {
    kOpMask = 0x07,
    kEqual = 1,
    kLess = 2,
    kLessOrEqual = 3,
    kBetween = 4,
    kAnd = 0xfd,
    kOr = 0xfe,
    kNewRule = 0xff,
};

struct Block {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    bool present = false;
};

std::uint32_t read32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | std::uint32_t{p[3]};
}
std::uint16_t read16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }

// The context block: a hash table of 16-bit offsets (in 2-byte units, after the
// table) to chains of length-prefixed names, each chain ended by a zero length.
std::string checkContexts(const Block& b) {
    if (b.size < 2) return "the context block is too short";
    const std::size_t tableSize = read16(b.data);
    if (tableSize == 0) return "the context block has an empty hash table";
    const std::size_t chainsStart = 2 + 2 * tableSize;
    if (chainsStart > b.size) return "the context hash table runs past its block";
    for (std::size_t slot = 0; slot < tableSize; ++slot) {
        const std::size_t offset = read16(b.data + 2 + 2 * slot);
        if (offset == 0) continue;
        std::size_t at = chainsStart + 2 * offset;
        // Every step moves forward by at least one byte, so the walk ends.
        for (;;) {
            if (at >= b.size) return "a context chain runs past its block";
            const std::size_t length = b.data[at++];
            if (length == 0) break;
            if (length > b.size - at) return "a context name runs past its block";
            at += length;
        }
    }
    return {};
}

// Reads one length-prefixed field at `at`; false when it does not fit.
bool skipField(const Block& b, std::size_t& at, bool evenLength) {
    if (b.size - at < 4) return false;
    const std::uint32_t length = read32(b.data + at);
    at += 4;
    if (evenLength && (length & 1u) != 0) return false;
    if (length > b.size - at) return false;
    at += length;
    return true;
}

// The message block: records of tagged fields, each ended by an end tag. Returns
// the offset of every record so the hash entries can be checked against them.
std::string checkMessages(const Block& b, std::vector<bool>& recordStart) {
    recordStart.assign(b.size, false);
    std::size_t at = 0;
    while (at < b.size) {
        recordStart[at] = true;
        for (;;) {
            if (at >= b.size) return "a message record has no end";
            const std::uint8_t tag = b.data[at++];
            if (tag == kEnd) break;
            switch (tag) {
            case kTranslation:
                if (!skipField(b, at, true)) return "a translation runs past its block or has an odd length";
                break;
            case kSourceText:
            case kContext:
            case kComment:
                if (!skipField(b, at, false)) return "a message text runs past its block";
                break;
            case kObsolete1:
                if (b.size - at < 4) return "a message record runs past its block";
                at += 4;
                break;
            default: return "a message record holds an unknown field";
            }
        }
    }
    return {};
}

// The hash block: pairs of (hash, offset of a message record).
std::string checkHashes(const Block& hashes, const Block& messages, const std::vector<bool>& recordStart) {
    if (hashes.size % 8 != 0) return "the hash block is not a whole number of entries";
    for (std::size_t at = 0; at < hashes.size; at += 8) {
        const std::uint32_t offset = read32(hashes.data + at + 4);
        if (offset >= messages.size || !recordStart[offset]) return "a hash entry points outside the messages";
    }
    return {};
}

// Plural rules: conditions (operator, one or two operands) joined by and/or,
// rules separated by a new-rule mark.
std::string checkNumerusRules(const Block& b) {
    std::size_t at = 0;
    while (at < b.size) {
        const std::uint8_t op = b.data[at++] & kOpMask;
        std::size_t operands = 0;
        switch (op) {
        case kEqual:
        case kLess:
        case kLessOrEqual: operands = 1; break;
        case kBetween: operands = 2; break;
        default: return "a plural rule holds an unknown operator";
        }
        if (operands > b.size - at) return "a plural rule runs past its block";
        at += operands;
        if (at == b.size) break;
        const std::uint8_t join = b.data[at++];
        if (join != kAnd && join != kOr && join != kNewRule) return "a plural rule is joined by an unknown mark";
        if (at == b.size) return "a plural rule ends in a join";
    }
    return {};
}

} // namespace

std::string checkTranslationFile(const std::uint8_t* data, std::size_t size) {
    if (size > kMaxTranslationFileBytes) return "the file is too large";
    if (size < kMagic.size() || !std::equal(kMagic.begin(), kMagic.end(), data)) return "the file is not a translation";

    Block contexts, hashes, messages, numerus;
    std::size_t at = kMagic.size();
    // The toolkit reads blocks while at least a tag and a length remain, and stops
    // at a zero tag or length; this reads the same blocks.
    while (size - at >= 5) {
        const std::uint8_t tag = data[at];
        const std::uint32_t length = read32(data + at + 1);
        at += 5;
        if (tag == 0 || length == 0) break;
        if (length > size - at) return "a block runs past the end of the file";
        Block* block = nullptr;
        switch (tag) {
        case kContexts: block = &contexts; break;
        case kHashes: block = &hashes; break;
        case kMessages: block = &messages; break;
        case kNumerusRules: block = &numerus; break;
        case kLanguage: break;
        case kDependencies: return "the file depends on further translation files";
        default: return "the file holds an unknown block";
        }
        if (block != nullptr) {
            if (block->present) return "the file holds a block twice";
            *block = Block{data + at, length, true};
        }
        at += length;
    }

    if (hashes.present && !messages.present) return "the file has hash entries but no messages";
    if (contexts.present) {
        if (std::string e = checkContexts(contexts); !e.empty()) return e;
    }
    std::vector<bool> recordStart;
    if (messages.present) {
        if (std::string e = checkMessages(messages, recordStart); !e.empty()) return e;
    }
    if (hashes.present) {
        if (std::string e = checkHashes(hashes, messages, recordStart); !e.empty()) return e;
    }
    if (numerus.present) {
        if (std::string e = checkNumerusRules(numerus); !e.empty()) return e;
    }
    return {};
}

} // namespace kestrune
