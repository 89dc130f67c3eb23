/*
 * Writes the kept unknown members of a JSON object back into its text and compares two such sets
 * by what would be written. An object's writer asks for one place after another and passes the
 * same comma flag along.
 */
#include "core/vault/unknown_members.h"

#include <algorithm>
#include <vector>

namespace ombrel {

bool UnknownMembers::samePlaced(const UnknownMembers& other) const
{
    // In the order they are written: by place, and in reading order within one place.
    const auto written = [](const QList<Member>& members) {
        std::vector<const Member*> order;
        order.reserve(std::size_t(members.size()));
        for (const Member& member : members)
            order.push_back(&member);
        // Stability keeps reading order within a place: members placed 2, 0 equal the same ones
        // read as 0, 2, but two swapped within one place differ.
        std::stable_sort(order.begin(), order.end(),
                         [](const Member* a, const Member* b) { return a->after < b->after; });
        return order;
    };
    const auto mine = written(m_members);
    const auto theirs = written(other.m_members);
    return std::equal(mine.begin(), mine.end(), theirs.begin(),
                      [](const Member* a, const Member* b) { return *a == *b; });
}

void UnknownMembers::writePlaced(QByteArray& out, int after, bool& first) const
{
    for (const Member& member : m_members) {
        if (member.after != after)
            continue;
        if (!first)
            out.append(',');
        out.append(member.text);
        first = false;
    }
}

} // namespace ombrel
