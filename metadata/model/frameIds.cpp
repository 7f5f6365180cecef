/*
 * Hands out the frame ids as shared strings, one per function, so that callers such as
 * metadata::titleMissing and metadata::replayGain look up the same keys. Each string is built on
 * its function's first call, which makes the ids usable even from initialisers that run before
 * main, whatever order the source files are initialised in. The reference names the same object on
 * each call, so callers may keep it without copying.
 */
#include "metadata/model/frameIds.h"

namespace ID3V2
{

const std::string& TIT2()
{
    static const std::string id("TIT2");
    return id;
}

const std::string& TPE1()
{
    static const std::string id("TPE1");
    return id;
}

const std::string& TALB()
{
    static const std::string id("TALB");
    return id;
}

const std::string& TYER()
{
    static const std::string id("TYER");
    return id;
}

const std::string& TCON()
{
    static const std::string id("TCON");
    return id;
}

const std::string& COMM()
{
    static const std::string id("COMM");
    return id;
}

const std::string& TSRC()
{
    static const std::string id("TSRC");
    return id;
}

const std::string& TOWN()
{
    static const std::string id("TOWN");
    return id;
}

const std::string& TCOP()
{
    static const std::string id("TCOP");
    return id;
}

const std::string& TPE4()
{
    static const std::string id("TPE4");
    return id;
}

// Several entries may stand under this key, so metadata::replayGain goes through them in order and
// tells them apart by their description.
const std::string& TXXX()
{
    static const std::string id("TXXX");
    return id;
}

const std::string& APIC()
{
    static const std::string id("APIC");
    return id;
}

const std::string& POPM()
{
    static const std::string id("POPM");
    return id;
}

const std::string& TSSE()
{
    static const std::string id("TSSE");
    return id;
}

const std::string& USLT()
{
    static const std::string id("USLT");
    return id;
}

const std::string& TBPM()
{
    static const std::string id("TBPM");
    return id;
}

const std::string& TPE3()
{
    static const std::string id("TPE3");
    return id;
}

const std::string& TPE2()
{
    static const std::string id("TPE2");
    return id;
}

const std::string& TPOS()
{
    static const std::string id("TPOS");
    return id;
}

const std::string& TRCK()
{
    static const std::string id("TRCK");
    return id;
}

const std::string& TPUB()
{
    static const std::string id("TPUB");
    return id;
}

const std::string& TCOM()
{
    static const std::string id("TCOM");
    return id;
}

} // namespace ID3V2
