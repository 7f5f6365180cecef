/*
 * Compiles a file-name pattern into a list of elements, then matches a name against them from the
 * last element back to the first. The tokens are replaced only after the whole name has matched,
 * so a failed parse leaves the earlier ones in place. setPattern comes before parse: without
 * elements, only an empty name is accepted. The token accessors work on the same map that parse
 * fills.
 */
#include "metadata/filename/filenameMetadata.h"

#include "metadata/filename/filenamePatternElements.h"
#include "metadata/model/frameIds.h"
#include "runtime/text/stringUtil.h"

#include <stdexcept>

class filenameMetadata::impl
{
public:
    void compilePattern(const uniString::utf8& pattern);
    void parseData(const uniString::utf8& name);

    tokenMap m_tokens;

private:
    // The pattern text of the elements up to and including index.
    std::string patternUpTo(std::size_t index) const;
    // The first k characters of the name, which are those still unmatched, as matching runs from
    // the end.
    std::string unmatchedFront(std::size_t k) const;

    // Pattern and name are held as code points, so that positions count characters and not UTF-8
    // bytes.
    uniString::utf32 m_pattern;
    uniString::utf32 m_name;
    filenamePattern::elementList m_elements;
};

namespace
{

using filenamePattern::elementList;

// Null means the letter has no text frame here; the caller then tries 'Y' and '#' before rejecting
// it.
const std::string* symbolFrameId(std::uint32_t letter)
{
    switch (letter)
    {
    case 'A':
        return &ID3V2::TALB();
    case 'G':
        return &ID3V2::TCON();
    case 'N':
        return &ID3V2::TIT2();
    case 'R':
        return &ID3V2::TPE1();
    default:
        return nullptr;
    }
}

std::string unknownSymbol(std::uint32_t codePoint)
{
    // Codes outside this range are printed as numbers: a space after the percent sign gives
    // "Unknown symbol %32".
    if (codePoint >= '0' && codePoint <= 'z')
        return "Unknown symbol %" + std::string(1, static_cast<char>(codePoint));
    return "Unknown symbol %" + tos(codePoint);
}

} // namespace

// "%N[ (%Y)]" becomes a string symbol and an optional sequence holding " (", a year symbol and
// ")". The old elements are cleared first, so after a throw the list is empty or partial and a
// valid pattern must be set before the next parse.
void filenameMetadata::impl::compilePattern(const uniString::utf8& pattern)
{
    m_elements.clear();
    m_pattern = uniString::fromUTF8(pattern, false);

    elementList* current = &m_elements;
    std::unique_ptr<filenamePattern::optionalSequence> open;
    uniString::utf32 pending;
    // Literal characters gather into one fixedText. This must run before another element is added
    // or current changes, or the text would land out of order or in the wrong list.
    const auto flush = [&]
    {
        if (!pending.empty())
            current->push_back(std::make_unique<filenamePattern::fixedText>(pending));
        pending.clear();
    };
    for (std::size_t i = 0; i < m_pattern.size(); ++i)
    {
        const std::uint32_t c = m_pattern[i];
        if (c == '[')
        {
            flush();
            if (open)
                throw std::runtime_error("Optional sequences cannot be nested in pattern");
            open = std::make_unique<filenamePattern::optionalSequence>();
            current = &open->children();
        }
        else if (c == ']')
        {
            flush();
            if (!open)
                throw std::runtime_error("Unmatched ']' in pattern");
            m_elements.push_back(std::move(open));
            // The closed sequence now belongs to m_elements; without this step later elements
            // would still go into its children.
            current = &m_elements;
        }
        else if (c == '*')
        {
            flush();
            current->push_back(std::make_unique<filenamePattern::stringSymbol>(""));
        }
        else if (c == '%')
        {
            if (++i == m_pattern.size())
                throw std::runtime_error("Bad pattern. Trailing %");
            const std::uint32_t symbol = m_pattern[i];
            if (symbol == '%')
            {
                // No flush here, so "50%% off" stays one fixed text, "50% off".
                pending.push_back('%');
                continue;
            }
            flush();
            if (const std::string* frameId = symbolFrameId(symbol))
                current->push_back(std::make_unique<filenamePattern::stringSymbol>(*frameId));
            else if (symbol == 'Y')
                current->push_back(std::make_unique<filenamePattern::yearSymbol>());
            else if (symbol == '#')
                current->push_back(std::make_unique<filenamePattern::digitsSymbol>());
            else
                throw std::runtime_error(unknownSymbol(symbol));
        }
        else
            pending.push_back(c);
    }
    if (open)
        throw std::runtime_error("Unterminated optional sequence in pattern");
    flush();
}

