/*
 * Builds the threads that carry audio and titles to each endpoint, and tears them down again.
 * start copies the configured environment into m_active, fills its gaps, and lets startEndpoint
 * chain an encoder to its sender through the encoder's ring. The sinks gathered on the way go to
 * the title fan-out in one step after the loop. stop works the other way round: it cuts off the
 * titles, raises the quit flag, joins every thread and only then deletes. configure has to come
 * before start, which refuses to run without a stall manager.
 */
#include "broadcast/endpoints/sourceAndEndpointManager.h"

#include "broadcast/broadcaster/broadcastStallManager.h"
#include "broadcast/encoders/encoderBuffer.h"
#include "broadcast/encoders/encoderFactory.h"
#include "broadcast/endpoints/liveSourceState.h"
#include "config/access/config.h"
#include "runtime/logging/message.h"
#include "runtime/logging/processLogger.h"
#include "runtime/sync/quitFlag.h"
#include "sources/pcm/decodedData.h"
#include "sources/interfaces/playlistInterface.h"

#include <stdexcept>
#include <string>

namespace
{
const std::string logTag = "[SOURCEANDENDPOINTMANAGER] ";

// Numbers count from 1, so a nameless first record becomes "endpoint1".
std::string endpointName(const endpointRecord& record, unsigned number)
{
    return record.name.empty() ? "endpoint" + std::to_string(number) : record.name.toStdString();
}
} // namespace

// The hooks capture this, which holds because the manager cannot be copied. Until start has filled
// m_active, crossfading reads as off. The empty third hook leaves the fan-out on its own clock.
sourceAndEndpointManager::sourceAndEndpointManager()
    : m_titles(metadataFanOut::hooks{[this] { return currentSource(); },
                                     [this]
                                     { return m_active.crossfadeEnabled && m_active.crossfadeEnabled(); },
                                     {}})
{
}

sourceAndEndpointManager::~sourceAndEndpointManager()
{
    // stop raises the process-wide quit flag, so it runs here only if threads were built and not
    // yet stopped.
    if (!m_encoders.empty() || !m_streams.empty() || !m_titleSenders.empty() || !m_kbarThreads.empty())
    {
        stop();
    }
}

void sourceAndEndpointManager::configure(const environment& env)
{
    m_env = env;
}

// The pointer is borrowed: the objects belong to m_streams and m_kbarThreads and are deleted by
// stop. Indexes follow the order in which the endpoints were started, from 0.
baseBroadcaster* sourceAndEndpointManager::broadcasterAt(unsigned index) const
{
    if (index >= m_broadcasters.size())
    {
        throw std::runtime_error("broadcaster index " + std::to_string(index) + " out of range");
    }
    return m_broadcasters[index];
}

uniString::utf8 sourceAndEndpointManager::endpointNameAt(unsigned index) const
{
    if (index >= m_broadcasterNames.size())
    {
        throw std::runtime_error("broadcaster index " + std::to_string(index) + " out of range");
    }
    return m_broadcasterNames[index];
}

sourceDescriptor sourceAndEndpointManager::currentSource()
{
    // After a quit the answer matches no real source, so the fan-out lets no more of their titles
    // through.
    if (quitRequested())
    {
        return sourceDescriptor_none();
    }
    if (liveSourceState* live = m_env.live)
    {
        // The order of the questions is the priority: the sound card hides a DJ, a DJ hides a
        // relay, and the playlist is left when none of them is on air.
        if (live->captureActive())
        {
            return sourceDescriptor_capture();
        }
        uniString::utf8 dj;
        if (live->activeDJ(dj))
        {
            return sourceDescriptor_dj(dj);
        }
        if (live->relayActive())
        {
            return sourceDescriptor_relay();
        }
    }
    return sourceDescriptor_file();
}

void sourceAndEndpointManager::start()
{
    std::vector<endpointRecord> endpoints;
    gConfig.getEndpoints(endpoints);
    start(endpoints);
}

void sourceAndEndpointManager::start(const std::vector<endpointRecord>& endpoints)
{
    // The fan-out keeps raw sink pointers, so those of an earlier run are dropped before anything
    // new is built.
    m_sinkEndpoints.clear();
    m_titles.reset(m_sinkEndpoints);
    if (m_env.stalls == nullptr)
    {
        throw std::logic_error(logTag + "start without a stall manager");
    }
    // The process-wide objects stand in for what the service left unset; they
    // are looked up on every start, as a restart builds them anew.
    m_active = m_env;
    // m_active has just been overwritten, so its pcm no longer points at the adapter deleted here.
    m_decodedData.reset();
    if (m_active.pcm == nullptr)
    {
        m_decodedData = std::make_unique<decodedDataPcmSource>(theDecodedData.require());
        m_active.pcm = m_decodedData.get();
    }
    if (!m_active.crossfadeEnabled)
    {
        // The lookup happens at each call, and a missing distribution counts as crossfading off.
        m_active.crossfadeEnabled = []
        { return theDecodedData.get() != nullptr && theDecodedData.get()->crossfadeEnabled(); };
    }
    if (!m_active.waitForHeadStart)
    {
        m_active.waitForHeadStart = []
        {
            if (playlistInterface* playlist = thePlaylist.get())
            {
                playlist->waitForReplayGainHeadStart();
            }
        };
    }
    unsigned number = 0;
    try
    {
        for (const auto& record : endpoints)
        {
            startEndpoint(record, ++number);
        }
    }
    catch (...)
    {
        // The endpoints started before the failing one keep running until stop, so they are
        // registered for titles all the same.
        m_titles.reset(m_sinkEndpoints);
        throw;
    }
    m_titles.reset(m_sinkEndpoints);
}

