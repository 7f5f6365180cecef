/*
 * Parses XML into a tree of nodes, searches and edits that tree, and prints it. treeBuilder
 * follows expat's callbacks with a pointer to the open element: a start tag adds a child and steps
 * down, an end tag tidies the text and steps back up. Each node owns its children and points back
 * to its parent, and path searches depend on those back pointers, so the methods that add or
 * detach a child update the pointer along with the list. The path lookups share startOf, which
 * picks the first node, and walk, which follows the components.
 */
#include "runtime/xml/xmlNode.h"

#include "runtime/xml/expatParser.h"
#include "runtime/text/stringUtil.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <stdexcept>

// Builds the tree from expat's callbacks; the user data of the parser.
class xmlNode::treeBuilder
{
public:
    explicit treeBuilder(XML_Parser parser) : m_parser(parser)
    {
        // Expat keeps this address and hands it to each callback, so the builder must stay in
        // place while parsing.
        XML_SetUserData(parser, this);
        XML_SetElementHandler(parser, &startElement, &endElement);
        XML_SetCharacterDataHandler(parser, &characterData);
        XML_SetStartCdataSectionHandler(parser, &startCdata);
    }

    std::unique_ptr<xmlNode> run(const unsigned char* data, std::size_t length)
    {
        // XML_Parse takes an int length; larger buffers go in pieces.
        constexpr std::size_t piece = INT_MAX;
        XML_Status status = XML_STATUS_OK;
        // The body runs at least once, so empty input still gets a final call and ends in expat's
        // error. The last argument marks the final piece: INT_MAX + 5 bytes go as INT_MAX bytes,
        // not final, then 5 bytes, final.
        do
        {
            const std::size_t now = std::min(length, piece);
            length -= now;
            status =
                XML_Parse(m_parser, reinterpret_cast<const char*>(data), static_cast<int>(now), length == 0);
            data += now;
        } while (status == XML_STATUS_OK && length > 0);
        // Looked at before the status, because stopping the parser also makes XML_Parse report an
        // error, which would hide the real cause.
        if (m_failure)
            std::rethrow_exception(m_failure);
        if (status != XML_STATUS_OK)
            throw std::runtime_error(std::string("XML parser error: ") +
                                     XML_ErrorString(XML_GetErrorCode(m_parser)) + " at line " +
                                     tos(XML_GetCurrentLineNumber(m_parser)));
        return std::move(m_root);
    }

private:
    // Runs a callback so that no exception passes through expat's C code: the first one is stored
    // here and thrown again by run.
    template <typename Handler> static void guarded(void* userData, Handler&& handler) noexcept
    {
        auto* self = static_cast<treeBuilder*>(userData);
        // Expat may still deliver some callbacks after it was told to stop; they must not touch a
        // half-built tree.
        if (self->m_failure)
            return;
        try
        {
            handler(*self);
        }
        catch (...)
        {
            self->m_failure = std::current_exception();
            XML_StopParser(self->m_parser, XML_FALSE);
        }
    }

    static void XMLCALL startElement(void* userData, const XML_Char* name,
                                     const XML_Char** attributes) noexcept
    {
        guarded(userData, [&](treeBuilder& self) { self.onStart(name, attributes); });
    }

    static void XMLCALL endElement(void* userData, const XML_Char*) noexcept
    {
        guarded(userData, [](treeBuilder& self) { self.onEnd(); });
    }

    static void XMLCALL characterData(void* userData, const XML_Char* text, int length) noexcept
    {
        // Expat may deliver one stretch of text in several calls, so it is appended. Text before,
        // between and after child elements ends up joined in the same string.
        guarded(userData, [&](treeBuilder& self) { self.m_current->m_text.append(text, length); });
    }

    static void XMLCALL startCdata(void* userData) noexcept
    {
        // One CDATA section keeps the whitespace of the element's whole text, and children started
        // after it inherit the setting.
        guarded(userData, [](treeBuilder& self) { self.m_current->m_preserve = true; });
    }

    void onStart(const XML_Char* name, const XML_Char** attributes)
    {
        auto node = std::make_unique<xmlNode>(name, std::string());
        xmlNode* created = node.get();
        if (m_current != nullptr)
        {
            // Whitespace handling is inherited from the parent; an xml:space attribute below can
            // override it for this element and its descendants.
            node->m_preserve = m_current->m_preserve;
            m_current->addChild(std::move(node));
        }
        else
            m_root = std::move(node);
        // Attributes defaulted by a DTD come after the specified ones.
        const int specified = XML_GetSpecifiedAttributeCount(m_parser);
        // The count covers names and values together: two specified attributes give 4, and i takes
        // 0 and 2. Defaulted attributes lie beyond it and are not stored.
        for (int i = 0; i + 1 < specified; i += 2)
        {
            created->m_attributes.emplace_back(attributes[i], attributes[i + 1]);
            if (std::strcmp(attributes[i], "xml:space") == 0)
                created->m_preserve = std::strcmp(attributes[i + 1], "preserve") == 0;
        }
        m_current = created;
    }

