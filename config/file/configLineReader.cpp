/*
 * Turns a file into a stream of parsed lines: next cuts the raw bytes into pieces, and
 * readConfigLines parses each piece and passes it to the callback before it reads the next.
 */
#include "config/file/configLineReader.h"

#include "config/file/configLine.h"
#include "runtime/files/fileUtil.h"

bool configLineReader::next(uniString::utf8& line)
{
    line.clear();
    // Tells a blank line from the end of the file: both leave the line empty, but only the end
    // returns false.
    bool readAny = false;
    // A line feed that is byte 4095 still belongs to its piece; one byte further on it comes back
    // as an empty line of its own.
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
    return readAny;
}

bool readConfigLines(const uniString::utf8& path,
                     const std::function<void(const configLine& line, long lineNumber)>& onLine)
{
    fileUtil::cFile file = fileUtil::fopen(path, "rb");
    if (!file)
    {
        return false;
    }
    configLineReader reader(file.get());
    uniString::utf8 text;
    long lineNumber = 0;
    while (reader.next(text))
    {
        onLine(parseConfigLine(text), ++lineNumber);
    }
    return true;
}
