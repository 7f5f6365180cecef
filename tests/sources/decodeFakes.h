#pragma once

#include "metadata/model/frameIds.h"
#include "metadata/model/metaValue.h"
#include "metadata/model/metadata.h"
#include "runtime/sync/quitFlag.h"
#include "runtime/text/stringUtil.h"
#include "sources/decoders/abstractDecoder.h"
#include "sources/interfaces/playlistInterface.h"
#include "sources/interfaces/sourceManagerInterface.h"
#include "sources/interfaces/stallManagerInterface.h"

#include <atomic>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace sourcesTest
{

// What the fake decoders did, for the test to look at. A file for a fake
// decoder is a text of settings: "blocks=3 length=30 gain=-7.5 value=1000
// fail=info|decode:2 owns=1".
struct fakeDecoderLog
{
    // Goes up in the constructor and down in the destructor, so it returns to its earlier value
    // once the decoders made since then are destroyed.
    static std::atomic<int>& live()
    {
        static std::atomic<int> n{0};
        return n;
    }
    static std::atomic<int>& blocks()
    {
        static std::atomic<int> n{0};
        return n;
    }
    // Runs after each delivered block with the path and the block's number.
    static std::function<void(const std::string&, int)>& onBlock()
    {
        // Unlike the counters, the hook has no protection between threads: set it before decoding
        // starts and clear it after decoding has ended.
        static std::function<void(const std::string&, int)> hook;
        return hook;
    }
};

// getFileInfo must come before diskDecode, since it stores the callback that diskDecode calls
// unchecked.
class fakeDecoder : public abstractDecoder
{
public:
    fakeDecoder() { ++fakeDecoderLog::live(); }
    ~fakeDecoder() override
    {
        --fakeDecoderLog::live();
        // With owns=1 the decoder closes the file here. Otherwise the caller has to close it, and
        // closing in both places would be a double fclose.
        if (m_owns && m_file != nullptr)
        {
            std::fclose(m_file);
        }
    }

    fileInfo getFileInfo(FILE* file, const uniString::utf8& path, metadata& tags,
                         pcmCallback_t callback) override
    {
        m_callback = callback;
        // Stored before the settings are parsed, because the error for fail=info names the path.
        m_path = path.toStdString();
        int64_t size = 0;
        double length = 0.0;
        calculateFileLength(path, file, tags, size, length);
        return {size, length};
    }

    void calculateFileLength(const uniString::utf8&, FILE* file, metadata& tags, int64_t& streamSize,
                             double& lengthSeconds) override
    {
        m_file = file;
        // At most 255 bytes are read, so settings beyond that have no effect.
        char text[256] = {};
        const std::size_t n = std::fread(text, 1, sizeof text - 1, file);
        std::istringstream settings(std::string(text, n));
        std::string item;
        while (settings >> item)
        {
            const auto eq = item.find('=');
            // Without an '=', eq is npos and substr gives the whole item as the key, with an empty
            // value.
            const std::string key = item.substr(0, eq);
            const std::string value = eq == std::string::npos ? "" : item.substr(eq + 1);
            // Settings apply from left to right and unknown keys are ignored. Order matters for
            // fail=info, which throws at once: after "owns=1 fail=info" the decoder owns the file,
            // after "fail=info owns=1" it does not. For fail=decode:2 the number after the colon
            // is kept.
            if (key == "blocks")
                m_blocks = std::stoi(value);
            else if (key == "length")
                m_length = std::stod(value);
            else if (key == "value")
                m_value = std::stoi(value);
            else if (key == "owns")
                m_owns = value == "1";
            else if (key == "gain")
                tags.set(ID3V2::TXXX(), std::make_unique<metadata::metaValue<ID3V2::userText_t>>(
                                            ID3V2::fieldList{"replaygain_track_gain", value + " dB"}));
            else if (key == "fail" && value == "info")
                throw std::runtime_error("bad header in " + m_path);
            else if (key == "fail")
                m_failAt = std::stoi(value.substr(value.find(':') + 1));
        }
        // The stream size reported is the number of blocks, not a number of bytes.
        streamSize = m_blocks;
        lengthSeconds = m_length;
    }

    bool diskDecode() override
    {
        // Checked before delivery: with fail=decode:2, blocks 0 and 1 go out and the third call
        // throws. The default of -1 never matches, as m_next counts up from 0.
        if (m_next == m_failAt)
        {
            throw std::runtime_error("decode failed at block " + std::to_string(m_next));
        }
        // 1152 stereo frames, which is 2304 samples or 4608 bytes.
        std::vector<int16_t> block(2 * 1152, static_cast<int16_t>(m_value));
        // The first sample carries the block's number, so a test can tell from the PCM alone which
        // block it has and whether the order held.
        block[0] = static_cast<int16_t>(m_next);
        m_callback(44100, 2, block.data(), int(block.size() * 2));
        ++fakeDecoderLog::blocks();
        const int number = m_next++;
        if (fakeDecoderLog::onBlock())
        {
            fakeDecoderLog::onBlock()(m_path, number);
        }
        // With blocks=3 the calls return true, true, false, and the call that returns false has
        // delivered a block too. So even blocks=0 delivers one.
        return m_next < m_blocks;
    }

    bool ownsFile() override { return m_owns; }

    // The DJ, relay and capture entry points throw, so a test that takes a wrong path fails loudly
    // instead of getting silence.
    void djDecode() override { throw std::runtime_error("fake decoder cannot be used for a DJ source"); }
    bool djFinalize() override { throw std::runtime_error("fake decoder cannot be used for a DJ source"); }
    void relayDecode() override
    {
        throw std::runtime_error("fake decoder cannot be used for a relay source");
    }
    bool relayFinalize() override
    {
        throw std::runtime_error("fake decoder cannot be used for a relay source");
    }
    void captureDecode() override
    {
        throw std::runtime_error("fake decoder cannot be used for a capture source");
    }
    bool captureFinalize() override
    {
        throw std::runtime_error("fake decoder cannot be used for a capture source");
    }

private:
    pcmCallback_t m_callback = nullptr;
    std::string m_path;
    FILE* m_file = nullptr;
    // These defaults stand for a file that names no settings: one block, a length of 30 seconds,
    // not owned.
    int m_blocks = 1;
    double m_length = 30.0;
    int m_value = 1000;
    int m_failAt = -1;
    int m_next = 0;
    bool m_owns = false;
};

// Builds fake decoders for the extension "fake" in any letter case.
class fakeFactory : public decoderFactory
{
public:
    std::unique_ptr<abstractDecoder> make(const uniString::utf8& type) const override
    {
        if (toLower(type.toStdString()) == "fake")
        {
            return std::make_unique<fakeDecoder>();
        }
        // Null tells the caller that the type has no decoder.
        return nullptr;
    }
};

// A playlist of paths; an empty path stands for an empty playlist at that
// moment, and past the end the playlist stays empty.
class fakePlaylist : public playlistInterface
{
public:
    class choice : public entryChoice
    {
    public:
        explicit choice(std::string path) : m_path(std::move(path)) {}
        uniString::utf8 path() const override { return uniString::utf8(m_path); }

    private:
        std::string m_path;
    };

    void add(const std::string& path)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_paths.push_back(path);
    }
    std::unique_ptr<entryChoice> nextEntry() override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        ++requests;
        if (m_paths.empty())
        {
            // Reached only when the list has run out. An empty path that was added is handed out
            // below like any other and does not ask to quit.
            if (quitWhenDry)
            {
                // A test that expects no empty playlist ends instead of waiting.
                setQuitRequested(true);
            }
            // The choice is never null; an empty path is the sign that there is nothing to play.
            return std::make_unique<choice>("");
        }
        std::string path = m_paths.front();
        m_paths.pop_front();
        return std::make_unique<choice>(path);
    }
    uniString::utf8 lookAheadXml(const entryChoice& c) override
    {
        return "<extension><soon>after " + c.path() + "</soon></extension>";
    }
    // Counts the call and returns at once, so tests do not pay for the wait.
    void waitForReplayGainHeadStart() override { ++headStartWaits; }

    std::atomic<int> requests{0};
    std::atomic<int> headStartWaits{0};
    // A plain bool, so set it before another thread starts asking for entries.
    bool quitWhenDry = false;