void sourceAndEndpointManager::startEndpoint(const endpointRecord& record, unsigned number)
{
    const std::string name = endpointName(record, number);
    const auto protocol = record.connection.outprotocol;
    std::unique_ptr<abstractEncoder> encoder;
    try
    {
        encoder = createEncoder(record, *m_active.pcm);
    }
    catch (const std::exception& e)
    {
        // The cause is wrapped so that the message names the endpoint at fault.
        throw std::runtime_error(logTag + "Endpoint " + name + ": " + e.what());
    }
    if (!encoder)
    {
        throw std::runtime_error(logTag + "Unknown encoder type " + record.encoding.encoder.toStdString());
    }
    // Taken before the move below empties the local pointer; the sender and the fan-out both read
    // this ring.
    encoderBuffer* ring = encoder->getCircBuff();
    // The endpoint's threads by its name, for an operator's top -H.
    encoder->setThreadName("enc " + name);
    // The encoder is stored before its thread starts, so stop can join it even if a later step
    // throws.
    m_encoders.push_back(std::move(encoder));
    processLog(makeInfoMessage(logTag + "Encoder thread " + std::to_string(number) + " starting"));
    m_encoders.back()->start();

    processLog(makeInfoMessage(logTag + "Broadcast thread " + std::to_string(number) + " starting"));
    const auto& c = record.connection;
    // A Kessabar endpoint needs a single sender thread: the same object sends the audio and serves
    // as the title sink.
    if (protocol == outProtocol::kbar20 || protocol == outProtocol::kbar21)
    {
        kbar2Broadcaster::settings s;
        s.host = c.serverip;
        s.port = c.serverport;
        s.streamId = c.kbarstreamid;
        s.userId = c.kbaruserid;
        s.auth = c.kbarauth;
        s.encoderType = record.encoding.encoder;
        s.bitrate = record.encoding.bitrate;
        s.radioMetadata = c.kbarradiometadata;
        s.newMetadata = c.kbarnewmetadata;
        s.kbar21 = protocol == outProtocol::kbar21;
        m_kbarThreads.push_back(std::make_unique<Tthread<kbar2Broadcaster>>(
            kbar2Broadcaster::links{*m_active.stalls, m_active.waitForHeadStart, name}, s, ring,
            m_active.kbarTiming));
        kbar2Broadcaster* kbar = m_kbarThreads.back().get();
        m_kbarThreads.back()->setThreadName("send " + name);
        m_kbarThreads.back()->start();
        m_sinkEndpoints.push_back({kbar, ring, record.encoding.bitrate});
        m_broadcasters.push_back(kbar);
        m_broadcasterNames.push_back(name);
        return;
    }
    // The title sender comes before the stream, whose links take a pointer to it.
    m_titleSenders.push_back(std::make_unique<Tthread<calyxtoneMetadata>>(c.serverip, c.serverport,
                                                                          c.password, m_active.titleTiming));
    calyxtoneMetadata* titles = m_titleSenders.back().get();
    m_sinkEndpoints.push_back({titles, ring, record.encoding.bitrate});
    m_titleSenders.back()->setThreadName("title " + name);
    m_titleSenders.back()->start();
    m_streams.push_back(std::make_unique<Tthread<calyxtoneStream>>(
        calyxtoneStream::links{*m_active.stalls, titles, m_active.waitForHeadStart, name}, c.serverip,
        c.serverport, c.password, record.encoding.bitrate, record.encoding.encoder, ring,
        m_active.streamTiming));
    m_streams.back()->setThreadName("send " + name);
    m_streams.back()->start();
    m_broadcasters.push_back(m_streams.back().get());
    m_broadcasterNames.push_back(name);
}

void sourceAndEndpointManager::stop()
{
    // Titles are cut off first, because the fan-out would otherwise go on calling sinks that are
    // deleted below.
    m_sinkEndpoints.clear();
    m_titles.reset(m_sinkEndpoints);
    if (!quitRequested())
    {
        // Raised before the first join, so that the threads are told to end before they are waited
        // for.
        setQuitRequested(true);
    }
    for (auto& t : m_kbarThreads)
    {
        t->join();
    }
    for (auto& t : m_titleSenders)
    {
        t->join();
    }
    for (auto& t : m_streams)
    {
        t->join();
    }
    for (auto& e : m_encoders)
    {
        e->join();
    }
    // Nothing is deleted until all the joins are done, since a stream holds raw pointers to its
    // title sender and to its encoder's ring. The borrowed broadcaster pointers go before their
    // owners.
    m_broadcasters.clear();
    m_broadcasterNames.clear();
    m_titleSenders.clear();
    m_encoders.clear();
    m_streams.clear();
    m_kbarThreads.clear();
}

sourceAndEndpointManager& sourceAndEndpoints()
{
    // Built at the first call, once even when threads race for it, and destroyed at process exit.
    static sourceAndEndpointManager manager;
    return manager;
}

void configureSourcesAndEndpoints(const sourceAndEndpointManager::environment& env)
{
    sourceAndEndpoints().configure(env);
}

void startSourcesAndEndpoints()
{
    sourceAndEndpoints().start();
}

void stopSourcesAndEndpoints()
{
    sourceAndEndpoints().stop();
}

unsigned endpointCount()
{
    return sourceAndEndpoints().endpointCount();
}

baseBroadcaster* broadcasterAt(unsigned index)
{
    return sourceAndEndpoints().broadcasterAt(index);
}

uniString::utf8 endpointNameAt(unsigned index)
{
    return sourceAndEndpoints().endpointNameAt(index);
}
