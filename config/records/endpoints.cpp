/*
 * Presents the numbered options as whole records: endpoints, DJ accounts and playlists. Instances
 * start at 1 and position 0 is only a filler, so a count of 3 means instances 1 and 2. For
 * endpoints the length of outprotocol alone sets the count, and shorter options read as their
 * defaults. The list, add and delete calls take m_lock first, and m_valueLock is taken inside it
 * just for the writes; getEndpoint, setEndpoint and the functions starting with own do not take
 * m_lock themselves.
 */
#include "config/access/config.h"

#include "config/access/restartPending.h"
#include "runtime/text/stringUtil.h"

std::size_t config::slotCount() const
{
    return m_outprotocol.count();
}

endpointRecord config::getEndpoint(std::size_t slot) const
{
    endpointRecord record;
    record.name = endpointname(slot);
    // An unnamed slot 2 is reported as "endpoint2". The made-up name becomes a stored one if the
    // record is written back with setEndpoint.
    if (record.name.empty())
    {
        record.name = "endpoint" + tos(slot);
    }
    record.encoding.encoder = encoder(slot);
    record.encoding.bitrate = bitrate(slot);
    record.encoding.samplerate = samplerate(slot);
    record.encoding.channels = channels(slot);
    record.encoding.mp3quality = mp3quality(slot);
    record.encoding.mp3mode = mp3mode(slot);
    record.connection.outprotocol = outprotocol(slot);
    record.connection.serverip = serverip(slot);
    record.connection.serverport = serverport(slot);
    record.connection.password = password(slot);
    record.connection.kbarstreamid = kbarstreamid(slot);
    record.connection.kbaruserid = kbaruserid(slot);
    record.connection.kbarauth = kbarauth(slot);
    // Any non-zero number becomes true, so an option holding 2 is written back as 1.
    record.connection.kbarradiometadata = kbarradiometadata(slot) != 0;
    record.connection.kbarnewmetadata = kbarnewmetadata(slot) != 0;
    return record;
}

void config::setEndpoint(const endpointRecord& record, std::size_t slot)
{
    // Held across all the fields, so another thread taking m_valueLock finds the slot either
    // wholly old or wholly new.
    std::unique_lock<std::shared_mutex> guard(m_valueLock);
    m_endpointname.setByPos(slot, record.name);
    m_encoder.setByPos(slot, record.encoding.encoder);
    m_bitrate.setByPos(slot, record.encoding.bitrate);
    m_samplerate.setByPos(slot, record.encoding.samplerate);
    m_channels.setByPos(slot, record.encoding.channels);
    m_mp3quality.setByPos(slot, record.encoding.mp3quality);
    m_mp3mode.setByPos(slot, record.encoding.mp3mode);
    m_outprotocol.setByPos(slot, record.connection.outprotocol);
    m_serverip.setByPos(slot, record.connection.serverip);
    m_serverport.setByPos(slot, record.connection.serverport);
    // The installation's default password stays the default: a record that
    // merely carries it (an API change of another field, slots moving down)
    // must not copy it into the config file.
    if (record.connection.password == m_password.defaultValue())
    {
        // When the password vector does not reach this slot the reset does nothing, which is
        // enough because such a position reads as the default.
        m_password.resetToDefault(slot);
    }
    else
    {
        m_password.setByPos(slot, record.connection.password);
    }
    m_kbarstreamid.setByPos(slot, record.connection.kbarstreamid);
    m_kbaruserid.setByPos(slot, record.connection.kbaruserid);
    m_kbarauth.setByPos(slot, record.connection.kbarauth);
    m_kbarradiometadata.setByPos(slot, record.connection.kbarradiometadata ? 1 : 0);
    m_kbarnewmetadata.setByPos(slot, record.connection.kbarnewmetadata ? 1 : 0);
}

std::size_t config::endpointSlotCount()
{
    stackLock guard(m_lock);
    // Never below 1, because position 0 is counted even when no endpoint is stored; 1 therefore
    // means no endpoints.
    return std::max<std::size_t>(slotCount(), 1);
}

void config::getEndpoints(std::vector<endpointRecord>& records)
{
    stackLock guard(m_lock);
    records.clear();
    for (std::size_t slot = 1; slot < slotCount(); ++slot)
    {
        records.push_back(getEndpoint(slot));
    }
}

void config::getEndpoints(std::list<endpointRecord>& records)
{
    std::vector<endpointRecord> all;
    getEndpoints(all);
    records.assign(all.begin(), all.end());
}

