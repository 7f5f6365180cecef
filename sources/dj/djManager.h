#pragma once

#include "config/records/djInfo.h"
#include "config/records/writerSources.h"
#include "net/login/loginThrottle.h"
#include "runtime/logging/logFloodGuard.h"
#include "runtime/sync/mutex.h"
#include "runtime/text/uniString.h"
#include "sources/interfaces/processWidePointer.h"

#include <ctime>
#include <map>
#include <string>
#include <vector>

// The one authority over live DJs: the accounts, bans, which DJ holds run
// permission (at most one, with its connection's address, port and stream
// type), and the stop requests carried to it. Permission answers: 0 granted,
// 1 wait (ask again later), 2 denied.
// Threading: any thread; every public operation holds m_lock for its whole
// run. The djdebug switch is read before the lock is taken, so that the
// config writer (config lock, then this lock) never waits on us the other
// way round.
class djManager : public djListSource
{
public:
    enum permission : int
    {
        granted = 0,
        wait = 1,
        denied = 2
    };

    djManager() = default;
    // loginRules: how the failed-login throttle of the DJ logins counts.
    explicit djManager(const loginThrottlePolicy& loginRules) : m_loginThrottle(loginRules) {}
    djManager(const djManager&) = delete;
    djManager& operator=(const djManager&) = delete;

    // Before a login's name and password are looked at: false when its
    // address has failed too often lately (the login is then refused
    // without a look, and a warning says so). An admitted login counts as a
    // failure of its address until loginSucceeded takes it back.
    // reason, when given, receives why a refused one was refused (for the
    // log only).
    bool admitLogin(const std::string& address, std::string* reason = nullptr);
    // A line any peer of the DJ ports can cause before it has logged in
    // (address: the peer's, without port), kept to a few a second for
    // each kind over all peers together.
    void logPeerLine(const Zelk_logger::message& line, const std::string& kind, const std::string& address);
    // The admitted login of address named a right account and password.
    void loginSucceeded(const std::string& address);

    // The archive output receives the account's archive flag whenever the
    // account exists, also when the answer is not granted.
    // credentialsRight, when given, says whether the password is the
    // account's, whatever the answer: a login refused only because the
    // account may not go on air now (disabled, banned, another DJ on air)
    // is no guess.
    int runPermission(const uniString::utf8& name, const uniString::utf8& password,
                      const std::string& address, int port, bool& archive, bool* credentialsRight = nullptr);
    // The same; a denial also says why, for the operator's log only: the
    // peer gets the same refusal whatever the reason, so that it cannot
    // tell which accounts exist.
    int runPermission(const uniString::utf8& name, const uniString::utf8& password,
                      const std::string& address, int port, bool& archive, std::string& denialReason,
                      bool* credentialsRight = nullptr);
    // The name has an account and the password is its own (never for an
    // account without a password).
    bool passwordIsRight(const uniString::utf8& name, const uniString::utf8& password);
    // True: stop now. Remembers the stream type of the active DJ.
    bool continuePermission(const uniString::utf8& name, const uniString::utf8& password,
                            const std::string& type);
    void djDone(const uniString::utf8& name);
    // The active DJ's connection ended on its own while some of its show is
    // still buffered: the DJ stays on air, and newcomers wait, until the
    // decoder has played that out and calls djDone. False (nothing changed)
    // when the DJ is not the active one or has been told to stop: its
    // buffered show is then not to be heard.
    bool djLeft(const uniString::utf8& name);
    // True while the active DJ has left and its buffered show plays out;
    // name is then the DJ's, and cut says that it has since been told to
    // stop (a kick, a ban, the account disabled or deleted).
    bool leftDJ(uniString::utf8& name, bool& cut);
    // True when the DJ's session was told to stop (a kick, a ban, the
    // account disabled or deleted, a DJ of higher priority, a drop): while
    // it is still on air, and once it is done until the next DJ is let on.
    // What its decoder still holds is then not to be heard.
    bool toldToStop(const uniString::utf8& name);

    // Fills every output whether or not a DJ is active; answers whether one is.
    bool getActiveDJ(djInfo& info, std::string& type, std::string& address, int& port);
    bool isDJActive();
    void disallowTransitions();
    void allowTransitions();

    void addDJ(const uniString::utf8& name, const uniString::utf8& password, int priority);
    void modifyDJ(const uniString::utf8& name, const uniString::utf8& password, int priority);
    void deleteDJ(const uniString::utf8& name);
    // False when there is no such account.
    bool enableDJ(const uniString::utf8& name, bool archive);
    void disableDJ(const uniString::utf8& name);
    void banActiveDJ(int seconds);
    // Tells the active DJ's connection to end, without a ban.
    void stopActiveDJ();
    // True when the name has an account (now banned) or is the DJ on air
    // (now told to stop, also when its account is gone).
    bool banDJLocked(const uniString::utf8& name, int seconds);
    void unbanDJ(const uniString::utf8& name);

    std::map<uniString::utf8, djInfo> getDJList() override;
    // Expired bans read 0 in the copies; the accounts keep them.
    std::vector<djInfo> getDJListClearExpiredBans();
    void setDJList(const std::map<uniString::utf8, djInfo>& accounts);
    bool exists(const uniString::utf8& name);
    djInfo getDJInfo(const uniString::utf8& name);
    void setDJInfo(const uniString::utf8& name, const djInfo& info);

private:
    // Both run under m_lock, held by the caller.
    bool banDJ(const uniString::utf8& name, int seconds);
    void dumpDJInfo();
    void stopIfActive(const uniString::utf8& name);

    // Shared by both DJ ports: guesses on one count on the other too.
    loginThrottle m_loginThrottle;
    // Peers retry at once and come from many addresses: their lines are
    // logged a few a second for each kind.
    logFloodGuard m_loginLog;
    Zelk_namespace::mutex m_lock;
    std::map<uniString::utf8, djInfo> m_djs;
    bool m_djActive = false;
    djInfo m_activeDJ;
    bool m_stopActiveDJ = false;
    // The active DJ's connection is gone; its buffered show plays out.
    bool m_activeLeft = false;
    // The DJ whose session ended last, and whether it had been told to stop.
    uniString::utf8 m_endedDJ;
    bool m_endedToldToStop = false;
    std::string m_activeContentType;
    std::string m_activeAddress;
    int m_activePort = 0;
    bool m_transitionsAllowed = true;
};

// Compares two secrets in time that depends on their lengths only.
bool sameSecret(const uniString::utf8& a, const uniString::utf8& b);

extern processWide<djManager> theDJManager;
