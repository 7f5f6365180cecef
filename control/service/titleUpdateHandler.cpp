#include "control/service/titleUpdateHandler.h"

#include "metadata/model/metadataText.h"
#include "net/pagelo/pagelo.h"
#include "runtime/logging/logFloodGuard.h"
#include "runtime/logging/message.h"
#include "runtime/text/urlUtil.h"
#include "runtime/text/utf8Check.h"
#include "sources/dj/djManager.h"
#include "sources/dj/djProtocolCalyxtone.h"
#include "sources/interfaces/metadataRecord.h"
#include "sources/dj/peerText.h"
#include "sources/interfaces/sourceDescriptor.h"
#include "sources/interfaces/sourceManagerInterface.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace
{
constexpr std::size_t fieldBytes = 512;
constexpr std::size_t longestValue = 256;
const char successPage[] = "<html><body>Title Updated</body></html>";

// The text is the kind: each refusal has its own share of lines.
void warn(logFloodGuard& log, const char* text, const std::string& peer)
{
    log.log(makeWarningMessage(std::string(text) + " from " + peer), text, peer);
}

// Fills the four fields from the query's items (a later item wins).
void readQuery(const char* query, char* pass, char* mode, char* song, char* url)
{
    struct key
    {
        const char* name;
        char* field;
    };
    const key keys[] = {{"pass=", pass}, {"mode=", mode}, {"song=", song}, {"url=", url}};
    const char* item = query;
    while (item != nullptr && *item != '\0')
    {
        for (const key& k : keys)
        {
            const std::size_t n = std::strlen(k.name);
            if (std::strncmp(item, k.name, n) == 0)
            {
                std::memset(k.field, 0, fieldBytes);
                std::strncpy(k.field, item + n, longestValue);
                if (char* amp = std::strchr(k.field, '&'))
                {
                    *amp = '\0';
                }
                break;
            }
        }
        item = std::strchr(item, '&');
        if (item != nullptr)
        {
            ++item;
        }
    }
}
// The song field unescaped. A field cut at its longest can end inside an
// escape or inside a UTF-8 character: only that piece goes, so that the
// rest still reads as UTF-8.
std::string decodedSong(std::string song)
{
    const bool cut = song.size() >= longestValue;
    if (cut)
    {
        const std::size_t percent = song.find('%', song.size() - 2);
        if (percent != std::string::npos)
        {
            song.resize(percent);
        }
    }
    std::string text = urlUtil::unescapeLenient(song).toStdString();
    if (!cut || isWellFormedUTF8(text))
    {
        return text;
    }
    for (std::size_t tail = 1; tail <= 3 && tail <= text.size(); ++tail)
    {
        const std::size_t at = text.size() - tail;
        if (static_cast<unsigned char>(text[at]) >= 0xC0)
        {
            return isWellFormedUTF8(text.substr(0, at)) ? text.substr(0, at) : text;
        }
    }
    return text;
}
} // namespace

int titleUpdateHandler(const char* query, const std::string& peerAddress, char* reply, int* replyLength,
                       logFloodGuard& log)
{
    char pass[fieldBytes] = {};
    char mode[fieldBytes] = "main";
    char song[fieldBytes] = {};
    char url[fieldBytes] = {};
    if (query != nullptr && query[0] != '\0')
    {
        readQuery(query, pass, mode, song, url);
    }
    // Clients send UTF-8 or Latin-1 without saying which; valid UTF-8 is
    // taken for what it is.
    const uniString::utf8 title = utf8OrLatin1(decodedSong(song));
    log.log(makeInfoMessage("[TITLEUPDATE] Receiving DJ metadata \"" + peerText(title) + "\" from " + peerAddress),
            "[TITLEUPDATE] Receiving DJ metadata", peerAddress);

    djManager* djs = theDJManager.get();
    djInfo dj;
    std::string type;
    std::string address;
    int port = 0;
    if (djs == nullptr || !djs->getActiveDJ(dj, type, address, port))
    {
        warn(log, "[TITLEUPDATE] No DJ connected", peerAddress);
        return 0;
    }
    uniString::utf8 login;
    uniString::utf8 password;
    if (!djProtocolCalyxtone::splitLogin(urlUtil::unescapeLenient(pass), login, password))
    {
        warn(log, "[TITLEUPDATE] DJ password has bad format", peerAddress);
        return 0;
    }
    // A refusal here is the throttle's own line: the password is not looked at.
    if (!djs->admitLogin(peerAddress))
    {
        return 0;
    }
    const bool onAir = login == dj.name && !dj.password.empty() && sameSecret(password, dj.password);
    if (!onAir && djs->passwordIsRight(login, password))
    {
        // Every DJ's software sends its titles, on air or not: the right
        // password of a DJ waiting for its turn is no guess, and must not
        // lock the DJ's own address out of its show.
        djs->loginSucceeded(peerAddress);
        log.log(makeWarningMessage("[TITLEUPDATE] Invalid DJ login or password from " + peerAddress + " (DJ `" +
                                   peerText(login) + "' is not on air)"),
                "[TITLEUPDATE] Invalid DJ login or password", peerAddress);
        return 0;
    }
    if (!onAir)
    {
        warn(log, "[TITLEUPDATE] Invalid DJ login or password", peerAddress);
        return 0;
    }
    djs->loginSucceeded(peerAddress);
    if (std::strcmp(mode, "updinfo") != 0)
    {
        warn(log, "[TITLEUPDATE] Invalid metadata command", peerAddress);
        return 0;
    }
    metadataRecord record;
    record.text = title;
    record.titleTextFlag() = true;
    log.log(makeInfoMessage("[TITLEUPDATE] Relaying DJ metadata from " + peerAddress),
            "[TITLEUPDATE] Relaying DJ metadata", peerAddress);
    if (sourceManagerInterface* manager = theSourceManager.get())
    {
        manager->setSourceMetadata(record, sourceDescriptor_dj(login), false);
    }
    const int length = static_cast<int>(sizeof successPage - 1);
    if (*replyLength < length)
    {
        return 0;
    }
    std::memcpy(reply, successPage, static_cast<std::size_t>(length));
    *replyLength = length;
    return 1;
}

int titleUpdatePage(const char* query, char* reply, int* replyLength, void* user, pageloConnection* connection)
{
    const int ok = titleUpdateHandler(query, connection->peerAddress, reply, replyLength,
                                      *static_cast<logFloodGuard*>(user));
    if (ok <= 0)
    {
        return 0;
    }
    std::snprintf(connection->headerBuffer, sizeof connection->headerBuffer,
                  "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: %d\r\n\r\n", *replyLength);
    return 200;
}
