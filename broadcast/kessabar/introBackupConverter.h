#pragma once
// Turns the intro and backup files into one encoded copy per Kessabar 2.1
// endpoint and hands each, still open, to that endpoint's broadcaster for
// upload. Works through a queue of jobs on its own thread: convert a file as
// the intro (1) or backup (0), clear that type on the servers (a convert job
// without a path), or stop. A file is decoded with the decoder its
// extension picks, goes through the converter's DSP chain (replay gain),
// then per endpoint through a resampler and a file encoder into a private
// temporary file.
// Threading: push from any thread (the main thread); everything else on the
// converter's thread.

#include "config/records/endpointRecord.h"
#include "runtime/sync/conditionVariable.h"
#include "runtime/sync/mutex.h"
#include "runtime/text/uniString.h"

#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class baseBroadcaster;
class decoderFactory;
class dspChains;
class encoderBase;
class resampler;

// 0 backup, 1 intro; "unknown" for any other value.
std::string specialFileTypeName(int type);

struct specialFileJob
{
    static constexpr int stop = 0;
    static constexpr int convert = 1;

    int action = stop;
    uniString::utf8 path; // empty in a stop job, and in a clear request
    int type = 0;
};

class specialFileConverter
{
public:
    // Where the converter finds the broadcasters, the DSP chain and the
    // decoders; empty members use the process-wide ones.
    struct links
    {
        std::function<unsigned()> endpointCount;
        std::function<baseBroadcaster*(unsigned)> broadcasterAt;
        std::function<dspChains*()> dsp;
        const decoderFactory* decoders = nullptr;
    };

    static constexpr std::size_t resampleBufferBytes = 352800;
    static constexpr std::size_t encodeBufferBytes = 176400;

    explicit specialFileConverter(std::vector<endpointRecord> endpoints);
    specialFileConverter(std::vector<endpointRecord> endpoints, links l);
    ~specialFileConverter();
    specialFileConverter(const specialFileConverter&) = delete;
    specialFileConverter& operator=(const specialFileConverter&) = delete;

    void push(const specialFileJob& job);
    // The thread body: jobs until a stop job.
    void operator()();
    // One job; false ends the thread.
    bool operator()(const specialFileJob& job);

    // Receives the decoder's PCM (the converter being the one under way).
    static void converterPcmSink(int sampleRate, int channels, const std::int16_t* samples, int byteLength);

private:
    specialFileJob pop();
    void convertFile(const uniString::utf8& path, int type);
    void clearFileType(int type);
    void diskFunc(int sampleRate, int channels, const std::int16_t* samples, unsigned byteLength);
    void setUpOutputs(int sampleRate, int channels);
    // Encodes the work buffer's first bytes for an output (none: drains)
    // and appends the result to its temporary file.
    void encodeAndWrite(std::size_t output, unsigned pcmBytes);
    // A null stream when the file cannot be made; why says why, when known.
    std::pair<uniString::utf8, FILE*> openTempFile(std::string& why);
    void removeTempFile();
    void closeInputFile();
    void debug(const std::string& text);
    unsigned endpointCount();
    baseBroadcaster* broadcasterAt(unsigned index);
    dspChains* dsp();

    FILE* m_inputFile = nullptr;
    int m_sampleRate = 0;
    int m_channels = 0;
    std::uint32_t m_decodedBytes = 0;
    const std::vector<endpointRecord> m_endpoints;
    links m_links;
    std::vector<int> m_endpointIndexes;
    std::vector<std::unique_ptr<resampler>> m_resamplers;
    std::vector<std::unique_ptr<encoderBase>> m_encoders;
    std::vector<FILE*> m_tempFiles;
    std::vector<uniString::utf8> m_tempFileNames;
    std::vector<std::int16_t> m_resampleBuffer;
    std::vector<unsigned char> m_encodeBuffer;
    // A failure inside the PCM sink, raised again once the decoder returns
    // (it may run inside a C library's callback).
    std::string m_sinkError;

    Zelk_namespace::mutex m_jobLock;
    conditionVariable m_jobSignal;
    std::deque<specialFileJob> m_jobs;
};
