/*
 * Folds the text and builds its border table once, so that a step needs only the matched length
 * left by the one before.
 */
#include "core/text/text_watch.h"

namespace text {

TextWatch::TextWatch(std::string_view watched, bool ignoreCase)
    : m_ignoreCase(ignoreCase)
{
    for (const char byte : watched)
        m_text += fold(byte);
    m_border.assign(m_text.size(), 0);
    for (std::size_t i = 1, length = 0; i < m_text.size(); ++i) {
        while (length > 0 && m_text[i] != m_text[length])
            length = m_border[length - 1];
        if (m_text[i] == m_text[length])
            ++length;
        m_border[i] = length;
    }
}

char TextWatch::fold(char byte) const
{
    return m_ignoreCase && byte >= 'A' && byte <= 'Z' ? char(byte - 'A' + 'a') : byte;
}

bool TextWatch::step(char byte)
{
    // Without this an empty text would count as completed by every byte.
    if (m_text.empty())
        return false;
    const char c = fold(byte);
    // With "aab" watched and "aaab" arriving, the third 'a' cuts the match from 2 to 1, then
    // extends it to 2 again.
    while (m_matched > 0 && m_text[m_matched] != c)
        m_matched = m_border[m_matched - 1];
    if (m_text[m_matched] == c)
        ++m_matched;
    if (m_matched < m_text.size())
        return false;
    m_matched = 0;
    return true;
}

} // namespace text
