/*
 * Keeps the DJ accounts and decides who may be on air. A login passes admitLogin, then asks
 * runPermission, which grants the air, denies it or tells the DJ to wait. The DJ on air keeps
 * asking continuePermission, and another thread can end its show by setting m_stopActiveDJ. djDone
 * frees the air, while djLeft keeps it taken until the material already sent has played out.
 * Accounts and on-air state share m_lock; the login throttle is used without it.
 */
#include "sources/dj/djManager.h"

#include "config/access/config.h"
#include "runtime/logging/logFloodGuard.h"
#include "runtime/logging/message.h"
#include "runtime/logging/processLogger.h"
#include "runtime/text/stringUtil.h"
#include "sources/dj/peerText.h"

#include <sstream>
#include <stdexcept>

processWide<djManager> theDJManager("the DJ manager");

namespace
{
const uniString::utf8 tag = "[DJMGR] ";

// Every login asks for permission: the debug lines on it are the peers'
// lines too, one budget for all of them.
void debugLine(logFloodGuard& guard, bool debug, const uniString::utf8& text)
{
    if (debug)
    {
        guard.log(makeDebugMessage(tag + text), "[DJMGR] debug", "");
    }
}

void infoLine(const uniString::utf8& text)
{
    processLog(makeInfoMessage(tag + text));
}

void warningLine(const uniString::utf8& text)
{
    processLog(makeWarningMessage(tag + text));
}

void errorLine(const uniString::utf8& text)
{
    processLog(makeErrorMessage(tag + text));
}

// Login names come from the wire: made safe for the log.
uniString::utf8 quoted(const uniString::utf8& name)
{
    return "`" + peerText(name) + "'";
}

bool djDebug()
{
    return gConfig.djdebug();
}
} // namespace

// Looks at the whole common length instead of stopping at the first mismatch, so the time taken
// does not tell where the texts differ. Comparing "abc" with "abd" leaves 0x63 ^ 0x64 = 0x07 in
// difference, hence false. Two empty texts count as equal, so callers must rule out an empty
// account password themselves.
bool sameSecret(const uniString::utf8& a, const uniString::utf8& b)
{
    unsigned char difference = a.size() == b.size() ? 0 : 1;
    const std::size_t n = a.size() < b.size() ? a.size() : b.size();
    for (std::size_t i = 0; i < n; ++i)
    {
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    }
    return difference == 0;
}

// Asks the throttle before any password is looked at. A refusal is logged under one of two kinds,
// depending on whether the address used up its own allowance or the one shared by new addresses.
// reason may be null, and it is left untouched when the login is admitted.
bool djManager::admitLogin(const std::string& address, std::string* reason)
{
    const loginThrottle::admission admitted = m_loginThrottle.admit(address);
    if (admitted.admitted())
    {
        return true;
    }
    const std::string refusedFor = "refused for another " + tos(admitted.waitSeconds()) + " s";
    if (admitted.shared)
    {
        // The budget of all new addresses is spent: this one is refused
        // without having failed itself.
        m_loginLog.log(makeWarningMessage(tag + "Too many failed logins from addresses that have not logged in "
                                                "before; login from " +
                                          peerText(address) + " " + refusedFor),
                       "too many failed logins from new addresses", address);
    }
    else
    {
        m_loginLog.log(makeWarningMessage(tag + "Too many failed logins from " + peerText(address) + "; login " +
                                          refusedFor),
                       "too many failed logins", address);
    }
    if (reason != nullptr)
    {
        // Said outright, since the ICY reply to it can only be "invalid
        // password": the DJ's password may well be right.
        *reason = admitted.shared
                      ? "too many failed logins from addresses that have not logged in before; password not checked"
                      : "too many failed logins from this address; password not checked";
    }
    return false;
}

void djManager::logPeerLine(const Zelk_logger::message& line, const std::string& kind, const std::string& address)
{
    m_loginLog.log(line, kind, address);
}

void djManager::loginSucceeded(const std::string& address)
{
    m_loginThrottle.succeeded(address);
}

// For callers that need no reason text; the decision and the other outputs are the same.
int djManager::runPermission(const uniString::utf8& name, const uniString::utf8& password,
                             const std::string& address, int port, bool& archive, bool* credentialsRight)
{
    std::string reason;
    return runPermission(name, password, address, port, archive, reason, credentialsRight);
}

