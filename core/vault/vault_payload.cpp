#include "core/vault/vault_payload.h"

#include "core/base/errors.h"
#include "core/base/fast_json_simd.h"
#include "core/base/json_text.h"
#include "core/base/secure_bytes.h"
#include "core/base/side_thread.h"

#include <QScopeGuard>

#include <array>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <system_error>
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

namespace sj = simdjson::SIMDJSON_BUILTIN_IMPLEMENTATION::ondemand;

// The fast read: the text straight into entries with simdjson's On-Demand parser, no document. It
// takes only payloads of the form the program writes (known members, each at most once, of the
// types written; settings of any form, read by the strict reader) and gives up on anything else,
// returning nothing; the caller then reads the text the strict way, which also words the error.
// The caller checks fastjson::available() and fastjson::fewTokens() first.
class FastPayloadReader {
public:
    std::optional<VaultPayload> read(simdjson::padded_string_view json)
    {
        sj::parser parser;
        sj::document document;
        if (parser.iterate(json).get(document) != simdjson::SUCCESS)
            return std::nullopt;
        sj::object top;
        if (document.get_object().get(top) != simdjson::SUCCESS)
            return std::nullopt;
        VaultPayload payload;
        bool haveEntries = false;
        bool haveSettings = false;
        bool haveSavedAt = false;
        for (auto field : top) {
            sj::raw_json_string key;
            sj::value value;
            if (field.key().get(key) != simdjson::SUCCESS || field.value().get(value) != simdjson::SUCCESS)
                return std::nullopt;
            if (key.unsafe_is_equal("entries") && !haveEntries) {
                haveEntries = true;
                if (!readEntries(value, payload.entries, payload.inTitleOrder))
                    return std::nullopt;
            } else if (key.unsafe_is_equal("settings") && !haveSettings) {
                haveSettings = true;
                if (fastjson::trimmed(value.raw_json_token()) == "null")
                    continue;
                sj::object object;
                std::string_view raw;
                if (value.get_object().get(object) != simdjson::SUCCESS ||
                    object.raw_json().get(raw) != simdjson::SUCCESS)
                    return std::nullopt;
                payload.settings = UnlockSettings::fromJson(
                    parseJsonText(QByteArrayView(raw.data(), qsizetype(raw.size())), 31, kMalformedPayload));
            } else if (key.unsafe_is_equal("savedAt") && !haveSavedAt) {
                haveSavedAt = true;
                if (!text(value))
                    return std::nullopt;
            } else {
                return std::nullopt;
            }
        }
        if (!haveEntries || document.current_location().error() != simdjson::OUT_OF_BOUNDS)
            return std::nullopt;
        return payload;
    }

private:
    enum Member : unsigned {
        kId = 1 << 0,
        kTitle = 1 << 1,
        kUsername = 1 << 2,
        kPassword = 1 << 3,
        kUrl = 1 << 4,
        kNotes = 1 << 5,
        kFavorite = 1 << 6,
        kCreatedAt = 1 << 7,
        kUpdatedAt = 1 << 8,
        kPasswordChangedAt = 1 << 9,
        kHistory = 1 << 10,
        kBreachCount = 1 << 11,
    };
    static constexpr unsigned kRequired = kId | kCreatedAt | kUpdatedAt | kPasswordChangedAt;

    static std::optional<std::string_view> token(sj::value& value) { return value.raw_json_token(); }

    // A string value decoded; nothing for any other value.
    static std::optional<QString> text(sj::value& value)
    {
        const auto raw = token(value);
        const auto contents = raw ? fastjson::stringContents(*raw) : std::nullopt;
        return contents ? fastjson::decodeString(*contents) : std::nullopt;
    }

    // A string or null (the empty text); nothing for any other value.
    static std::optional<QString> optionalText(sj::value& value)
    {
        const auto raw = token(value);
        if (raw && fastjson::trimmed(*raw) == "null")
            return QString();
        const auto contents = raw ? fastjson::stringContents(*raw) : std::nullopt;
        return contents ? fastjson::decodeString(*contents) : std::nullopt;
    }

    static std::optional<Micros> time(sj::value& value)
    {
        const auto raw = token(value);
        const auto contents = raw ? fastjson::stringContents(*raw) : std::nullopt;
        const auto plain = contents ? fastjson::plainString(*contents) : std::nullopt;
        return plain ? parseIsoDateTime(*plain) : std::nullopt;
    }

