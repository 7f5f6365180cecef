#pragma once
// Chooses the value type of a frame by its id: a prototype per id that has
// a record type; every other id gets the plain list of texts.
// Threading: the process-wide map is built before main and only read until
// exit, so any thread may create values through it.

#include "metadata/model/metaValue.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

using frameFactory = std::map<std::string, std::unique_ptr<metadata::metaValue_base>>;

extern frameFactory frameFactoryMap;

// Exact, case-sensitive lookup of the whole id. Throws what the value's
// parser throws.
std::unique_ptr<metadata::metaValue_base> createMetaValue(const frameFactory& factory,
                                                          const std::string& frameId,
                                                          const std::vector<uniString::utf8>& fields);

void buildFrameFactoryMap(frameFactory& factory);
void destroyFrameFactoryMap(frameFactory& factory);