// Runs its checks in a fixed order: account, calendar slot, ban, password, then the state of the
// air. A denial fills denialReason, while wait leaves it empty, since the login itself was in
// order and may be repeated. The lock is held from lookup to grant, so two DJs asking at once
// cannot both find the air free.
int djManager::runPermission(const uniString::utf8& name, const uniString::utf8& password,
                             const std::string& address, int port, bool& archive, std::string& denialReason,
                             bool* credentialsRight)
{
    denialReason.clear();
    if (credentialsRight != nullptr)
    {
        *credentialsRight = false;
    }
    const bool debug = djDebug();
    stackLock guard(m_lock);
    debugLine(m_loginLog, debug, "DJ " + quoted(name) + " requesting run permission");
    const auto found = m_djs.find(name);
    if (found == m_djs.end())
    {
        debugLine(m_loginLog, debug, "DJ " + quoted(name) + " not found. Run permission denied.");
        denialReason = "no such account";
        return denied;
    }
    djInfo& account = found->second;
    // Set as soon as the account is found, even if the login is denied below; an unknown name
    // leaves the caller's value as it was.
    archive = account.archive;
    // Only a wrong password is a guess: a DJ whose software logs in before
    // its slot, while banned or while another DJ holds the air knows the
    // password, and its refusals must not lock its own address out.
    const bool rightPassword = !account.password.empty() && sameSecret(password, account.password);
    if (credentialsRight != nullptr)
    {
        *credentialsRight = rightPassword;
    }
    if (!account.enabled)
    {
        debugLine(m_loginLog, debug, "DJ " + quoted(name) + " not enabled. Run permission denied.");
        denialReason = "no calendar slot enables the account now";
        return denied;
    }
    if (account.banUntil != 0)
    {
        // The ban includes its last second: with banUntil 1000 a login at 1000 is denied, and one
        // at 1001 clears the ban in the stored account and goes on.
        if (account.banUntil >= std::time(nullptr))
        {
            debugLine(m_loginLog, debug, "DJ " + quoted(name) + " is banned. Run permission denied.");
            denialReason =
                "banned for another " + std::to_string(account.banUntil - std::time(nullptr)) + " s";
            return denied;
        }
        account.banUntil = 0;
    }
    // An empty password would let anybody who knows the name on air.
    if (!rightPassword)
    {
        debugLine(m_loginLog, debug, "DJ " + quoted(name) + " bad password. Run permission denied.");
        denialReason = account.password.empty() ? "the account has no password" : "wrong password";
        return denied;
    }
    // Must come before the priority test below. That test would set m_stopActiveDJ, and leftDJ
    // would then report the remaining show as cut.
    if (m_djActive && m_activeLeft)
    {
        // What the DJ who left delivered is heard out first, whoever comes next.
        debugLine(m_loginLog, debug, "No DJ currently active, but transitioning not yet allowed for " + quoted(name));
        return wait;
    }
    if (m_djActive)
    {
        // An equal priority is not enough: against an active DJ of priority 5, another DJ with 5
        // is denied and one with 6 gets wait while the active one is stopped. The same name passes
        // whatever its priority, so a DJ who reconnects can replace its own old connection.
        if (name != m_activeDJ.name && m_activeDJ.priority >= account.priority)
        {
            debugLine(m_loginLog, debug, "DJ " + quoted(name) + " does not have greater priority than " +
                                 quoted(m_activeDJ.name) + ". Run permission denied.");
            denialReason =
                "DJ " + peerText(m_activeDJ.name).toStdString() + " of equal or greater priority is on air";
            return denied;
        }
        m_stopActiveDJ = true;
        debugLine(m_loginLog, debug, "DJ " + quoted(name) + " has permission to run, but we must stop DJ " +
                             quoted(m_activeDJ.name) + " first.");
        return wait;
    }
    // The air is free here, but the grant is held back until allowTransitions has been called; the
    // DJ has to ask again.
    if (!m_transitionsAllowed)
    {
        debugLine(m_loginLog, debug, "No DJ currently active, but transitioning not yet allowed for " + quoted(name));
        return wait;
    }
    // Each login of a DJ, however often its software reconnects.
    m_loginLog.log(makeInfoMessage(tag + "No DJ currently active. Run permission granted for " + quoted(name)),
                   "run permission granted", address);
    // A copy, not a reference: the DJ on air keeps its name and priority for later comparisons
    // even if the account is changed, replaced or deleted meanwhile.
    m_activeDJ = account;
    m_activeAddress = address;
    m_activePort = port;
    m_activeContentType.clear();
    m_djActive = true;
    m_activeLeft = false;
    // Forgets how the previous show ended, so that toldToStop does not later answer for an earlier
    // show of the same DJ.
    m_endedToldToStop = false;
    return granted;
}

