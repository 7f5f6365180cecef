#pragma once
// What the tag writers share when they rewrite a file through a copy: a
// private temporary file beside it, and a block copy that writes over an
// existing file in place, so the file keeps its directory entry, owner and
// mode (it never takes the file's place by a rename).
// Threading: a temporary file belongs to one thread; the copies are
// reentrant.

#include "runtime/files/fileUtil.h"
#include "runtime/text/uniString.h"

#include <cstdio>
#include <string>

// Created exclusively (O_EXCL, mode 0600) under prefix followed by six
// random characters, open for reading and writing; removed when the owner
// goes unless keep() was called.
class tagTempFile
{
public:
    // Throws std::runtime_error context + " could not create temporary file "
    // + prefix + "XXXXXX".
    tagTempFile(const std::string& context, const uniString::utf8& prefix);
    ~tagTempFile();
    tagTempFile(const tagTempFile&) = delete;
    tagTempFile& operator=(const tagTempFile&) = delete;

    const uniString::utf8& path() const { return m_path; }
    // Null once closed.
    std::FILE* stream() const { return m_stream.get(); }
    // Flushes and closes the stream; false when that failed.
    bool close();
    // Leaves the file in place when its owner goes.
    void keep() { m_keep = true; }
    // Closes the file, copies its bytes over destination with copyFileBytes
    // and removes it. When the copy fails the file stays, since it holds the
    // complete new file that destination may now lack.
    void copyOver(const std::string& context, const uniString::utf8& destination);

private:
    uniString::utf8 m_path;
    fileUtil::cFile m_stream;
    bool m_keep = false;
};

// Copies source, from its current position to its end, into destination
// after offset zero bytes written from destination's current position, in
// blocks of 4096 bytes. Throws std::runtime_error context +
// " I/O error reading file " + sourceName or " I/O error writing file " +
// destinationName.
void copyStreamBytes(const std::string& context, std::FILE* source, const uniString::utf8& sourceName,
                     std::FILE* destination, const uniString::utf8& destinationName, long long offset);

// Opens source "rb" and destination "wb" (emptied in place) and copies as
// above, closing both; a failed close of the destination counts as a write
// error. Throws context + " could not open file " + the name as well.
void copyFileBytes(const std::string& context, const uniString::utf8& source,
                   const uniString::utf8& destination, long long offset);
