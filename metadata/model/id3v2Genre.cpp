/*
 * Splits genre texts into reference and text pairs with a byte-wise state machine, and renders the
 * resulting list. One parser serves all texts of a frame and appends to the caller's list, while
 * its state and pending entry start afresh for each text.
 */
#include "metadata/model/id3v2Genre.h"

#include "metadata/model/xmlElements.h"
#include "runtime/text/stringUtil.h"

#include <stdexcept>

namespace ID3V2
{

namespace
{

// "(17)Rock" gives one entry, 17 with Rock. "Rock (live)" gives two: the text "Rock " without a
// reference, then the reference live without a text.
class genreParser
{
public:
    explicit genreParser(genreList& result) : m_result(result) {}

    void parse(const uniString::utf8& text)
    {
        m_state = state::start;
        m_entry = genreEntry();
        for (unsigned char byte : text)
            step(byte);
        // A text may not end after "(" or inside a reference. Entries already emitted stay in the
        // list when this throws.
        if (m_state == state::open || m_state == state::reference)
            throw std::runtime_error("fromStringList badly formed TCON data " + text.toStdString());
        if (m_state == state::text)
            emit();
    }

private:
    enum class state
    {
        start,
        open, // just after "("
        reference,
        text,
    };

    void step(unsigned char byte)
    {
        switch (m_state)
        {
        case state::start:
            if (byte == '(')
                m_state = state::open;
            else if (!isSpaceChar(static_cast<char>(byte)))
            {
                m_entry.text += byte;
                m_state = state::text;
            }
            return;
        case state::open:
            // A doubled "(" stands for a literal one, so the pending entry goes on: "((x)" becomes
            // the text "(x)".
            if (byte == '(')
            {
                m_entry.text += byte;
                m_state = state::text;
                return;
            }
            // A new reference begins, so the entry before it is complete. With "(17)(18)" this
            // emits 17 before 18 is collected.
            emit();
            if (byte == ')')
            {
                m_state = state::start;
                return;
            }
            m_entry.reference += byte;
            m_state = state::reference;
            return;
        case state::reference:
            if (byte == ')')
                m_state = state::text;
            else
                m_entry.reference += byte;
            return;
        case state::text:
            if (byte == '(')
                m_state = state::open;
            else
                m_entry.text += byte;
            return;
        }
        throw std::logic_error("fromStringList internal error. Bad state");
    }

    void emit()
    {
        // Nothing is pending when a text opens with a reference, and no blank entry may result
        // from that.
        if (!m_entry.reference.empty() || !m_entry.text.empty())
            m_result.push_back(m_entry);
        m_entry = genreEntry();
    }

    genreList& m_result;
    genreEntry m_entry;
    state m_state = state::start;
};

} // namespace

void fromStringList(const fieldList& fields, genreList& value)
{
    value.clear();
    genreParser parser(value);
    for (const uniString::utf8& text : fields)
        parser.parse(text);
}

uniString::utf8 toString(const genreList& value)
{
    for (const genreEntry& entry : value)
        if (!entry.reference.empty())
            return entry.reference;
    return {};
}

uniString::utf8 toXMLBody(const genreList& value, const uniString::utf8& name)
{
    uniString::utf8 body;
    for (const genreEntry& entry : value)
        body += xmlElements::element(name, entry.text, {{"v1", entry.reference}});
    return body;
}

} // namespace ID3V2
