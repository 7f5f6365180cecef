/*
 * Searches a file name from its end for the pieces of a compiled pattern. match looks in [lo, k)
 * and returns a span, assign copies that span into the element's capture, and store later puts
 * non-empty captures into the token map. optionalSequence runs the same steps over its children,
 * but its match already assigns to them, so a failed try has to reset them before it returns.
 */
#include "metadata/filename/filenamePatternElements.h"

#include "metadata/model/frameIds.h"

namespace filenamePattern
{

namespace
{

bool isDigit(std::uint32_t c)
{
    return c >= '0' && c <= '9';
}

bool isSpace(std::uint32_t c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

uniString::utf32 strippedText(const uniString::utf32& name, span s)
{
    std::size_t first = s.start;
    std::size_t last = s.end;
    // Both loops stop where the indexes meet, so a span of nothing but spaces gives an empty text.
    while (first < last && isSpace(name[first]))
        ++first;
    while (last > first && isSpace(name[last - 1]))
        --last;
    return name.substr(first, last - first);
}

void storeCapture(filenameMetadata::tokenMap& tokens, const uniString::utf8& key,
                  const uniString::utf32& capture)
{
    // An empty capture adds no key and leaves a value already stored under that key alone.
    if (!capture.empty())
        tokens[key] = uniString::toUTF8(capture, false);
}

} // namespace

std::optional<span> element::match(const uniString::utf32&, std::size_t lo, std::size_t k)
{
    if (k <= lo)
        return std::nullopt;
    return span{lo, k};
}

void stringSymbol::assign(const uniString::utf32& name, span s)
{
    // The wildcard has no frame id, so it takes up its range without keeping the text.
    if (!m_frameId.empty())
        m_capture = strippedText(name, s);
}

void stringSymbol::store(filenameMetadata::tokenMap& tokens) const
{
    if (!m_frameId.empty())
        storeCapture(tokens, m_frameId, m_capture);
}

uniString::utf8 stringSymbol::toString() const
{
    return m_frameId.empty() ? uniString::utf8("*") : "%" + m_frameId;
}

std::optional<span> yearSymbol::match(const uniString::utf32& name, std::size_t lo, std::size_t k)
{
    std::size_t run = 0;
    // run counts the digits in a row ending at the cursor side, and a non-digit sets it back to 0.
    // In "12345" the count reaches 4 at index 1, so the year is "2345", the four digits nearest
    // the end.
    for (std::size_t j = k; j-- > lo;)
    {
        run = isDigit(name[j]) ? run + 1 : 0;
        if (run == 4)
            return span{j, j + 4};
    }
    return std::nullopt;
}

void yearSymbol::assign(const uniString::utf32& name, span s)
{
    m_capture = name.substr(s.start, s.end - s.start);
}

void yearSymbol::store(filenameMetadata::tokenMap& tokens) const
{
    storeCapture(tokens, ID3V2::TYER(), m_capture);
}

std::optional<span> digitsSymbol::match(const uniString::utf32& name, std::size_t lo, std::size_t k)
{
    std::size_t j = k;
    // Leaves j just behind the last digit before k. For "ab12cd" with k = 6, j stops at 4, start
    // then moves from 3 to 2, and the span is {2, 4}.
    while (j > lo && !isDigit(name[j - 1]))
        --j;
    if (j == lo)
        return std::nullopt;
    std::size_t start = j - 1;
    while (start > lo && isDigit(name[start - 1]))
        --start;
    return span{start, j};
}

std::optional<span> fixedText::match(const uniString::utf32& name, std::size_t lo, std::size_t k)
{
    const std::size_t m = m_text.size();
    for (std::size_t i = k; i-- > lo;)
    {
        // i is where the last character of the text would lie. The second test rejects a text that
        // would begin before lo, which also keeps i + 1 - m from wrapping below zero. The text
        // must not be empty, since its last character is read.
        if (name[i] != m_text[m - 1] || i + 1 < lo + m)
            continue;
        if (name.compare(i + 1 - m, m, m_text) == 0)
            return span{i + 1 - m, i + 1};
    }
    return std::nullopt;
}

std::optional<span> optionalSequence::match(const uniString::utf32& name, std::size_t lo, std::size_t k)
{
    reset();
    if (m_children.empty())
        return std::nullopt;
    std::size_t start = k;
    std::size_t pos = k;
    std::size_t firstEnd = k;
    bool first = true;
    std::size_t child = m_children.size();
    while (child > 0)
    {
        // Children are still waiting but no code points are left for them, so the whole sequence
        // fails.
        if (pos == lo)
        {
            reset();
            return std::nullopt;
        }
        element& current = *m_children[child - 1];
        std::optional<span> found = current.match(name, lo, pos);
        if (!found)
        {
            reset();
            return std::nullopt;
        }
        // The last child may end before k; the returned span then ends there too, and the caller
        // can see the gap.
        if (first)
            firstEnd = found->end;
        else if (found->end != pos)
        {
            // The children must meet; try again with the last child nearer
            // the front.
            reset();
            // start was above lo when this try began, or the check on pos would have returned, so
            // the decrement cannot pass lo.
            pos = --start;
            first = true;
            child = m_children.size();
            continue;
        }
        // A child of open length may reach back over its neighbour's text, so it is cut to begin
        // where the neighbour's nearest match ends. For [-%N] on "a-b", %N first takes {0, 3}, "-"
        // is found at {1, 2}, and %N shrinks to {2, 3}, which is "b".
        if (!current.isFixedLength() && child > 1)
        {
            const std::optional<span> before = m_children[child - 2]->match(name, lo, pos);
            if (before && before->end > found->start)
                found->start = before->end;
        }
        current.assign(name, *found);
        pos = found->start;
        first = false;
        --child;
    }
    return span{pos, firstEnd};
}

void optionalSequence::store(filenameMetadata::tokenMap& tokens) const
{
    for (const auto& child : m_children)
        child->store(tokens);
}

uniString::utf8 optionalSequence::toString() const
{
    uniString::utf8 text("[");
    for (const auto& child : m_children)
        text += child->toString();
    return text + "]";
}

void optionalSequence::reset()
{
    for (const auto& child : m_children)
        child->reset();
}

bool optionalSequence::isFixedLength() const
{
    // A single child of open length makes the whole sequence open; a sequence without children
    // counts as fixed.
    for (const auto& child : m_children)
        if (!child->isFixedLength())
            return false;
    return true;
}

} // namespace filenamePattern
