#include "core/vault/unknown_members.h"

namespace ombrel {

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
