// decode2wav <in> <out.wav>: decodes a file through the decoder factory and
// writes what the decoder hands on as a 16-bit PCM WAVE file.

#include "metadata/model/metadata.h"
#include "runtime/files/fileUtil.h"
#include "sources/decoders/abstractDecoder.h"

#include <cstdint>
#include <cstdio>
#include <exception>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>

namespace
{

// Receives the decoded blocks; the callback is a plain function, so the one
// writer of this process is reached through a pointer set in main.
class wavWriter
{
public:
    explicit wavWriter(const std::string& path) : m_file(std::fopen(path.c_str(), "wb"))
    {
        if (!m_file)
        {
            throw std::runtime_error("cannot create " + path);
        }
        // Reserves the header's 44 bytes with zero sizes, as the format and length are not known
        // yet; finish() writes over them.
        writeHeader();
    }

    // Appends one block. The first block that is not empty fixes the format for the whole file,
    // and a later block in another format throws.
    void add(int sampleRate, int channels, const int16_t* samples, int byteLength)
    {
        if (byteLength <= 0)
        {
            return;
        }
        // Zero channels means that no format has been taken yet.
        if (m_channels == 0)
        {
            m_sampleRate = sampleRate;
            m_channels = channels;
        }
        else if (sampleRate != m_sampleRate || channels != m_channels)
        {
            throw std::runtime_error("the format changed from " + format(m_sampleRate, m_channels) + " to " +
                                     format(sampleRate, channels) + "; a WAVE file holds one format");
        }
        // byteLength counts bytes over all channels, so half of it is the number of samples; an
        // odd last byte is dropped here and in the count below.
        for (int i = 0; i < byteLength / 2; ++i)
        {
            // Split by hand, low byte first, so the file is the same on any host: -2 becomes
            // 0xFFFE and is written as FE FF.
            const auto value = static_cast<uint16_t>(samples[i]);
            const unsigned char bytes[2] = {static_cast<unsigned char>(value & 0xFF),
                                            static_cast<unsigned char>(value >> 8)};
            put(bytes, 2);
        }
        m_dataBytes += static_cast<uint64_t>(byteLength / 2) * 2;
    }

    // Call once after the last block: it goes back to the start and writes the header again, now
    // with the real format and size. The flush brings out buffered write errors while they can
    // still be reported.
    void finish()
    {
        if (std::fseek(m_file.get(), 0, SEEK_SET) != 0)
        {
            throw std::runtime_error("cannot seek in the output");
        }
        writeHeader();
        if (std::fflush(m_file.get()) != 0)
        {
            throw std::runtime_error("cannot write the output");
        }
    }

    uint64_t dataBytes() const { return m_dataBytes; }

private:
    static std::string format(int rate, int channels)
    {
        return std::to_string(rate) + " Hz/" + std::to_string(channels) + " ch";
    }

    void put(const void* bytes, std::size_t count)
    {
        if (std::fwrite(bytes, 1, count, m_file.get()) != count)
        {
            throw std::runtime_error("cannot write the output");
        }
    }

    void putLe(uint32_t value, int bytes)
    {
        for (int i = 0; i < bytes; ++i)
        {
            const auto byte = static_cast<unsigned char>((value >> (8 * i)) & 0xFF);
            put(&byte, 1);
        }
    }

    // Writes the same 44 bytes in length each time, so the second call covers the first exactly
    // and leaves the samples alone.
    void writeHeader()
    {
        // Past 4 GB the sizes keep the streaming placeholder.
        const uint32_t data =
            m_dataBytes > 0xFFFFFFFFull - 36 ? 0xFFFFFFFFu : static_cast<uint32_t>(m_dataBytes);
        // Without any audio the header still names one channel.
        const auto channels = static_cast<uint32_t>(m_channels == 0 ? 1 : m_channels);
        const auto rate = static_cast<uint32_t>(m_sampleRate);
        put("RIFF", 4);
        // The RIFF size leaves out its own first 8 bytes, hence 36 header bytes plus the data:
        // 1000 data bytes give 1036.
        putLe(data == 0xFFFFFFFFu ? data : data + 36, 4);
        put("WAVEfmt ", 8);
        putLe(16, 4);
        putLe(1, 2);
        putLe(channels, 2);
        putLe(rate, 4);
        // Bytes per second, then bytes per frame below: 44100 Hz stereo gives 176400 and 4.
        putLe(rate * channels * 2, 4);
        putLe(channels * 2, 2);
        putLe(16, 2);
        put("data", 4);
        putLe(data, 4);
    }

    fileUtil::cFile m_file;
    int m_sampleRate = 0;
    int m_channels = 0;
    uint64_t m_dataBytes = 0;
};

// Does not own the writer. run() sets it before decoding starts and clears it afterwards;
// collect() uses it without a null check.
wavWriter* output = nullptr;

void collect(int sampleRate, int channels, const int16_t* samples, int byteLength)
{
    output->add(sampleRate, channels, samples, byteLength);
}

// Returns 0 on success and 1 on failure. The decoder is picked by file extension before the output
// is created, so an unsupported input leaves an existing output file untouched.
int run(const std::string& in, const std::string& out)
{
    std::unique_ptr<abstractDecoder> decoder = decoderFactory().make(fileExtension(in));
    if (!decoder)
    {
        std::cerr << "decode2wav: No decoder for " << in << "\n";
        return 1;
    }
    std::unique_ptr<wavWriter> writer;
    try
    {
        writer = std::make_unique<wavWriter>(out);
    }
    catch (const std::exception& e)
    {
        std::cerr << "decode2wav: " << e.what() << "\n";
        return 1;
    }
    FILE* file = std::fopen(in.c_str(), "rb");
    if (file == nullptr)
    {
        std::cerr << "decode2wav: cannot open " << in << "\n";
        return 1;
    }
    // Tells who closes the input: the decoder if it took the file over, otherwise this function.
    bool owned = false;
    int status = 0;
    try
    {
        output = writer.get();
        metadata tags;
        // Passes collect as the callback, so output must already point at the writer.
        const fileInfo info = decoder->getFileInfo(file, in, tags, &collect);
        owned = decoder->ownsFile();
        // The body is empty because the samples arrive through collect(); the loop ends when
        // diskDecode() returns false.
        while (decoder->diskDecode())
        {
        }
        // An exception during decoding skips this, and the header then keeps its zero sizes.
        writer->finish();
        std::cout << in << ": " << info.lengthSeconds << " s, " << writer->dataBytes() << " PCM bytes\n";
    }
    catch (const std::exception& e)
    {
        // Asked again because getFileInfo() may have thrown before the first answer was stored.
        owned = decoder->ownsFile();
        std::cerr << "decode2wav: " << e.what() << "\n";
        status = 1;
    }
    output = nullptr;
    // The decoder goes before the file is closed, so it never holds a closed handle; ownsFile()
    // must have been asked by then.
    decoder.reset();
    if (!owned)
    {
        std::fclose(file);
    }
    return status;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
    {
        std::cerr << "usage: decode2wav <in> <out.wav>\n";
        return 2;
    }
    return run(argv[1], argv[2]);
}