// Checks the password alone, whatever the slot, ban or air state, and changes nothing. An unknown
// name and an account without a password both give false.
bool djManager::passwordIsRight(const uniString::utf8& name, const uniString::utf8& password)
{
    stackLock guard(m_lock);
    const auto found = m_djs.find(name);
    return found != m_djs.end() && !found->second.password.empty() && sameSecret(password, found->second.password);
}

// True means the DJ must stop, false that it may go on. A caller that is not the registered DJ is
// also told to stop, which ends a connection that has lost its claim to the air. The content type
// is stored just when the show continues.
bool djManager::continuePermission(const uniString::utf8& name, const uniString::utf8&,
                                   const std::string& type)
{
    const bool debug = djDebug();
    stackLock guard(m_lock);
    if (!m_djActive)
    {
        m_loginLog.log(makeErrorMessage(tag + "DJ " + quoted(name) +
                                        " requested continue permission, but no DJ is registered as active."),
                       "continue permission without an active DJ", name.toStdString());
        return true;
    }
    if (name != m_activeDJ.name)
    {
        m_loginLog.log(makeErrorMessage(tag + "DJ " + quoted(name) + " requested continue permission, but DJ " +
                                        quoted(m_activeDJ.name) + " is the one registered as active."),
                       "continue permission of another DJ", name.toStdString());
        return true;
    }
    if (m_stopActiveDJ)
    {
        debugLine(m_loginLog, debug, "DJ " + quoted(name) + " is being told to stop.");
        return true;
    }
    m_activeContentType = type;
    return false;
}

// Frees the air for the next runPermission. A call under a name other than the active one is
// logged and ignored, so a late goodbye from a replaced DJ cannot end its successor's show.
void djManager::djDone(const uniString::utf8& name)
{
    stackLock guard(m_lock);
    if (!m_djActive)
    {
        errorLine("DJ " + quoted(name) + " said it was done, but no DJ is registered as active.");
        return;
    }
    if (name != m_activeDJ.name)
    {
        errorLine("DJ " + quoted(name) + " said it was done, but DJ " + peerText(m_activeDJ.name) +
                  " is the one registered as active.");
        return;
    }
    m_endedDJ = name;
    // Must be saved before m_stopActiveDJ is cleared below, because toldToStop answers from this
    // copy once nobody is on air.
    m_endedToldToStop = m_stopActiveDJ;
    m_djActive = false;
    m_stopActiveDJ = false;
    m_activeLeft = false;
    m_loginLog.log(makeInfoMessage(tag + "DJ " + quoted(name) + " is done."), "DJ done", name.toStdString());
}

// Marks the DJ as gone but keeps m_djActive set, so logins get wait until djDone is called.
// Returns false if the DJ is not the active one or was already told to stop; then nothing changes
// and no playing out is arranged.
bool djManager::djLeft(const uniString::utf8& name)
{
    stackLock guard(m_lock);
    if (!m_djActive || name != m_activeDJ.name || m_stopActiveDJ)
    {
        return false;
    }
    m_activeLeft = true;
    m_loginLog.log(makeInfoMessage(tag + "DJ " + quoted(name) + " has left; the show it sent ahead plays out first."),
                   "DJ left", name.toStdString());
    return true;
}

// Reports a DJ who left while its show still plays. cut turns true if a stop came after the
// departure, for example through a ban or a disabled account. The outputs are written just when
// the result is true.
bool djManager::leftDJ(uniString::utf8& name, bool& cut)
{
    stackLock guard(m_lock);
    if (!m_djActive || !m_activeLeft)
    {
        return false;
    }
    name = m_activeDJ.name;
    cut = m_stopActiveDJ;
    return true;
}

