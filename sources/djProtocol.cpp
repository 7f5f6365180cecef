/*
 * Carries a DJ connection's permission through the DJ manager and builds the path of its
 * recording. A granted request sets the flag and remembers the login, and releasePermission later
 * reports that same login done. The free functions reduce a MIME subtype to a live type, and a
 * live type to a file extension.
 */
#include "sources/djProtocol.h"

#include "config/config.h"
#include "runtime/stringUtil.h"
#include "sources/djManager.h"

#include <cctype>
#include <ctime>
#include <stdexcept>

int djProtocol::requestRunPermission(const uniString::utf8& name, const uniString::utf8& password,
                                     const std::string& address, int port, bool& archive)
{
    // These hold the latest attempt, even a refused one, so the granted login is kept apart in
    // m_grantedName.
    m_djName = name;
    m_djPassword = password;
    if (m_hasPermission)
    {
        return djManager::denied;
    }
    const int answer = theDJManager.require().runPermission(name, password, address, port, archive);
    if (answer == djManager::granted)
    {
        m_hasPermission = true;
        m_grantedName = name;
    }
    return answer;
}

bool djProtocol::requestContinuePermission(const uniString::utf8& name, const uniString::utf8& password,
                                           const std::string& type)
{
    return theDJManager.require().continuePermission(name, password, type);
}

void djProtocol::releasePermission()
{
    if (m_hasPermission)
    {
        // Cleared before the manager is called, so a repeated call does nothing even if djDone
        // throws.
        m_hasPermission = false;
        const uniString::utf8 name = m_grantedName;
        m_grantedName.clear();
        theDJManager.require().djDone(name);
    }
}

namespace
{
bool usableInFileName(const uniString::utf8& name)
{
    if (name.empty() || name[0] == '.')
    {
        return false;
    }
    for (const unsigned char c : name)
    {
        if (!std::isalnum(c) && c != '_' && c != '.' && c != '-')
        {
            return false;
        }
    }
    return true;
}
} // namespace

uniString::utf8 djProtocol::archiveFileName(const uniString::utf8& name, const std::string& extension)
{
    if (!usableInFileName(name))
    {
        throw std::runtime_error("DJ login name is not usable in a recording file name");
    }
    std::string path = gConfig.djbroadcasts().toStdString();
    if (!path.empty() && path.back() != '/')
    {
        path += '/';
    }
    path += name.toStdString();
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char formatted[128];
    const std::string pattern = gConfig.djfilepattern().toStdString();
    const std::size_t length =
        pattern.empty() ? 0 : std::strftime(formatted, sizeof formatted, pattern.c_str(), &local);
    // A length of 0 means an empty pattern, an empty result or one too long for the buffer. The
    // extension brings no dot, so the pattern must end in one: "_%H." at 21:00 for login anna
    // gives "anna_21.mp3".
    path += length == 0 ? std::string("_baddatetime.") : std::string(formatted, length);
    path += extension;
    return path;
}

std::string liveStreamType(const std::string& mimeSubtype)
{
    // Without a ";" find gives npos and the whole text is kept. "AACP ; x=1" becomes "aacp " here,
    // and the loop below trims the blank.
    std::string type = toLower(mimeSubtype.substr(0, mimeSubtype.find(';')));
    while (!type.empty() && std::isspace(static_cast<unsigned char>(type.back())))
    {
        type.pop_back();
    }
    return type == "mpeg" || type == "mp3" || type == "aac" || type == "aacp" ? type : std::string();
}

std::string recordingExtension(const std::string& liveType)
{
    return liveType == "aac" || liveType == "aacp" ? "aac" : "mp3";
}