private:
    std::mutex m_lock;
    std::deque<std::string> m_paths;
};

// The source-and-endpoint manager's side: the current source is whatever the
// test sets, and every metadata call is recorded.
class fakeSourceManager : public sourceManagerInterface
{
public:
    // One setSourceMetadata call, flattened into plain values. Of the tags only the presence of
    // replay gain is kept.
    struct sent
    {
        std::string text;
        std::string extension;
        int kind;
        bool crossfade;
        bool hasGain;
        std::string raw;
    };
    struct refresh
    {
        int kind;
        bool crossfade;
        bool force;
    };

    sourceDescriptor currentSource() override { return {kind.load(), {}}; }
    void setSourceMetadata(const metadataRecord& record, const sourceDescriptor& source,
                           bool crossfade) override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_sent.push_back({record.text.toStdString(), record.extension.toStdString(), source.kind, crossfade,
                          record.tags.hasReplayGain(), record.rawMetadata.toStdString()});
    }
    void refreshSourceMetadata(const sourceDescriptor& source, bool crossfade, bool force) override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_refreshed.push_back({source.kind, crossfade, force});
    }
    void removeSourceMetadata(const sourceDescriptor& source) override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_removed.push_back(source);
    }
    std::vector<sourceDescriptor> removals()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_removed;
    }

    std::vector<sent> sentRecords()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_sent;
    }
    std::vector<refresh> refreshes()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_refreshed;
    }

    // Atomic, so a test can switch the current source while another thread asks for it.
    std::atomic<int> kind{sourceDescriptor::file};

private:
    std::mutex m_lock;
    std::vector<sent> m_sent;
    std::vector<refresh> m_refreshed;
    std::vector<sourceDescriptor> m_removed;
};

// Keeps every value in order, not just the last, so a test can check each change and its repeats.
class fakeStallManager : public stallManagerInterface
{
public:
    void setTimedContent(bool timed) override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_values.push_back(timed);
    }
    std::vector<bool> values()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_values;
    }

private:
    std::mutex m_lock;
    std::vector<bool> m_values;
};

} // namespace sourcesTest