std::string filenameMetadata::impl::patternUpTo(std::size_t index) const
{
    uniString::utf8 text;
    for (std::size_t i = 0; i <= index && i < m_elements.size(); ++i)
        text += m_elements[i]->toString();
    return text.toStdString();
}

std::string filenameMetadata::impl::unmatchedFront(std::size_t k) const
{
    return uniString::toUTF8(m_name.substr(0, k), false).toStdString();
}

// k is the end of the unmatched part: each matched element must end exactly at k, which then moves
// back to that element's start.
void filenameMetadata::impl::parseData(const uniString::utf8& name)
{
    m_name = uniString::fromUTF8(name, false);
    std::size_t k = m_name.size();
    // Elements are walked from the last; an index of 0 means "none left",
    // so current and next hold index + 1.
    std::size_t current = m_elements.size();
    std::size_t next = current == 0 ? 0 : current - 1;
    while (current != 0)
    {
        filenamePattern::element& element = *m_elements[current - 1];
        // An empty name also ends here, unless the pattern has no elements.
        if (k == 0)
            throw std::runtime_error("Premature end of data (" + patternUpTo(current - 1) + ")");
        std::optional<filenamePattern::span> found = element.match(m_name, 0, k);
        // An absent optional element uses up nothing: k stays, and the element before it must end
        // at the same place.
        if (!found && element.isOptional())
        {
            current = next;
            next = next == 0 ? 0 : next - 1;
            continue;
        }
        if (!found)
            throw std::runtime_error("Parse error, symbol not found (" + patternUpTo(current - 1) + ") (" +
                                     unmatchedFront(k) + ")");
        if (found->end != k)
            throw std::runtime_error("Parse error, data skipped to find symbol (" + patternUpTo(current - 1) +
                                     ") (" + unmatchedFront(k) + ")");
        // An element of variable length can claim text that belongs to those before it, so its
        // start is moved up to the end of the nearest earlier one found. In "One - Two", if the
        // last symbol spans 0 to 9 and " - " is found at 3 to 6, the symbol keeps 6 to 9.
        if (!element.isFixedLength())
        {
            while (next != 0)
            {
                filenamePattern::element& before = *m_elements[next - 1];
                std::optional<filenamePattern::span> bound = before.match(m_name, 0, k);
                // Two variable-length neighbours can both reach k. The retry stops at k - 1, which
                // leaves the later one at least one character; k is not 0 here.
                if (bound && bound->end == k && !before.isFixedLength())
                    bound = before.match(m_name, 0, k - 1);
                if (bound && bound->end > found->start)
                {
                    found->start = bound->end;
                    break;
                }
                // Moving next past an absent optional element also drops it from the outer walk,
                // which continues at next.
                if (!bound && before.isOptional())
                {
                    next = next - 1;
                    continue;
                }
                break;
            }
        }
        element.assign(m_name, *found);
        current = next;
        next = next == 0 ? 0 : next - 1;
        k = found->start;
    }
    if (k > 0)
        throw std::runtime_error("Data extends beyond pattern (" + unmatchedFront(k) + ")");
    // Reached only when every character is accounted for, so tokens of two names are not mixed.
    m_tokens.clear();
    for (const auto& element : m_elements)
        element->store(m_tokens);
}

filenameMetadata::filenameMetadata() : m_impl(std::make_unique<impl>()) {}
// Defaulted here because unique_ptr needs the complete impl type to delete it.
filenameMetadata::~filenameMetadata() = default;
filenameMetadata::filenameMetadata(filenameMetadata&&) noexcept = default;
filenameMetadata& filenameMetadata::operator=(filenameMetadata&&) noexcept = default;

// A moved-from object has no impl, so using it throws with the operation's name instead of
// dereferencing null.
filenameMetadata::impl& filenameMetadata::implementation(const char* operation) const
{
    if (!m_impl)
        throw std::logic_error(std::string(operation) + " internal impl object is null");
    return *m_impl;
}

void filenameMetadata::setPattern(const uniString::utf8& pattern)
{
    implementation("setPattern").compilePattern(pattern);
}

void filenameMetadata::parse(const uniString::utf8& name)
{
    implementation("parse").parseData(name);
}

// The reference is to the live map: the caller's edits stay until the next successful parse clears
// them.
filenameMetadata::tokenMap& filenameMetadata::getTokens()
{
    return implementation("getTokens").m_tokens;
}

std::size_t filenameMetadata::countTokens() const
{
    return implementation("countTokens").m_tokens.size();
}

uniString::utf8& filenameMetadata::operator[](const uniString::utf8& key)
{
    return implementation("operator[]").m_tokens[key];
}

void filenameMetadata::deleteToken(const uniString::utf8& key)
{
    implementation("deleteToken").m_tokens.erase(key);
}