    static bool readEntries(sj::value& value, QList<Entry>& entries, bool& inTitleOrder)
    {
        sj::array list;
        if (value.get_array().get(list) != simdjson::SUCCESS)
            return false;
        inTitleOrder = true;
        for (auto element : list) {
            sj::object object;
            if (element.get_object().get(object) != simdjson::SUCCESS)
                return false;
            Entry::Builder entry;
            if (!readEntry(object, entry))
                return false;
            entries.append(std::move(entry).build());
            if (inTitleOrder && entries.size() > 1)
                inTitleOrder = Entry::compareTitles(entries.back().title(), entries[entries.size() - 2].title()) >= 0;
        }
        return true;
    }

    static bool readEntry(sj::object& object, Entry::Builder& entry)
    {
        unsigned seen = 0;
        std::size_t next = 0; // where the member after the last one stands in the written order
        for (auto field : object) {
            sj::raw_json_string key;
            sj::value value;
            if (field.key().get(key) != simdjson::SUCCESS || field.value().get(value) != simdjson::SUCCESS)
                return false;
            const unsigned member = memberOf(key, next);
            if (member == 0 || (seen & member) != 0)
                return false;
            seen |= member;
            if (!readMember(member, value, entry))
                return false;
        }
        return (seen & kRequired) == kRequired;
    }

    // The member a key names, 0 for none. Entries are written with their members in the order of the
    // table below, so the one after the previous member is tried first; next moves past the match.
    static unsigned memberOf(sj::raw_json_string key, std::size_t& next)
    {
        static constexpr std::array<std::pair<const char*, Member>, 12> kMembers{{
            {"id", kId},
            {"title", kTitle},
            {"username", kUsername},
            {"password", kPassword},
            {"url", kUrl},
            {"notes", kNotes},
            {"favorite", kFavorite},
            {"createdAt", kCreatedAt},
            {"updatedAt", kUpdatedAt},
            {"passwordChangedAt", kPasswordChangedAt},
            {"history", kHistory},
            {"breachCount", kBreachCount},
        }};
        if (next < kMembers.size() && key.unsafe_is_equal(kMembers[next].first))
            return kMembers[next++].second;
        for (std::size_t i = 0; i < kMembers.size(); ++i) {
            if (key.unsafe_is_equal(kMembers[i].first)) {
                next = i + 1;
                return kMembers[i].second;
            }
        }
        return 0;
    }

    static bool readMember(unsigned member, sj::value& value, Entry::Builder& entry)
    {
        const auto readText = [&](bool required, Entry::Builder& (Entry::Builder::*assign)(QString)) {
            auto read = required ? text(value) : optionalText(value);
            if (read)
                (entry.*assign)(std::move(*read));
            return read.has_value();
        };
        const auto readTime = [&](Entry::Builder& (Entry::Builder::*assign)(Micros)) {
            const auto read = time(value);
            if (read)
                (entry.*assign)(*read);
            return read.has_value();
        };
        switch (member) {
        case kId:
            return readText(true, &Entry::Builder::id);
        case kTitle:
            return readText(false, &Entry::Builder::title);
        case kUsername:
            return readText(false, &Entry::Builder::username);
        case kPassword:
            return readText(false, &Entry::Builder::password);
        case kUrl:
            return readText(false, &Entry::Builder::url);
        case kNotes:
            return readText(false, &Entry::Builder::notes);
        case kCreatedAt:
            return readTime(&Entry::Builder::createdAt);
        case kUpdatedAt:
            return readTime(&Entry::Builder::updatedAt);
        case kPasswordChangedAt:
            return readTime(&Entry::Builder::passwordChangedAt);
        case kFavorite: {
            const auto raw = token(value);
            const std::string_view word = raw ? fastjson::trimmed(*raw) : std::string_view();
            entry.favorite(word == "true");
            return word == "true" || word == "false" || word == "null";
        }
        case kBreachCount: {
            const auto raw = token(value);
            if (raw && fastjson::trimmed(*raw) == "null")
                return true;
            const auto count = raw ? fastjson::smallInteger(*raw) : std::nullopt;
            entry.breachCount(count);
            return count.has_value();
        }
        case kHistory: {
            QList<PasswordHistory> history;
            if (!readHistory(value, history))
                return false;
            entry.history(std::move(history));
            return true;
        }
        }
        return false;
    }

