#pragma once

#include "net/microProtocol.h"
#include "runtime/uniString.h"

#include <string>

// What both DJ source protocols share: the credentials the DJ presented,
// whether this connection holds run permission, the three calls to the DJ
// manager, and the name of the recording file.
// Threading: the receiver thread that owns the object.
class djProtocol : public microProtocol
{
public:
    ~djProtocol() override = default;

    // Asks the DJ manager (0 granted, 1 wait, 2 denied). A connection that
    // already holds permission is refused without asking again, so one
    // connection can never stand for two logins.
    int requestRunPermission(const uniString::utf8& name, const uniString::utf8& password,
                             const std::string& address, int port, bool& archive);
    // True: stop now.
    bool requestContinuePermission(const uniString::utf8& name, const uniString::utf8& password,
                                   const std::string& type);
    // Reports the granted login done once; later calls do nothing.
    void releasePermission();
    bool hasPermission() const { return m_hasPermission; }
    // The name permission was granted to (empty without permission).
    const uniString::utf8& grantedName() const { return m_grantedName; }

    // djbroadcasts + name + the date by djfilepattern + extension. Throws
    // when the name could leave the recordings folder or hide the file
    // (anything but letters, digits, "_", "." and "-", or a leading ".").
    static uniString::utf8 archiveFileName(const uniString::utf8& name, const std::string& extension);

protected:
    djProtocol() = default;

private:
    bool m_hasPermission = false;
    uniString::utf8 m_djName;
    uniString::utf8 m_djPassword;
    uniString::utf8 m_grantedName;
};

// The live decoder's type word for a stream's MIME subtype ("mpeg", "mp3",
// "aac", "aacp"; parameters after ";" dropped, any letter case), or empty
// when no live decoder takes it.
std::string liveStreamType(const std::string& mimeSubtype);
// The recording extension for a live type: "mp3" or "aac".
std::string recordingExtension(const std::string& liveType);