// While somebody is on air the live flag counts, and just for that DJ. Afterwards the answer comes
// from what djDone saved, so a DJ can still learn why its show ended until the next grant.
bool djManager::toldToStop(const uniString::utf8& name)
{
    stackLock guard(m_lock);
    if (m_djActive)
    {
        return m_stopActiveDJ && m_activeDJ.name == name;
    }
    return m_endedToldToStop && m_endedDJ == name;
}

// The outputs are filled even when nobody is on air and then describe the last DJ, since djDone
// does not clear them. Use them as current only if the result is true.
bool djManager::getActiveDJ(djInfo& info, std::string& type, std::string& address, int& port)
{
    stackLock guard(m_lock);
    info = m_activeDJ;
    type = m_activeContentType;
    address = m_activeAddress;
    port = m_activePort;
    return m_djActive;
}

bool djManager::isDJActive()
{
    stackLock guard(m_lock);
    return m_djActive;
}

void djManager::disallowTransitions()
{
    stackLock guard(m_lock);
    m_transitionsAllowed = false;
}

void djManager::allowTransitions()
{
    stackLock guard(m_lock);
    m_transitionsAllowed = true;
}

void djManager::addDJ(const uniString::utf8& name, const uniString::utf8& password, int priority)
{
    stackLock guard(m_lock);
    if (m_djs.count(name) != 0)
    {
        throw std::runtime_error(("DJ " + quoted(name) + " already exists").toStdString());
    }
    infoLine("Adding DJ " + quoted(name) + ":(" + tos(priority) + ")");
    m_djs[name] = djInfo(priority, name, password);
}

// Changes password and priority and leaves slot, ban and archive flag alone. A DJ already on air
// is neither stopped nor compared by the new priority until its next grant.
void djManager::modifyDJ(const uniString::utf8& name, const uniString::utf8& password, int priority)
{
    stackLock guard(m_lock);
    const auto found = m_djs.find(name);
    if (found == m_djs.end())
    {
        throw std::runtime_error(("DJ " + quoted(name) + " could not be found").toStdString());
    }
    infoLine("Modifying DJ " + quoted(name) + ":(" + tos(priority) + ")");
    found->second.password = password;
    found->second.priority = priority;
}

// Takes no lock, so the caller must hold m_lock. It merely sets the flag; the DJ learns of it at
// its next continuePermission.
void djManager::stopIfActive(const uniString::utf8& name)
{
    if (m_djActive && m_activeDJ.name == name)
    {
        m_stopActiveDJ = true;
    }
}

void djManager::deleteDJ(const uniString::utf8& name)
{
    stackLock guard(m_lock);
    const auto found = m_djs.find(name);
    if (found == m_djs.end())
    {
        throw std::runtime_error(("deleteDJ " + quoted(name) + " does not exist.").toStdString());
    }
    // The show is asked to stop, but it can still finish in order: continuePermission and djDone
    // work on the copy in m_activeDJ and do not need the erased account.
    stopIfActive(name);
    infoLine("Deleting DJ " + quoted(name));
    m_djs.erase(found);
}

// Opens the calendar slot that runPermission tests and sets the archive flag it hands out. An
// unknown name is logged and answered with false rather than an exception.
bool djManager::enableDJ(const uniString::utf8& name, bool archive)
{
    const bool debug = djDebug();
    stackLock guard(m_lock);
    const auto found = m_djs.find(name);
    if (found == m_djs.end())
    {
        errorLine("Enable request for DJ " + quoted(name) +
                  " failed because the DJ is not registered with the system.");
        return false;
    }
    found->second.enabled = true;
    found->second.archive = archive;
    debugLine(m_loginLog, debug, "DJ " + quoted(name) + " enabled. Archive flag is " + (archive ? "true" : "false"));
    return true;
}

void djManager::disableDJ(const uniString::utf8& name)
{
    const bool debug = djDebug();
    stackLock guard(m_lock);
    const auto found = m_djs.find(name);
    if (found == m_djs.end())
    {
        errorLine("Disable request for DJ " + quoted(name) +
                  " failed because the DJ is not registered with the system.");
        return;
    }
    found->second.enabled = false;
    stopIfActive(name);
    debugLine(m_loginLog, debug, "DJ " + quoted(name) + " disabled");
}

