#pragma once
// Reads a config file in pieces of at most maxPieceBytes, each ending after a
// line feed, so that a longer physical line becomes several lines. Bytes pass
// unchanged, NUL included. Threading: one reader per thread.

#include "runtime/text/uniString.h"

#include <cstddef>
#include <cstdio>
#include <functional>

class configLineReader
{
public:
    static constexpr std::size_t maxPieceBytes = 4095;

    explicit configLineReader(std::FILE* file) : m_file(file) {}

    // The next piece without its trailing CR and LF bytes; false at the end.
    bool next(uniString::utf8& line);

private:
    std::FILE* m_file;
};

struct configLine;

// Opens the file and hands every line, parsed, with its number (from 1,
// every piece counted) to onLine. False when the file does not open.
bool readConfigLines(const uniString::utf8& path,
                     const std::function<void(const configLine& line, long lineNumber)>& onLine);
