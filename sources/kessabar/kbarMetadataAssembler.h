#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

// The pieces of one framed-protocol XML metadata document being joined: a
// document id and one slot per piece (span 1-32, index 1-based, both checked
// by the caller). A piece of another id, another span, or for a slot already
// filled starts the collection over.
class kbarMetadataAssembler
{
public:
    // Adds the piece; answers the joined document when every slot is filled.
    // The pieces stay until a later piece starts the collection over.
    std::optional<std::string> add(int id, int span, int index, const std::string& text);
    void clear();

private:
    int m_id = 0;
    std::vector<std::unique_ptr<std::string>> m_slots;
};
