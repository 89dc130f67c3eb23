#pragma once

#include <QByteArray>
#include <QList>

namespace ombrel {

// The members of a JSON object that this version does not know, each as it stands in the file (key
// and value, escapes and all) with its place: the known member it followed, by that member's index in
// the order the object is written. A file written by a later version thus keeps what that version
// added: the members are written back unchanged where they stood. Empty for an object without such
// members, which costs nothing.
class UnknownMembers {
public:
    static constexpr int kAtStart = -1; // before every known member

    // A member read after the known member of index after (kAtStart: before any). key is the member's
    // name unescaped, text its "key":value as read. The reader gives each name once: a name read again
    // keeps the earlier member's place and takes the new text (setText), as a parsed document does.
    void append(int after, QByteArray key, QByteArray text)
    {
        m_members.append({after, std::move(key), std::move(text)});
    }
    void setText(qsizetype index, QByteArray text) { m_members[index].text = std::move(text); }
    [[nodiscard]] qsizetype size() const { return m_members.size(); }
    [[nodiscard]] const QByteArray& keyAt(qsizetype index) const { return m_members[index].key; }

    // Appends the members placed after the known member of index after, each as ,text; without the
    // comma for the object's first member (first true, then false).
    void write(QByteArray& out, int after, bool& first) const
    {
        if (!m_members.isEmpty())
            writePlaced(out, after, first);
    }

    [[nodiscard]] bool isEmpty() const { return m_members.isEmpty(); }
    // The same members written in the same places (the order they were read in aside).
    bool operator==(const UnknownMembers& other) const
    {
        return m_members.size() == other.m_members.size() && (m_members.isEmpty() || samePlaced(other));
    }

private:
    void writePlaced(QByteArray& out, int after, bool& first) const;
    [[nodiscard]] bool samePlaced(const UnknownMembers& other) const;

    struct Member {
        int after;
        QByteArray key;
        QByteArray text;
        bool operator==(const Member&) const = default;
    };
    QList<Member> m_members;
};

} // namespace ombrel
