/*
 * Pins down how a type name or file extension becomes a decoder object, and what that object
 * refuses to do. The text after the last dot of a path goes to the factory, which answers with a
 * concrete decoder or with null. The tables then check that an operation for an unsupported kind
 * of source throws a fixed message, and which decoders take over the FILE they are given. Every
 * row makes its own decoder, so no state passes from one row to the next.
 */
#include "sources/decoders/abstractDecoder.h"
#include "sources/decoders/decaac.h"
#include "sources/decoders/decflac.h"
#include "sources/decoders/decmp3.h"
#include "sources/decoders/decogg.h"
#include "sources/decoders/decwav.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <typeindex>

namespace
{

// typeid on the dereferenced pointer gives the concrete class behind the base pointer. A null
// pointer maps to typeid(void), which no object can have, so "no decoder" compares like any other
// expected type.
std::type_index typeOf(const std::unique_ptr<abstractDecoder>& decoder)
{
    return decoder ? std::type_index(typeid(*decoder)) : std::type_index(typeid(void));
}

// A type name and the class the factory must make for it; typeid(void) means the factory must
// return null.
struct factoryCase
{
    const char* name;
    std::type_index expected;
};

TEST(decoderFactory, matchesTypeNamesInAnyCase)
{
    // Case is ignored, but nothing else is: "mp3 " with a trailing space, "wave" and the empty
    // name all give no decoder. "mpeg" is a second name for the mp3 decoder.
    const factoryCase cases[] = {
        {"mp3", typeid(decmp3)},   {"MP3", typeid(decmp3)},   {"mpeg", typeid(decmp3)},
        {"Mpeg", typeid(decmp3)},  {"wav", typeid(decwav)},   {"WAV", typeid(decwav)},
        {"flac", typeid(decflac)}, {"FLAC", typeid(decflac)}, {"ogg", typeid(decogg)},
        {"OGG", typeid(decogg)},   {"mp2", typeid(void)},     {"m4a", typeid(void)},
        {"aac+", typeid(void)},    {"", typeid(void)},        {"mp3 ", typeid(void)},
        {"wave", typeid(void)},
    };
    const decoderFactory factory;
    for (const auto& c : cases)
    {
        EXPECT_EQ(typeOf(factory.make(c.name)), c.expected) << "type name '" << c.name << "'";
    }
}

TEST(decoderFactory, fileExtensionIsTheTextAfterTheLastDot)
{
    // Only the dot counts, not the slash: "/dir.d/file" gives "d/file". No dot, or a dot at the
    // very end, gives an empty extension. Case is kept, as in "FLAC", because the factory does the
    // case folding.
    const std::pair<const char*, const char*> cases[] = {
        {"/music/a.mp3", "mp3"},   {"/music/a.b.FLAC", "FLAC"}, {"noext", ""},
        {"/dir.d/file", "d/file"}, {"trailing.", ""},           {".ogg", "ogg"},
    };
    for (const auto& [path, extension] : cases)
    {
        EXPECT_EQ(fileExtension(path), uniString::utf8(extension)) << path;
    }
}

// One operation that a decoder must refuse. The operation's name is there for failure messages,
// since the function in call cannot print itself.
struct refusalCase
{
    const char* type;
    const char* operation;
    std::function<void(abstractDecoder&)> call;
    const char* text;
};

TEST(decoderFactory, unsupportedSourcesAreRefusedByBothOperationsOfTheirGroup)
{
    // The rows come in decode and finalize pairs, except that disk sources have a decode step
    // alone. What a type does support is simply absent here, such as the DJ operations of mp3 and
    // aac or the capture operations of wav.
    const refusalCase cases[] = {
        {"mp3", "captureDecode", [](abstractDecoder& d) { d.captureDecode(); },
         "mp3 decoder cannot be used for a capture source"},
        {"mp3", "captureFinalize", [](abstractDecoder& d) { d.captureFinalize(); },
         "mp3 decoder cannot be used for a capture source"},
        {"aac", "diskDecode", [](abstractDecoder& d) { d.diskDecode(); },
         "AAC decoder cannot be used for a disk source"},
        {"aac", "captureDecode", [](abstractDecoder& d) { d.captureDecode(); },
         "AAC decoder cannot be used for a capture source"},
        {"aac", "captureFinalize", [](abstractDecoder& d) { d.captureFinalize(); },
         "AAC decoder cannot be used for a capture source"},
        {"flac", "djDecode", [](abstractDecoder& d) { d.djDecode(); },
         "FLAC decoder cannot be used for a DJ source"},
        {"flac", "djFinalize", [](abstractDecoder& d) { d.djFinalize(); },
         "FLAC decoder cannot be used for a DJ source"},
        {"flac", "relayDecode", [](abstractDecoder& d) { d.relayDecode(); },
         "FLAC decoder cannot be used for a Calyxtone source"},
        {"flac", "relayFinalize", [](abstractDecoder& d) { d.relayFinalize(); },
         "FLAC decoder cannot be used for a Calyxtone source"},
        {"flac", "captureDecode", [](abstractDecoder& d) { d.captureDecode(); },
         "FLAC decoder cannot be used for a capture source"},
        {"flac", "captureFinalize", [](abstractDecoder& d) { d.captureFinalize(); },
         "FLAC decoder cannot be used for a capture source"},
        {"ogg", "djDecode", [](abstractDecoder& d) { d.djDecode(); },
         "OGG decoder cannot be used for a DJ source"},
        {"ogg", "djFinalize", [](abstractDecoder& d) { d.djFinalize(); },
         "OGG decoder cannot be used for a DJ source"},
        {"ogg", "relayDecode", [](abstractDecoder& d) { d.relayDecode(); },
         "OGG decoder cannot be used for a Calyxtone source"},
        {"ogg", "relayFinalize", [](abstractDecoder& d) { d.relayFinalize(); },
         "OGG decoder cannot be used for a Calyxtone source"},
        {"ogg", "captureDecode", [](abstractDecoder& d) { d.captureDecode(); },
         "OGG decoder cannot be used for a capture source"},
        {"ogg", "captureFinalize", [](abstractDecoder& d) { d.captureFinalize(); },
         "OGG decoder cannot be used for a capture source"},
        {"wav", "djDecode", [](abstractDecoder& d) { d.djDecode(); },
         "WAV decoder cannot be used for a DJ source"},
        {"wav", "djFinalize", [](abstractDecoder& d) { d.djFinalize(); },
         "WAV decoder cannot be used for a DJ source"},
        {"wav", "relayDecode", [](abstractDecoder& d) { d.relayDecode(); },
         "WAV decoder cannot be used for a Calyxtone source"},
        {"wav", "relayFinalize", [](abstractDecoder& d) { d.relayFinalize(); },
         "WAV decoder cannot be used for a Calyxtone source"},
    };
    const decoderFactory factory;
    for (const auto& c : cases)
    {
        // Nothing is opened or fed before the call, so the refusal has to come without any source
        // being set up.
        auto decoder = factory.make(c.type);
        ASSERT_NE(decoder, nullptr) << c.type;
        try
        {
            c.call(*decoder);
            // Reached only when the call returned. The failure is not fatal, so the remaining rows
            // still run.
            ADD_FAILURE() << c.type << " " << c.operation << " did not throw";
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_STREQ(e.what(), c.text) << c.type << " " << c.operation;
        }
    }
}

// The answer tells the caller who closes the FILE: on false the caller must, on true the decoder
// does, and a second fclose would hit a closed stream.
TEST(decoderFactory, onlyTheFlacDecoderOwnsItsFile)
{
    const std::pair<const char*, bool> cases[] = {
        {"mp3", false}, {"wav", false}, {"flac", true}, {"ogg", false}};
    const decoderFactory factory;
    for (const auto& [type, owns] : cases)
    {
        auto decoder = factory.make(type);
        ASSERT_NE(decoder, nullptr);
        EXPECT_EQ(decoder->ownsFile(), owns) << type;
    }
}

} // namespace
