#pragma once

#include "runtime/files/fileUtil.h"
#include "runtime/text/uniString.h"

#include <cstddef>
#include <string>

// The file a DJ's show is recorded to: created new (never over an existing
// file: a "_N" suffix is added before the extension instead), readable by the
// owner's group only, in the recordings folder reached and held as
// heldFolder holds every write (a link on the way only when root or the
// daemon's user made it in a folder no other user can write to, whenever it
// appeared). A recordings folder that is itself a symbolic link is used only
// when the folder it leads to belongs to the daemon's user.
// Threading: the receiver thread that owns it.
class djRecording
{
public:
    // Opens the recording of that login for the live type ("mpeg", "aacp",
    // ...). A name or path that cannot be used is logged under logTag and
    // leaves the recording closed; the show goes on air all the same.
    void open(const uniString::utf8& login, const std::string& liveType, const std::string& logTag);
    // A write that fails ends the recording with an error line naming the
    // file; the show itself goes on.
    void write(const void* bytes, std::size_t length);
    // A close that cannot flush the file is logged the same way.
    void close() noexcept;
    bool isOpen() const { return static_cast<bool>(m_file); }
    const std::string& path() const { return m_path; }

private:
    fileUtil::cFile m_file;
    std::string m_path;
    std::string m_logTag;
};