    void onEnd()
    {
        // Stripping waits for the end tag, since more text may arrive until then.
        if (!m_current->m_preserve)
            m_current->m_text = stripWhitespace(m_current->m_text);
        // The root has no parent, so m_current stays on it after its end tag.
        if (m_current->m_parent != nullptr)
            m_current = m_current->m_parent;
    }

    XML_Parser m_parser;
    std::unique_ptr<xmlNode> m_root;
    // Does not own its node; it points into the tree held by m_root.
    xmlNode* m_current = nullptr;
    std::exception_ptr m_failure;
};

xmlNode::xmlNode(std::string name, std::string text) : m_name(std::move(name)), m_text(std::move(text)) {}

xmlNode::~xmlNode()
{
    // Tear the subtree down without recursion, so that a deeply nested
    // document cannot exhaust the stack.
    std::vector<std::unique_ptr<xmlNode>> pending;
    for (auto& child : m_children)
        pending.push_back(std::move(child));
    while (!pending.empty())
    {
        std::unique_ptr<xmlNode> node = std::move(pending.back());
        pending.pop_back();
        for (auto& child : node->m_children)
            pending.push_back(std::move(child));
        // The moved-from entries are null pointers. If they stayed, the node's own destructor
        // would queue them and then dereference null.
        node->m_children.clear();
    }
}

std::unique_ptr<xmlNode> xmlNode::parse(const unsigned char* data, std::size_t length)
{
    expatParser parser;
    // The temporary builder lives until run has returned, so expat's pointer to it holds for the
    // whole parse.
    return treeBuilder(parser.get()).run(data, length);
}

std::unique_ptr<xmlNode> xmlNode::parse(const std::string& document)
{
    return parse(reinterpret_cast<const unsigned char*>(document.data()), document.size());
}

std::unique_ptr<xmlNode> xmlNode::parse(const uniString::utf8& document)
{
    return parse(document.data(), document.size());
}

std::unique_ptr<xmlNode> xmlNode::parse(const char* document)
{
    return parse(std::string(document));
}

const xmlNode* xmlNode::root() const
{
    const xmlNode* node = this;
    while (node->m_parent != nullptr)
        node = node->m_parent;
    return node;
}

// Picks the node where a search begins and leaves in components the steps still to take. The path
// must not be empty. An absolute path has to name the root first: with root "a", "/a/b" starts at
// the root with "b" left, and "/x/b" gives null.
const xmlNode* xmlNode::startOf(const std::string& path, std::vector<std::string>& components) const
{
    components = tokenize<std::string>(path, '/');
    if (path.front() != '/')
        return this;
    const xmlNode* top = root();
    if (components.empty())
        return top;
    if (components.front() != top->m_name)
        return nullptr;
    components.erase(components.begin());
    return top;
}

// Follows the components from node; a null start or a failed step gives null. Each name picks the
// first matching child with no going back: if the first "a" has no "b", "a/b" fails even when a
// second "a" has one.
const xmlNode* xmlNode::walk(const xmlNode* node, const std::vector<std::string>& components)
{
    for (const auto& raw : components)
    {
        if (node == nullptr)
            break;
        const std::string component = stripWhitespace(raw);
        // Empty components are passed over, so "a//b" means the same as "a/b".
        if (component.empty() || component == ".")
            continue;
        if (component == "..")
        {
            // Above the root this becomes null, and the next round ends the search.
            node = node->m_parent;
            continue;
        }
        const auto found =
            std::find_if(node->m_children.begin(), node->m_children.end(),
                         [&component](const auto& child) { return child->m_name == component; });
        node = found == node->m_children.end() ? nullptr : found->get();
    }
    return node;
}

const xmlNode* xmlNode::findPath(const std::string& path) const
{
    if (path.empty())
        return nullptr;
    std::vector<std::string> components;
    // walk takes components by reference, so it sees them as startOf left them, whichever argument
    // is evaluated first.
    return walk(startOf(path, components), components);
}

xmlNode* xmlNode::findPath(const std::string& path)
{
    // The cast takes back only the const that as_const added for the call.
    return const_cast<xmlNode*>(std::as_const(*this).findPath(path));
}

// Walks to the parent of the last component, then gathers the children with that name in order.
// "a/b" thus gives each "b" under the first "a" only.
std::vector<const xmlNode*> xmlNode::collect(const std::string& path) const
{
    std::vector<const xmlNode*> found;
    if (path.empty())
        return found;
    std::vector<std::string> components;
    const xmlNode* start = startOf(path, components);
    // Nothing is left when the path names just the root, so "/a" on root "a" gives an empty list,
    // although findPath returns the root for it.
    if (components.empty())
        return found;
    const std::string wanted = components.back();
    components.pop_back();
    const xmlNode* node = walk(start, components);
    if (node == nullptr || wanted.empty())
        return found;
    for (const auto& child : node->m_children)
        if (child->m_name == wanted)
            found.push_back(child.get());
    return found;
}

