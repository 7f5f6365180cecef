/*
 * Checks how form bodies are decoded into API parameters. One table holds bodies that must decode
 * completely, the other bodies that must stop at their first bad piece. For both, asPairs turns
 * the result into plain strings, so a whole parameter set is compared at once. A last test covers
 * looking up a parameter that is absent.
 */
#include "admin/api/apiForm.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace
{

using pairs = std::vector<std::pair<std::string, std::string>>;

// Follows the container's own order, which is sorted by name: "b=2&a=1" is expected back with "a"
// first.
pairs asPairs(const apiParameters& parameters)
{
    pairs result;
    for (const auto& [name, value] : parameters)
    {
        result.emplace_back(name.toStdString(), value.toStdString());
    }
    return result;
}

TEST(ApiForm, GoodFormsDecodeIntoTheirParameters)
{
    struct row
    {
        std::string body;
        pairs expected;
    };
    // Empty pieces between ampersands are skipped, a lone "name" gets an empty value, and "=value"
    // counts as a name.
    const std::vector<row> rows = {
        {"", {}},
        {"&&&", {}},
        {"op=getstatus&seq=1", {{"op", "getstatus"}, {"seq", "1"}}},
        {"name", {{"name", ""}}},
        {"name=", {{"name", ""}}},
        {"=value", {{"value", ""}}},
        {"a==b", {{"a", "b"}}},
        {"x+y=a+b%2Bc", {{"x y", "a b+c"}}},
        {"t=%E2%82%AC%3c%3E", {{"t", "\xE2\x82\xAC<>"}}},
        {"b=2&a=1", {{"a", "1"}, {"b", "2"}}},
    };
    for (const row& r : rows)
    {
        apiParameters parameters;
        // A successful parse must leave this text alone; it is written only on failure.
        std::string bad = "untouched";
        EXPECT_TRUE(parseApiForm(r.body, parameters, bad)) << r.body;
        EXPECT_EQ(asPairs(parameters), r.expected) << r.body;
        EXPECT_EQ(bad, "untouched") << r.body;
    }
}

TEST(ApiForm, TheFirstBadPieceStopsTheParse)
{
    struct row
    {
        std::string body;
        std::string badPiece;
        pairs before;
    };
    // Parameters read before the bad piece stay in the result and later ones are not reached.
    // Names are compared after decoding, so "%61" repeats "a".
    const std::vector<row> rows = {
        {"a=b=c", "a=b=c", {}},
        {"=", "=", {}},
        {"ok=1&===&late=2", "===", {{"ok", "1"}}},
        {"v=%", "v=%", {}},
        {"v=%4", "v=%4", {}},
        {"v=%G1&w=1", "v=%G1", {}},
        {"%zz=1", "%zz=1", {}},
        {"a=1&b=%2x&c=3=4", "b=%2x", {{"a", "1"}}},
        {"ok=1&cut=ab%00cd&late=2", "cut=ab%00cd", {{"ok", "1"}}},
        {"na%00me=v", "na%00me=v", {}},
        {"genre=a%00", "genre=a%00", {}},
        // A name given twice: which one would count is nobody's guess.
        {"op=getstatus&seq=1&op=quit", "repeated parameter op", {{"op", "getstatus"}, {"seq", "1"}}},
        {"seq=1&seq=1", "repeated parameter seq", {{"seq", "1"}}},
        {"a=1&%61=2", "repeated parameter a", {{"a", "1"}}},
        {"x+y=1&x%20y", "repeated parameter x y", {{"x y", "1"}}},
    };
    for (const row& r : rows)
    {
        apiParameters parameters;
        std::string bad;
        EXPECT_FALSE(parseApiForm(r.body, parameters, bad)) << r.body;
        EXPECT_EQ(bad, r.badPiece) << r.body;
        EXPECT_EQ(asPairs(parameters), r.before) << r.body;
    }
}

TEST(ApiForm, AbsentParametersReadEmptyWithoutBeingAdded)
{
    apiParameters parameters{{"a", "1"}};
    // The size check below proves that looking up "b" inserted nothing.
    EXPECT_EQ(getParam(parameters, "a"), uniString::utf8("1"));
    EXPECT_EQ(getParam(parameters, "b"), uniString::utf8());
    EXPECT_EQ(parameters.size(), 1u);
}

} // namespace