void config::addOrUpdateEndpoint(const endpointRecord& record)
{
    stackLock guard(m_lock);
    // With nothing stored the count is 0, and the lower bound of 1 keeps the first endpoint out of
    // position 0.
    const std::size_t count = std::max<std::size_t>(slotCount(), 1);
    std::size_t slot = 1;
    // Ends at the slot with the same name or, failing that, at count, the first position past the
    // end. With a count of 3 a new name goes to slot 3, and setByPos grows the vectors to hold it.
    while (slot < count && endpointname(slot) != record.name)
    {
        ++slot;
    }
    setEndpoint(record, slot);
    m_endpointsChanged = true;
    restartPendingFlag = true;
}

bool config::deleteEndpoint(const uniString::utf8& name, endpointRecord& record)
{
    stackLock guard(m_lock);
    const std::size_t count = slotCount();
    for (std::size_t slot = 1; slot < count; ++slot)
    {
        // Compares the name that getEndpoint reports, so an unnamed slot can be deleted by its
        // generated name.
        if (getEndpoint(slot).name != name)
        {
            continue;
        }
        // Copied out for the caller before the move below overwrites the slot.
        record = getEndpoint(slot);
        // Closes the gap by moving each later slot down one. With a count of 4 and slot 1 deleted,
        // slot 2 goes to 1 and 3 to 2. getEndpoint has finished reading before setEndpoint takes
        // m_valueLock.
        for (std::size_t j = slot; j + 1 < count; ++j)
        {
            setEndpoint(getEndpoint(j + 1), j);
        }
        {
            std::unique_lock<std::shared_mutex> values(m_valueLock);
            // slotCount looks at this vector alone, so shortening it is what drops the last slot.
            // The other options keep their old value at that position until addOrUpdateEndpoint
            // fills the slot again.
            m_outprotocol.removeLast();
        }
        m_endpointsChanged = true;
        restartPendingFlag = true;
        return true;
    }
    return false;
}

std::map<uniString::utf8, djInfo> config::ownDjList() const
{
    std::map<uniString::utf8, djInfo> accounts;
    const std::size_t count = m_djlogin.count();
    for (std::size_t n = 1; n < count; ++n)
    {
        // An instance without its own login is a gap in the numbering, not
        // an account.
        if (!m_djlogin.isGiven(n))
        {
            continue;
        }
        const djInfo account(djpriority(n), djlogin(n), djpassword(n));
        // When two instances share a login, the one with the higher number wins.
        accounts.insert_or_assign(account.name, account);
    }
    return accounts;
}

std::map<uniString::utf8, djInfo> config::djList()
{
    stackLock guard(m_lock);
    return ownDjList();
}

std::map<uniString::utf8, uniString::utf8> config::ownPlaylistList() const
{
    std::map<uniString::utf8, uniString::utf8> playlists;
    const std::size_t count = m_playlistfilename.count();
    for (std::size_t n = 1; n < count; ++n)
    {
        const uniString::utf8 name = playlistfilename(n);
        const uniString::utf8 path = playlistfilepath(n);
        // An instance missing either half is left out. For a repeated name the later path replaces
        // the earlier one.
        if (!name.empty() && !path.empty())
        {
            playlists[name] = path;
        }
    }
    return playlists;
}

std::map<uniString::utf8, uniString::utf8> config::playlistList()
{
    stackLock guard(m_lock);
    return ownPlaylistList();
}

std::set<uniString::utf8> config::ownCommandFreePlaylists() const
{
    // The instance that ownPlaylistList takes for a name (the last one) decides.
    std::map<uniString::utf8, bool> commands;
    const std::size_t count = m_playlistfilename.count();
    for (std::size_t n = 1; n < count; ++n)
    {
        const uniString::utf8 name = playlistfilename(n);
        // Must stay the same condition as in ownPlaylistList, or the two could pick different
        // instances for one name.
        if (!name.empty() && !playlistfilepath(n).empty())
        {
            // The setting is recorded for every usable instance and filtered afterwards.
            // Collecting names directly would keep one whose earlier instance has 0 although its
            // last instance has 1.
            commands[name] = playlistcommands(n) != 0;
        }
    }
    std::set<uniString::utf8> names;
    for (const auto& [name, runs] : commands)
    {
        if (!runs)
        {
            names.insert(name);
        }
    }
    return names;
}

std::set<uniString::utf8> config::commandFreePlaylists()
{
    stackLock guard(m_lock);
    return ownCommandFreePlaylists();
}
