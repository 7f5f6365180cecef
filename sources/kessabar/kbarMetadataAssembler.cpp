/*
 * Keeps pieces in numbered slots, so they may arrive in any order and are still joined in slot
 * order.
 */
#include "sources/kessabar/kbarMetadataAssembler.h"

void kbarMetadataAssembler::clear()
{
    m_slots.clear();
}

std::optional<std::string> kbarMetadataAssembler::add(int id, int span, int index, const std::string& text)
{
    const auto slots = static_cast<std::size_t>(span);
    const auto slot = static_cast<std::size_t>(index - 1);
    // The size is compared first, so the slot is looked up only when it exists.
    if (m_slots.size() != slots || m_id != id || m_slots[slot])
    {
        clear();
    }
    m_id = id;
    m_slots.resize(slots);
    m_slots[slot] = std::make_unique<std::string>(text);
    std::string joined;
    for (const auto& piece : m_slots)
    {
        if (!piece)
        {
            return std::nullopt;
        }
        joined += *piece;
    }
    return joined;
}
