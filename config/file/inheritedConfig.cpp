/*
 * Reads a second config file and carries its streams over into the endpoint slots.
 * parseInheritedConfig fills the options in m_inheritedOptions; applyInheritedConfig then gathers
 * the streams by id and writes each into the slot of that number. The main file has to be read
 * first, since it names the path and its values for those slots are replaced here. Streams with
 * numbers out of range are reported in m_loadMessages and skipped.
 */
#include "config/access/config.h"

#include "config/file/configLineReader.h"
#include "runtime/text/stringUtil.h"

bool config::parseInheritedConfig(const uniString::utf8& path)
{
    const bool opened = readConfigLines(
        path,
        [&](const configLine& line, long lineNumber)
        {
            if (line.what != configLine::kind::entry)
            {
                return;
            }
            // Names not in this table are passed over in silence, where parseLine would report
            // them.
            const auto found = m_inheritedOptions.find(line.name);
            if (found == m_inheritedOptions.end())
            {
                return;
            }
            // Instance 0 is a real position here; only numbers that would grow a
            // list without bound, or index before it, are refused.
            if (line.instance < 0 || line.instance > maxInstance)
            {
                m_loadMessages.push_back("[CONFIG] Instance number out of range on line " + tos(lineNumber) +
                                         " of `" + path + "' -> " + line.nameText + " (use 0 to " +
                                         tos(maxInstance) + ")");
                return;
            }
            assignLocked(found->second, static_cast<std::size_t>(line.instance), line.value);
        });
    if (!opened)
    {
        m_loadMessages.push_back("[CONFIG] Could not find `" + path + "' - loading will be aborted");
    }
    return opened;
}

void config::applyInheritedConfig()
{
    const uniString::utf8 path = inheritconfig();
    if (!parseInheritedConfig(path))
    {
        // When the file does not open, the endpoints stay as the main file set them.
        return;
    }
    uniString::utf8 sourceAddress = stripWhitespace(toLower(inherited_srcip()));
    if (sourceAddress == "any")
    {
        sourceAddress.clear();
    }
    const int portBase = inherited_portbase();
    const uniString::utf8 serverPassword = inherited_password();

    std::map<int, inheritedStream> streams;
    const std::size_t listLength = m_inherited_streamid.count();
    for (std::size_t pos = 0; pos < listLength; ++pos)
    {
        const int instance = inherited_streamid(pos);
        // The number serves as a list position below, and a negative one cast to std::size_t would
        // become a huge index.
        if (instance < 0 || instance > maxInstance)
        {
            m_loadMessages.push_back("[CONFIG] Stream instance " + tos(instance) + " of `" + path +
                                     "' is out of range (0 to " + tos(maxInstance) + ") - stream skipped");
            continue;
        }
        const int id = inherited_streamid(static_cast<std::size_t>(instance));
        uniString::utf8 streamPassword = inherited_streampassword(static_cast<std::size_t>(instance));
        if (streamPassword.empty())
        {
            streamPassword = serverPassword;
        }
        // Keyed by id: of two entries with the same id the later position stands, and the slots
        // are filled in ascending order.
        streams[id] = inheritedStream{
            id, portBase, serverPassword, inherited_yp2() ? 3 : 1, streamPassword, sourceAddress};
    }
    if (streams.empty())
    {
        // With no stream collected there is still one endpoint, slot 1, with protocol 1 and an
        // empty stream password.
        streams[1] = inheritedStream{1, portBase, serverPassword, 1, "", sourceAddress};
    }

    for (const auto& [id, stream] : streams)
    {
        // The stream id is the endpoint slot: it must name a real slot.
        if (id < 1 || id > maxInstance)
        {
            m_loadMessages.push_back("[CONFIG] Stream id " + tos(id) + " of `" + path +
                                     "' is out of range (1 to " + tos(maxInstance) + ") - stream skipped");
            continue;
        }
        const std::size_t slot = static_cast<std::size_t>(id);
        // The slots filled here share port, password, protocol and source address; they differ in
        // stream id and stream password.
        setLocked(m_kbarstreamid, slot, id);
        setLocked(m_password, slot, stream.password);
        setLocked(m_serverport, slot,
                  static_cast<std::uint16_t>(static_cast<unsigned>(stream.portBase) & 0xFFFFu));
        setLocked(m_outprotocol, slot, static_cast<outProtocol>(stream.protocol));
        setLocked(m_kbarauth, slot, stream.streamPassword);
        setLocked(m_serverip, slot, stream.sourceAddress);
    }

    const uniString::utf8 cipherKey = inherited_kbarcipherkey();
    if (!cipherKey.empty())
    {
        // An empty key leaves djcipher as it was. The at call throws std::out_of_range if the
        // option table has no such row.
        assignLocked(m_options.at("djcipher"), 0, cipherKey);
    }
}