std::vector<const xmlNode*> xmlNode::findAll(const std::string& path) const
{
    return collect(path);
}

std::vector<xmlNode*> xmlNode::findAll(const std::string& path)
{
    std::vector<xmlNode*> found;
    for (const xmlNode* node : collect(path))
        found.push_back(const_cast<xmlNode*>(node));
    return found;
}

xmlNode::attributeList::const_iterator xmlNode::findAttribute(const std::string& name) const
{
    return std::find_if(m_attributes.begin(), m_attributes.end(),
                        [&name](const attributePair& attribute) { return attribute.first == name; });
}

xmlNode::attributeList::iterator xmlNode::findAttribute(const std::string& name)
{
    return std::find_if(m_attributes.begin(), m_attributes.end(),
                        [&name](const attributePair& attribute) { return attribute.first == name; });
}

// Throws when the name is missing. The overloads that fill a target call this before they assign,
// so a failure leaves their target unchanged.
std::string xmlNode::attribute(const std::string& name) const
{
    const auto found = findAttribute(name);
    if (found == m_attributes.end())
        throw std::runtime_error("attribute " + name + " in node " + m_name + " not found.");
    return found->second;
}

void xmlNode::attribute(const std::string& name, std::string& target) const
{
    target = attribute(name);
}

void xmlNode::attributeInt(const std::string& name, int& target) const
{
    const std::string value = attribute(name);
    // atoi's reading, with out-of-range values held at the limits.
    const long number = std::strtol(value.c_str(), nullptr, 10);
    target = static_cast<int>(std::clamp<long>(number, INT_MIN, INT_MAX));
}

void xmlNode::attributeDouble(const std::string& name, double& target) const
{
    target = std::strtod(attribute(name).c_str(), nullptr);
}

// The fallback stands in only for a missing attribute; one that is present but empty gives the
// empty string.
std::string xmlNode::attributeOr(const std::string& name, const std::string& fallback) const
{
    const auto found = findAttribute(name);
    return found == m_attributes.end() ? fallback : found->second;
}

// Names are not checked for duplicates; lookups return the first match, so an earlier attribute
// hides a later one.
void xmlNode::addAttribute(attributePair attribute)
{
    m_attributes.push_back(std::move(attribute));
}

// Takes ownership of child, which must not be null. The returned pointer is to the node itself,
// not to its place in the list, so adding further children leaves it valid.
xmlNode* xmlNode::addChild(std::unique_ptr<xmlNode> child)
{
    child->m_parent = this;
    m_children.push_back(std::move(child));
    return m_children.back().get();
}

// The new child goes in front of position, which must belong to this node's list; the result
// points to the new child.
xmlNode::childIterator xmlNode::insertChild(childIterator position, std::unique_ptr<xmlNode> child)
{
    child->m_parent = this;
    return m_children.insert(position, std::move(child));
}

// Hands the child at position, which must not be the end, over to detached, destroying whatever
// detached held before. Returns the position after the removed child.
xmlNode::childIterator xmlNode::detachChild(childIterator position, std::unique_ptr<xmlNode>& detached)
{
    detached = std::move(*position);
    // Without this, root and ".." would still climb from the detached node into its former tree.
    detached->m_parent = nullptr;
    return m_children.erase(position);
}

// Looks among the direct children only and compares addresses. After true, the node and its
// subtree are gone and child must not be used.
bool xmlNode::deleteChild(const xmlNode* child)
{
    const auto found =
        std::find_if(m_children.begin(), m_children.end(),
                     [child](const std::unique_ptr<xmlNode>& owned) { return owned.get() == child; });
    if (found == m_children.end())
        return false;
    m_children.erase(found);
    return true;
}

xmlNode::childIterator xmlNode::deleteChild(childIterator position)
{
    // The result is the following child, so a loop that deletes must go on from it and not from
    // the old position.
    return m_children.erase(position);
}

// Starts a new line for each element, with one tab per level. Text comes before the children
// wherever it stood in the document, and the closing tag gets its own line only if there are
// children. A root "a" holding "b" with text "x" prints an empty line, "<a>", a tab and
// "<b>x</b>", then "</a>".
void xmlNode::print(std::ostream& out, const xmlNode& node, int depth)
{
    const std::string indent(static_cast<std::size_t>(depth), '\t');
    out << std::endl << indent << '<' << node.m_name;
    for (const auto& [name, value] : node.m_attributes)
        out << ' ' << name << "=\"" << value << '"';
    out << '>' << node.m_text;
    if (!node.m_children.empty())
    {
        for (const auto& child : node.m_children)
            print(out, *child, depth + 1);
        out << std::endl << indent;
    }
    out << "</" << node.m_name << '>';
}

std::ostream& operator<<(std::ostream& out, const xmlNode& node)
{
    xmlNode::print(out, node, 0);
    return out << std::endl;
}
