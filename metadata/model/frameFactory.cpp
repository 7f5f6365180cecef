/*
 * Keeps one prototype value per frame id and makes new values from them. createMetaValue looks the
 * id up and has the prototype create a value from the decoded fields. The shared map is filled
 * during static initialisation and emptied at exit.
 */
#include "metadata/model/frameFactory.h"

#include <cstdlib>

// Has to stand above processFactoryBuilt: objects of one unit are initialised in the order of
// their definitions, and the builder needs a constructed map.
frameFactory frameFactoryMap;

namespace
{

template <typename T> void addPrototype(frameFactory& factory, const char* frameId)
{
    factory[frameId] = std::make_unique<metadata::metaValue<T>>();
}

void destroyProcessFactory()
{
    destroyFrameFactoryMap(frameFactoryMap);
}

// Built here, in the unit that every value creation passes through, so the
// map is complete before main and before any tag is read.
[[maybe_unused]] const bool processFactoryBuilt = []
{
    buildFrameFactoryMap(frameFactoryMap);
    // Registered after the map's construction, so it runs before the map's destructor.
    std::atexit(destroyProcessFactory);
    return true;
}();

} // namespace

std::unique_ptr<metadata::metaValue_base> createMetaValue(const frameFactory& factory,
                                                          const std::string& frameId,
                                                          const std::vector<uniString::utf8>& fields)
{
    const auto prototype = factory.find(frameId);
    if (prototype != factory.end() && prototype->second)
        return prototype->second->create(fields);
    // Ids without a prototype, such as TIT2 or TYER, or with a null one, keep their fields as a
    // plain list.
    return std::make_unique<metadata::metaValue<ID3V2::fieldList>>(fields);
}

void buildFrameFactoryMap(frameFactory& factory)
{
    // The tag writer's genreFrameText casts to this type; with another one it would fall back to
    // the plain text.
    addPrototype<ID3V2::genreList>(factory, "TCON");
    addPrototype<ID3V2::comment_t>(factory, "COMM");
    addPrototype<ID3V2::userUrl_t>(factory, "WXXX");
    addPrototype<ID3V2::userText_t>(factory, "TXXX");
    addPrototype<ID3V2::popularimeter_t>(factory, "POPM");
    addPrototype<ID3V2::unsyncLyrics_t>(factory, "USLT");
    addPrototype<ID3V2::picture_t>(factory, "APIC");
    addPrototype<ID3V2::mcdi_t>(factory, "MCDI");
    addPrototype<ID3V2::ufid_t>(factory, "UFID");
    addPrototype<ID3V2::part_t>(factory, "TRCK");
    addPrototype<ID3V2::part_t>(factory, "TPOS");
    addPrototype<ID3V2::geob_t>(factory, "GEOB");
    addPrototype<ID3V2::priv_t>(factory, "PRIV");
    addPrototype<ID3V2::timestamp_t>(factory, "TDRC");
    addPrototype<ID3V2::timestamp_t>(factory, "TDOR");
}

void destroyFrameFactoryMap(frameFactory& factory)
{
    factory.clear();
}
