#pragma once
// What the tag writers share: the file they rewrite, held by a descriptor
// the caller opened and never opened again by name; the scratch files a
// rewrite that moves more than the padding writes whole first; and the block
// copies between them. A scratch file is copied back over the file in place
// (the file keeps its inode, owner and mode); it never takes the file's
// place by a rename. Messages name the file as the caller named it.
// Threading: one thread at a time per object; the copies are reentrant.

#include "metadata/rewrite/tagScratchFolder.h"
#include "runtime/files/fileUtil.h"
#include "runtime/text/uniString.h"

#include <cstdio>
#include <memory>
#include <string>

class tagFile
{
public:
    // descriptor is open for reading and writing and outlives this object;
    // name is what messages call the file; scratch makes its scratch files.
    tagFile(int descriptor, const uniString::utf8& name, const tagScratchFolder& scratch);
    tagFile(const tagFile&) = delete;
    tagFile& operator=(const tagFile&) = delete;

    const uniString::utf8& name() const { return m_name; }
    const tagScratchFolder& scratchFolder() const { return m_scratch; }
    // A stream over the file, at its start. Throws std::runtime_error
    // context + " Could not open file " + name when the descriptor is not
    // open for reading and writing.
    std::FILE* stream(const std::string& context);
    // Hands what was written through the stream to the file; false when that
    // failed.
    bool flush();

private:
    int m_descriptor;
    uniString::utf8 m_name;
    const tagScratchFolder& m_scratch;
    fileUtil::cFile m_stream;
};

// A scratch file of a tagFile's, with a stream over it.
class tagTempFile
{
public:
    // Throws what the scratch folder throws, or context + " could not create
    // temporary file " + its name.
    tagTempFile(const std::string& context, const tagFile& file);
    tagTempFile(const tagTempFile&) = delete;
    tagTempFile& operator=(const tagTempFile&) = delete;

    const uniString::utf8& path() const { return m_name; }
    std::FILE* stream() const { return m_stream.get(); }
    // Copies the whole scratch file over destination from its start and cuts
    // destination where the copy ends. Throws context + " I/O error reading
    // file " + the scratch file's name or " I/O error writing file " +
    // destination's.
    void copyOver(const std::string& context, tagFile& destination);

private:
    std::unique_ptr<tagScratchFile> m_file;
    uniString::utf8 m_name;
    fileUtil::cFile m_stream;
};

// Copies source, from its current position to its end, into destination
// after offset zero bytes written from destination's current position, in
// blocks of 4096 bytes. Throws std::runtime_error context +
// " I/O error reading file " + sourceName or " I/O error writing file " +
// destinationName.
void copyStreamBytes(const std::string& context, std::FILE* source, const uniString::utf8& sourceName,
                     std::FILE* destination, const uniString::utf8& destinationName, long long offset);
