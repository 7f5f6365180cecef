#include "admin/server/adminAuth.h"

#include "config/access/config.h"
#include "runtime/logging/logFloodGuard.h"
#include "runtime/logging/message.h"
#include "runtime/logging/processLogger.h"
#include "runtime/text/base64.h"
#include "runtime/text/stringUtil.h"

#include <vector>

namespace
{

// Takes as long for every token of the same length, so that the time of a
// refusal tells nothing of how much of the token was right.
bool sameText(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
    {
        return false;
    }
    unsigned char difference = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
    {
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    }
    return difference == 0;
}

} // namespace

std::string adminAuthToken(const std::string& user, const std::string& password)
{
    const std::string credentials = user + ":" + password;
    std::string token;
    base64Encode(credentials.data(), credentials.size(), token);
    return token;
}

bool checkAdminAuth(httpServer_RequestEntry& request, loginThrottle& throttle, logFloodGuard& guessLog)
{
    const std::string user = gConfig.adminuser().toStdString();
    const std::string password = gConfig.adminpassword().toStdString();
    if (password.empty() && request.peerAddress() != "127.0.0.1")
    {
        sendUnauthorized(request);
        return false;
    }
    if (user.empty() && password.empty())
    {
        return true;
    }
    // A browser asks without credentials first and offers them after the
    // 401: only a request that carries some is a guess.
    if (!request.hasHeader("authorization"))
    {
        sendUnauthorized(request);
        return false;
    }
    const std::string& peer = request.peerAddress();
    const loginThrottle::admission admitted = throttle.admit(peer);
    if (!admitted.admitted())
    {
        const std::string refusedFor = "refused for another " + tos(admitted.waitSeconds()) + " s";
        // A refusal on the budget of all new addresses names the peer only
        // as the one refused: it need not have failed at all.
        if (admitted.shared)
        {
            guessLog.log(makeWarningMessage("[ADMIN] Too many failed logins from addresses that have not logged in "
                                            "before; login from " +
                                            peer + " " + refusedFor),
                         "too many failed logins from new addresses", peer);
        }
        else
        {
            guessLog.log(makeWarningMessage("[ADMIN] Too many failed logins from " + peer + "; login " + refusedFor),
                         "too many failed logins", peer);
        }
        sendTooManyLogins(request, admitted.wait);
        return false;
    }
    const std::vector<std::string> words = tokenize(request.getHeader("authorization"), ' ');
    const std::string given = words.empty() ? std::string() : words.back();
    if (sameText(given, adminAuthToken(user, password)))
    {
        throttle.clear(peer);
        return true;
    }
    // The operator sees a guessing address from its first guess, not only
    // once the throttle holds it back.
    guessLog.log(makeWarningMessage("[ADMIN] Failed login from " + peer), "failed login", peer);
    sendUnauthorized(request);
    return false;
}

void sendTooManyLogins(httpServer_RequestEntry& request, std::chrono::milliseconds wait)
{
    static const std::string body =
        "<html><head><title>Too Many Requests</title></head><body>Too many failed logins</body></html>";
    request.responseText() = "HTTP/1.1 429 Too Many Requests\r\nRetry-After: " +
                             tos((wait.count() + 999) / 1000) + "\r\nContent-Type: text/html\r\nContent-Length: " +
                             tos(body.size()) + "\r\n\r\n" + body;
    request.responseReady();
}

void sendUnauthorized(httpServer_RequestEntry& request)
{
    static const std::string body =
        "<html><head><title>Unauthorized</title></head><body>Unauthorized</body></html>";
    request.responseText() = "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"mirolane\"\r\n"
                             "Content-Type: text/html\r\nContent-Length: " +
                             tos(body.size()) + "\r\n\r\n" + body;
    request.responseReady();
}