// Expects m_lock to be held already; banDJLocked is the entry that takes it. The show is stopped
// before the account is looked up, so a DJ on air whose account was deleted still goes off, and
// the result is then true although no ban could be stored.
bool djManager::banDJ(const uniString::utf8& name, int seconds)
{
    infoLine("Banning DJ " + peerText(name));
    const bool onAir = m_djActive && m_activeDJ.name == name;
    stopIfActive(name);
    const auto found = m_djs.find(name);
    if (found == m_djs.end())
    {
        warningLine("DJ " + peerText(name) + " cannot be banned because they are not in the system anymore.");
        return onAir;
    }
    found->second.banUntil = std::time(nullptr) + seconds;
    return true;
}

void djManager::banActiveDJ(int seconds)
{
    stackLock guard(m_lock);
    if (!m_djActive)
    {
        warningLine("No active DJ available to ban.");
        return;
    }
    const uniString::utf8 name = m_activeDJ.name;
    banDJ(name, seconds);
}

void djManager::stopActiveDJ()
{
    stackLock guard(m_lock);
    // Copying m_djActive instead of setting true keeps the flag clear while nobody is on air; a
    // leftover stop would end the next DJ's show right after its grant.
    m_stopActiveDJ = m_djActive;
}

bool djManager::banDJLocked(const uniString::utf8& name, int seconds)
{
    stackLock guard(m_lock);
    return banDJ(name, seconds);
}

void djManager::unbanDJ(const uniString::utf8& name)
{
    stackLock guard(m_lock);
    infoLine("Unbanning " + peerText(name));
    const auto found = m_djs.find(name);
    if (found == m_djs.end())
    {
        throw std::runtime_error(("DJ " + name + " was not found").toStdString());
    }
    found->second.banUntil = 0;
}

std::map<uniString::utf8, djInfo> djManager::getDJList()
{
    stackLock guard(m_lock);
    return m_djs;
}

// Clears expired bans in the returned copies, not in the stored accounts. The strict comparison
// agrees with runPermission: a ban ending in the current second still counts as running.
std::vector<djInfo> djManager::getDJListClearExpiredBans()
{
    const std::time_t now = std::time(nullptr);
    stackLock guard(m_lock);
    std::vector<djInfo> list;
    list.reserve(m_djs.size());
    for (const auto& [name, account] : m_djs)
    {
        list.push_back(account);
        if (list.back().banUntil != 0 && list.back().banUntil < now)
        {
            list.back().banUntil = 0;
        }
    }
    return list;
}

// Replaces the whole map, including slots, bans and archive flags, so changes made since the given
// list was read are lost. The DJ on air is not told to stop, even if its name is no longer in the
// list.
void djManager::setDJList(const std::map<uniString::utf8, djInfo>& accounts)
{
    const bool debug = djDebug();
    stackLock guard(m_lock);
    m_djs = accounts;
    if (debug)
    {
        dumpDJInfo();
    }
}

// Reads m_djs without locking, so it must be called with m_lock held, as setDJList does. Passwords
// are left out of the lines.
void djManager::dumpDJInfo()
{
    processLog(makeDebugMessage(tag + "DJ Information"));
    for (const auto& [key, account] : m_djs)
    {
        std::ostringstream line;
        line << " -" << " L:" << account.name.toStdString() << " R:" << account.priority
             << " B:" << static_cast<long long>(account.banUntil) << " E:" << account.enabled
             << " C:" << account.secondFlag;
        processLog(makeDebugMessage(tag + key + line.str()));
    }
}

bool djManager::exists(const uniString::utf8& name)
{
    stackLock guard(m_lock);
    return m_djs.count(name) != 0;
}

djInfo djManager::getDJInfo(const uniString::utf8& name)
{
    stackLock guard(m_lock);
    const auto found = m_djs.find(name);
    if (found == m_djs.end())
    {
        throw std::runtime_error(("getDJInfo " + quoted(name) + " does not exist.").toStdString());
    }
    return found->second;
}

// Overwrites the whole account, including ban and slot, and does not check that the name inside
// info matches the key. The copy in m_activeDJ stays as it was.
void djManager::setDJInfo(const uniString::utf8& name, const djInfo& info)
{
    stackLock guard(m_lock);
    const auto found = m_djs.find(name);
    if (found == m_djs.end())
    {
        throw std::runtime_error(("setDJInfo " + quoted(name) + " does not exist.").toStdString());
    }
    found->second = info;
}
