/*
 * Hands out m_file line by line without line endings; a line longer than maxPieceBytes arrives in
 * several pieces.
 */
#include "config/configLineReader.h"

bool configLineReader::next(uniString::utf8& line)
{
    line.clear();
    bool readAny = false;
    while (line.size() < maxPieceBytes)
    {
        const int c = std::getc(m_file);
        if (c == EOF)
        {
            break;
        }
        readAny = true;
        line.push_back(static_cast<unsigned char>(c));
        if (c == '\n')
        {
            break;
        }
    }
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
    {
        line.pop_back();
    }
    // True for a blank line too; false only when no byte was left.
    return readAny;
}
