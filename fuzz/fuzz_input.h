#pragma once
// How a fuzz target reads its input: a few leading bytes choose options and how the rest is cut
// into blocks, so that one input says both what arrives and how the reads split it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace fuzz {

class Input {
public:
    Input(const std::uint8_t *data, std::size_t size) : m_rest(reinterpret_cast<const char *>(data), size) {}

    // The next byte, or 0 when none is left.
    std::uint8_t byte()
    {
        if (m_rest.empty())
            return 0;
        const auto b = std::uint8_t(m_rest.front());
        m_rest.remove_prefix(1);
        return b;
    }

    // Block sizes for cutting the rest: a count (0 to 7) and that many sizes of 1 to 256, used in
    // turn. No sizes: one block.
    std::vector<std::size_t> blockSizes()
    {
        std::vector<std::size_t> sizes(byte() % 8);
        for (std::size_t &size : sizes)
            size = std::size_t(byte()) + 1;
        return sizes;
    }

    std::string_view rest() const { return m_rest; }

private:
    std::string_view m_rest;
};

// `text` cut by `sizes` in turn (the whole of it when there are none).
inline std::vector<std::string_view> blocks(std::string_view text, const std::vector<std::size_t> &sizes)
{
    std::vector<std::string_view> out;
    for (std::size_t i = 0; !text.empty(); ++i) {
        const std::size_t size = sizes.empty() ? text.size() : std::min(sizes[i % sizes.size()], text.size());
        out.push_back(text.substr(0, size));
        text.remove_prefix(size);
    }
    return out;
}

// A property that does not hold: abort, so that libFuzzer keeps the input.
#define FUZZ_CHECK(condition)                                                                          \
    do {                                                                                               \
        if (!(condition)) {                                                                            \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition);        \
            std::abort();                                                                              \
        }                                                                                              \
    } while (false)

} // namespace fuzz
