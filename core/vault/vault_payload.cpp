#include "core/vault/vault_payload.h"

#include "core/base/errors.h"
#include "core/base/json_text.h"

#include <exception>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace ombrel {

namespace {

constexpr const char* kMalformedPayload = "Malformed vault payload";

// Where the members of an object being built sit, by key; empty while the object is small.
using MemberIndex = std::unordered_map<std::string, std::size_t>;

// Sets a member of an object being built. Json finds a member by a linear search, so setting n members
// one by one that way costs n * n / 2 key comparisons (seconds for an entry of some 30 000 members):
// past a few members their places are kept in an index instead. A key given again keeps its place and
// takes the new value, as in a parsed document.
Json& setMember(Json::object_t& members, MemberIndex& index, std::string key, Json value)
{
    constexpr std::size_t kLinearMembers = 16;
    if (index.empty()) {
        for (auto& member : members) {
            if (member.first == key)
                return member.second = std::move(value);
        }
        if (members.size() >= kLinearMembers) {
            for (std::size_t i = 0; i < members.size(); ++i)
                index.emplace((members.begin() + std::ptrdiff_t(i))->first, i);
        }
    } else if (const auto it = index.find(key); it != index.end()) {
        return (members.begin() + std::ptrdiff_t(it->second))->second = std::move(value);
    }
    if (!index.empty())
        index.emplace(key, members.size());
    members.emplace_back(std::move(key), std::move(value));
    return members.back().second;
}

// Takes the payload's text as SAX events. Each element of "entries" and the "settings" value are built
// into a document of their own and handed on when complete; everything else is read past. Errors of
// the entries are held until the whole text has been read, so a payload fails with the same message as
// when it is checked as a whole: text first, then form, then settings, then entries in order.
class PayloadReader final : public JsonScalarHandler {
public:
    bool start_object(std::size_t) override { return open(Json::object()); }
    bool start_array(std::size_t) override { return open(Json::array()); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }

    bool key(string_t& key) override
    {
        if (!m_open.empty()) {
            m_key = std::move(key);
        } else if (m_depth == 1) {
            m_member = key == "entries" ? Member::entries : key == "settings" ? Member::settings : Member::other;
            if (m_member == Member::entries) {
                m_entries.clear();
                m_entryError = nullptr;
                m_entriesArray = false;
            }
        }
        return true;
    }

    VaultPayload finish()
    {
        if (!m_entriesArray)
            throw FormatError(kMalformedPayload);
        VaultPayload payload;
        if (m_settings)
            payload.settings = UnlockSettings::fromJson(*m_settings);
        if (m_entryError)
            std::rethrow_exception(m_entryError);
        payload.entries = std::move(m_entries);
        return payload;
    }

private:
    enum class Member { other, entries, settings };
    enum class Place { top, entries, settings, entry, elsewhere };

    // Where a value that starts now belongs.
    [[nodiscard]] Place place() const
    {
        if (m_depth == 0)
            return Place::top;
        if (m_depth == 1 && m_member == Member::entries)
            return Place::entries;
        if (m_depth == 1 && m_member == Member::settings)
            return Place::settings;
        return m_depth == 2 && m_inEntries ? Place::entry : Place::elsewhere;
    }

    bool scalar(Json value) override
    {
        if (!m_open.empty()) {
            insert(std::move(value));
            return true;
        }
        switch (place()) {
        case Place::top:
            return false; // not an object
        case Place::entries:
            m_entriesArray = false;
            break;
        case Place::settings:
            m_settings = std::move(value);
            break;
        case Place::entry:
            takeEntry(value);
            break;
        case Place::elsewhere:
            break;
        }
        return true;
    }

    bool open(Json container)
    {
        if (!m_open.empty()) {
            m_open.push_back({&insert(std::move(container)), {}});
        } else {
            switch (place()) {
            case Place::top:
                if (!container.is_object())
                    return false;
                break;
            case Place::entries:
                m_entriesArray = container.is_array();
                m_inEntries = m_entriesArray;
                break;
            case Place::settings:
                m_document = std::move(container);
                m_documentIsEntry = false;
                m_open.push_back({&m_document, {}});
                break;
            case Place::entry:
                // After the first bad entry the rest are only read past.
                if (!m_entryError) {
                    m_document = std::move(container);
                    m_documentIsEntry = true;
                    m_open.push_back({&m_document, {}});
                }
                break;
            case Place::elsewhere:
                break;
            }
        }
        ++m_depth;
        return true;
    }

    bool close()
    {
        --m_depth;
        if (!m_open.empty()) {
            m_open.pop_back();
            if (m_open.empty()) {
                if (m_documentIsEntry)
                    takeEntry(m_document);
                else
                    m_settings = std::move(m_document);
                m_document = Json();
            }
        } else if (m_depth == 1) {
            m_inEntries = false;
        }
        return true;
    }

    // Adds a value to the innermost open container of the document being built. Only that container
    // grows, so the pointers to it and to the containers around it stay valid.
    Json& insert(Json value)
    {
        OpenContainer& open = m_open.back();
        if (open.container->is_object())
            return setMember(open.container->get_ref<Json::object_t&>(), open.members, std::move(m_key),
                             std::move(value));
        open.container->push_back(std::move(value));
        return open.container->back();
    }

    void takeEntry(const Json& json)
    {
        if (m_entryError)
            return;
        try {
            m_entries.append(Entry::fromJson(json));
        } catch (const FormatError&) {
            m_entryError = std::current_exception();
        }
    }

    int m_depth = 0;                 // open containers; 1 inside the payload object
    Member m_member = Member::other; // the payload member whose value is being read
    bool m_inEntries = false;        // the open container at depth 2 is the "entries" array
    bool m_entriesArray = false;     // the last "entries" member is an array
    QList<Entry> m_entries;
    std::exception_ptr m_entryError;
    std::optional<Json> m_settings;

    Json m_document; // the entry or settings being built
    bool m_documentIsEntry = false;
    struct OpenContainer {
        Json* container;
        MemberIndex members; // of an object
    };
    std::vector<OpenContainer> m_open; // its open containers, outermost first
    std::string m_key;                 // the key of the next value in an object of m_document
};

} // namespace

VaultPayload VaultPayload::fromBytes(QByteArrayView text)
{
    PayloadReader reader;
    if (!readJson(text, reader, 32))
        throw FormatError(kMalformedPayload);
    return reader.finish();
}

} // namespace ombrel