    static bool readHistory(sj::value& value, QList<PasswordHistory>& history)
    {
        if (const auto raw = token(value); raw && fastjson::trimmed(*raw) == "null")
            return true;
        sj::array list;
        if (value.get_array().get(list) != simdjson::SUCCESS)
            return false;
        for (auto element : list) {
            sj::object object;
            if (element.get_object().get(object) != simdjson::SUCCESS)
                return false;
            std::optional<QString> password;
            std::optional<Micros> changedAt;
            for (auto field : object) {
                sj::raw_json_string key;
                sj::value item;
                if (field.key().get(key) != simdjson::SUCCESS || field.value().get(item) != simdjson::SUCCESS)
                    return false;
                if (key.unsafe_is_equal("password") && !password) {
                    password = text(item);
                    if (!password)
                        return false;
                } else if (key.unsafe_is_equal("changedAt") && !changedAt) {
                    changedAt = time(item);
                    if (!changedAt)
                        return false;
                } else {
                    return false;
                }
            }
            if (!password || !changedAt)
                return false;
            history.append({std::move(*password), *changedAt});
        }
        return true;
    }
};

// Reads a large payload in two parts at once, the second on a thread of its own. The text is cut
// before an entry object near its middle ("},{\"id\":\"", the cut between the comma and the brace):
//   first part:  the text up to the comma, closed with "]}" -- {"entries":[...]} -- read in place,
//                the comma and the brace rewritten as "]}" meanwhile and put back after;
//   second part: {"entries":[ and the text from the brace -- the remaining entries and the members
//                after them -- read from a copy.
// The text must begin with {"entries":[ as the program writes it. Both parts then read successfully
// only if the whole text is a payload the fast reader takes, with the first part's entries followed
// by the second's and the second's settings, wherever the cut fell; so a part that fails only means
// the whole is read on one thread. Nothing when the text is small or has no such cut.
std::optional<VaultPayload> readInTwoParts(QByteArray& text)
{
    constexpr qsizetype kMinimumBytes = 1024 * 1024; // below this a thread costs more than it saves
    static constexpr QByteArrayView kStart = "{\"entries\":[";
    static constexpr QByteArrayView kCut = "},{\"id\":\"";
    if (text.size() < kMinimumBytes || !text.startsWith(kStart))
        return std::nullopt;
    const qsizetype found = QByteArrayView(text).indexOf(kCut, text.size() / 2);
    if (found < 0 || found + 2 + fastjson::kPadding > text.size())
        return std::nullopt;
    const qsizetype cut = found + 2; // the brace that opens the second part's first entry
    char* const bytes = text.data();

    // The second part copies only the bytes after the brace: the two rewritten bytes are not shared.
    std::optional<VaultPayload> second;
    const auto readSecond = [&second, from = bytes + cut + 1, length = text.size() - cut - 1] {
        QByteArray part = fastjson::paddedArray(kStart.size() + 1 + length);
        const auto wipe = qScopeGuard([&] { wipeByteArray(part); });
        std::memcpy(part.data(), kStart.data(), std::size_t(kStart.size()));
        part[kStart.size()] = '{';
        std::memcpy(part.data() + kStart.size() + 1, from, std::size_t(length));
        second = FastPayloadReader().read(simdjson::padded_string_view(part.constData(), std::size_t(part.size()),
                                                                       std::size_t(part.size() + fastjson::kPadding)));
    };
    std::optional<SideThread> side;
    try {
        side.emplace(readSecond);
    } catch (const std::system_error&) {
        return std::nullopt; // no thread to be had: one thread reads it all
    }
    std::optional<VaultPayload> first;
    {
        bytes[cut - 1] = ']';
        bytes[cut] = '}';
        const auto restore = qScopeGuard([&] {
            bytes[cut - 1] = ',';
            bytes[cut] = '{';
        });
        first = FastPayloadReader().read(
            simdjson::padded_string_view(bytes, std::size_t(cut + 1), std::size_t(cut + 1 + fastjson::kPadding)));
    }
    side->join();
    if (!first || !second)
        return std::nullopt;
    second->inTitleOrder = first->inTitleOrder && second->inTitleOrder &&
                           (first->entries.isEmpty() || second->entries.isEmpty() ||
                            Entry::compareTitles(second->entries.front().title(), first->entries.back().title()) >= 0);
    first->entries.append(std::move(second->entries));
    second->entries = std::move(first->entries);
    return second;
}

} // namespace

VaultPayload VaultPayload::fromBytes(QByteArray text)
{
    const auto wipe = qScopeGuard([&] { wipeByteArray(text); });
    try {
        if (fastjson::available() && fastjson::fewTokens(text)) {
            if (auto payload = readInTwoParts(text))
                return std::move(*payload);
            const fastjson::ParserInput input(text);
            if (auto payload = FastPayloadReader().read(input.view()))
                return std::move(*payload);
        }
    } catch (const FormatError&) {
        // The strict reader below finds the same fault and words it in the order its rules give.
    }
    PayloadReader reader;
    if (!readJson(text, reader, 32))
        throw FormatError(kMalformedPayload);
    return reader.finish();
}

} // namespace ombrel
