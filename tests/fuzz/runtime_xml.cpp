// Parses arbitrary bytes as an XML document and walks the resulting tree.
#include "runtime/xml/xmlNode.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>

// Parses the input, looks up fixed paths with empty, dot and parent steps, then searches for each
// child of the root by an absolute path built from its name. A runtime_error ends the run quietly.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    try
    {
        auto root = xmlNode::parse(data, size);
        for (const char* path : {"/", "..", "a/b", "/a/..", "./x/../y"})
        {
            if (const xmlNode* found = root->findPath(path))
                found->attributeOr("id", "");
            root->findAll(path);
        }
        for (auto child = root->childrenBegin(); child != root->childrenEnd(); ++child)
            (*child)->findAll("/" + root->name() + "/" + (*child)->name());
    }
    catch (const std::runtime_error&)
    {
    }
    return 0;
}
