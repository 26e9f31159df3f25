#pragma once
// Watches a byte stream for one text, a byte at a time, so that a text cut anywhere across
// reads is found without keeping any of the bytes (Knuth-Morris-Pratt).
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace text {

class TextWatch {
public:
    // An empty text is never found. With ignoreCase, ASCII letters match either case.
    TextWatch(std::string_view watched, bool ignoreCase);

    // True when `byte` completes the text; the watch then starts afresh, so texts that
    // overlap the one just found are not reported.
    bool step(char byte);
    // Forgets a partial match, as at the start of a new stream.
    void reset() { m_matched = 0; }
    std::size_t size() const { return m_text.size(); }

private:
    char fold(char byte) const;

    bool m_ignoreCase;
    std::string m_text;
    std::vector<std::size_t> m_border;   // longest proper prefix of text[0..i] that is also its suffix
    std::size_t m_matched = 0;
};

} // namespace text
