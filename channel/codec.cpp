/*
 * Turns values, calls and replies into bytes and back. The encoding functions check nesting depth
 * first, then drive one Writer, which walks the value tree recursively into a single buffer and
 * gives it up through take(). The decoding functions drive a Reader, a cursor over borrowed bytes,
 * and finish with end() so that leftover input is refused. Writer::value and Reader::value mirror
 * each other tag for tag, so a change to one needs the same change in the other.
 */
#include "channel/codec.h"

#include <QStringDecoder>
#include <QtEndian>

#include <cstring>
#include <limits>

namespace ombrel::channel {

namespace {

enum Tag : quint8 {
    tagNull = 0x00,
    tagFalse = 0x01,
    tagTrue = 0x02,
    tagInt32 = 0x03,
    tagInt64 = 0x04,
    tagText = 0x05,
    tagBytes = 0x06,
    tagMap = 0x07,
};

// These numbers overlap with Tag, but without ambiguity: a reply kind is read only as a reply's
// first byte, before any value.
enum ReplyKind : quint8 { replySuccess = 0x00, replyError = 0x01 };

// The smallest encoded map member: an empty key (its u32 length) and a one-byte value.
constexpr qsizetype kMinMemberBytes = 4 + 1;

const char* describe(DecodeError reason)
{
    switch (reason) {
    case DecodeError::truncated:
        return "Truncated message";
    case DecodeError::oversizedLength:
        return "Length exceeds message";
    case DecodeError::unknownTag:
        return "Unknown type tag";
    case DecodeError::tooDeep:
        return "Nesting too deep";
    case DecodeError::trailingBytes:
        return "Trailing bytes";
    case DecodeError::invalidText:
        return "Invalid UTF-8 text";
    case DecodeError::duplicateKey:
        return "Duplicate map key";
    }
    return "Malformed message";
}

class Writer {
public:
    // Room for every message the system channel sends, so a message that carries a key is never
    // reallocated, which would leave a copy of it behind in freed memory.
    Writer() { m_out.reserve(512); }

    void byte(quint8 value) { m_out.append(char(value)); }

    template <typename T>
    void fixed(T value)
    {
        char buffer[sizeof(T)];
        // Fixes the byte order whatever the host's: a quint32 of 5 becomes 05 00 00 00.
        qToLittleEndian(value, buffer);
        m_out.append(buffer, qsizetype(sizeof(T)));
    }

    void blob(QByteArrayView bytes)
    {
        // A single message beyond 4 GiB cannot be framed; the channel never carries anything close.
        Q_ASSERT(quint64(bytes.size()) <= std::numeric_limits<quint32>::max());
        fixed(quint32(bytes.size()));
        m_out.append(bytes.data(), bytes.size());
    }

    // The length counts UTF-8 bytes, not QString's UTF-16 units: "é" has size 1 here but is
    // written with length 2.
    void text(const QString& text) { blob(text.toUtf8()); }

    void value(const Value& value)
    {
        switch (value.type()) {
        case Value::Type::null:
            byte(tagNull);
            return;
        case Value::Type::boolean:
            // The accessors' results are dereferenced untested here and below because the case has
            // already settled the type.
            byte(*value.toBool() ? tagTrue : tagFalse);
            return;
        case Value::Type::integer: {
            const qint64 number = *value.toInt();
            // Both limits are inclusive: 2147483647 takes 5 bytes with its tag, 2147483648 takes
            // 9.
            if (number >= std::numeric_limits<qint32>::min() && number <= std::numeric_limits<qint32>::max()) {
                byte(tagInt32);
                fixed(qint32(number));
            } else {
                byte(tagInt64);
                fixed(number);
            }
            return;
        }
        case Value::Type::text:
            byte(tagText);
            text(*value.toText());
            return;
        case Value::Type::bytes:
            byte(tagBytes);
            blob(*value.toBytes());
            return;
        case Value::Type::map: {
            const Value::Map& map = *value.toMap();
            byte(tagMap);
            // Counts members, not bytes; the reader loops this many times, so no end marker
            // follows.
            fixed(quint32(map.size()));
            for (const auto& [key, member] : map) {
                text(key);
                // The parameter hides the method of the same name, hence this->.
                this->value(member);
            }
            return;
        }
        }
    }

    [[nodiscard]] QByteArray take() { return std::move(m_out); }

private:
    QByteArray m_out;
};

// Holds only a view, so the input must outlive the reader. Each read is checked by need() or
// length() before m_pos moves, which keeps m_pos between 0 and the input's size.
class Reader {
public:
    explicit Reader(QByteArrayView bytes) : m_bytes(bytes) {}

    [[nodiscard]] qsizetype left() const { return m_bytes.size() - m_pos; }

    quint8 byte()
    {
        need(1);
        return quint8(m_bytes[m_pos++]);
    }

    template <typename T>
    T fixed()
    {
        need(qsizetype(sizeof(T)));
        const T value = qFromLittleEndian<T>(m_bytes.data() + m_pos);
        m_pos += qsizetype(sizeof(T));
        return value;
    }

    // A u32 length or count, checked against what is left (each unit needing unitBytes bytes).
    qsizetype length(qsizetype unitBytes = 1)
    {
        const quint32 length = fixed<quint32>();
        // Dividing what is left avoids a product that could overflow. With 12 bytes left and 5 per
        // map member, 12 / 5 allows 2 members, so a count of 3 is refused.
        if (quint64(length) > quint64(left() / unitBytes))
            throw CodecError(DecodeError::oversizedLength);
        return qsizetype(length);
    }

    // The result points into the input and is not a copy; value() calls toByteArray() so that a
    // decoded byte array owns its data.
    QByteArrayView blob()
    {
        const qsizetype size = length();
        const QByteArrayView out = m_bytes.sliced(m_pos, size);
        m_pos += size;
        return out;
    }

    QString text()
    {
        const QByteArrayView utf8 = blob();
        // Stateless and keeping a leading BOM as a character: the text decodes exactly as sent.
        QStringDecoder decoder(QStringDecoder::Utf8,
                               QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
        // decode() converts lazily, when its result becomes a QString, so hasError() means
        // something only after this line.
        QString out = decoder.decode(utf8);
        if (decoder.hasError())
            throw CodecError(DecodeError::invalidText);
        return out;
    }

    // depth is the number of maps around this value, 0 at the top.
    Value value(int depth = 0)
    {
        switch (byte()) {
        case tagNull:
            return {};
        case tagFalse:
            return false;
        case tagTrue:
            return true;
        case tagInt32:
            return fixed<qint32>();
        case tagInt64:
            return fixed<qint64>();
        case tagText:
            return text();
        case tagBytes:
            return blob().toByteArray();
        case tagMap: {
            // Tested before recursing, which bounds the call stack on hostile nesting: a map
            // already inside kMaxDepth others is refused.
            if (depth + 1 > Value::kMaxDepth)
                throw CodecError(DecodeError::tooDeep);
            const qsizetype count = length(kMinMemberBytes);
            Value::Map map;
            for (qsizetype i = 0; i < count; ++i) {
                // Key and member are read in separate statements because the evaluation order of
                // function arguments is not fixed.
                QString key = text();
                Value member = value(depth + 1);
                // emplace() keeps the first member under a key and reports the second through a
                // false .second.
                if (!map.emplace(std::move(key), std::move(member)).second)
                    throw CodecError(DecodeError::duplicateKey);
            }
            return map;
        }
        default:
            throw CodecError(DecodeError::unknownTag);
        }
    }

    void end() const
    {
        if (left() != 0)
            throw CodecError(DecodeError::trailingBytes);
    }

private:
    void need(qsizetype count) const
    {
        if (left() < count)
            throw CodecError(DecodeError::truncated);
    }

    QByteArrayView m_bytes;
    qsizetype m_pos = 0;
};

} // namespace

CodecError::CodecError(DecodeError reason) : std::runtime_error(describe(reason)), m_reason(reason) {}

Reply Reply::success(Value value)
{
    Reply reply;
    reply.m_kind = Kind::success;
    reply.m_value = std::move(value);
    return reply;
}

Reply Reply::error(QString code, QString message, Value details)
{
    Reply reply;
    reply.m_kind = Kind::error;
    reply.m_code = std::move(code);
    reply.m_message = std::move(message);
    // Details share m_value with the success value; m_kind tells which one it holds.
    reply.m_value = std::move(details);
    return reply;
}

QString Reply::toDebugString() const
{
    switch (m_kind) {
    case Kind::success:
        return QStringLiteral("success(%1)").arg(m_value.toDebugString());
    case Kind::error:
        // The three-argument arg() substitutes in one pass, so a "%2" inside the code is left as
        // text.
        return QStringLiteral("error(%1, %2, %3)")
            .arg(Value(m_code).toDebugString(), Value(m_message).toDebugString(), m_value.toDebugString());
    case Kind::notImplemented:
        break;
    }
    return QStringLiteral("notImplemented");
}

// The caller owns the result and must release it with delete[].
char* toString(const Reply& reply)
{
    const QByteArray text = reply.toDebugString().toUtf8();
    char* out = new char[size_t(text.size()) + 1];
    // The extra byte copies QByteArray's terminating zero: "abc" takes 4 bytes.
    std::memcpy(out, text.constData(), size_t(text.size()) + 1);
    return out;
}

void wipeEncoded(QByteArray& bytes)
{
    // data() on a shared array would detach first and wipe only the fresh copy. explicit_bzero is
    // not optimised away, though the bytes are dropped right after.
    if (!bytes.isEmpty() && bytes.isDetached())
        explicit_bzero(bytes.data(), std::size_t(bytes.size()));
    bytes.clear();
}

QByteArray encode(const Value& value)
{
    // Checked up front because Writer::value recurses with no limit of its own.
    if (value.depth() > Value::kMaxDepth)
        throw CodecError(DecodeError::tooDeep);
    Writer writer;
    writer.value(value);
    return writer.take();
}

Value decode(QByteArrayView bytes)
{
    Reader reader(bytes);
    Value value = reader.value();
    reader.end();
    return value;
}

QByteArray encodeCall(const MethodCall& call)
{
    if (call.argument.depth() > Value::kMaxDepth)
        throw CodecError(DecodeError::tooDeep);
    Writer writer;
    // The name goes out as bare text without a tag: "ping" with a null argument is 04 00 00 00,
    // the four letters, then 00.
    writer.text(call.method);
    writer.value(call.argument);
    return writer.take();
}

MethodCall decodeCall(QByteArrayView bytes)
{
    Reader reader(bytes);
    MethodCall call;
    call.method = reader.text();
    call.argument = reader.value();
    reader.end();
    return call;
}

QByteArray encodeReply(const Reply& reply)
{
    const Value& value = reply.isSuccess() ? reply.value() : reply.errorDetails();
    if (value.depth() > Value::kMaxDepth)
        throw CodecError(DecodeError::tooDeep);
    Writer writer;
    switch (reply.kind()) {
    case Reply::Kind::success:
        writer.byte(replySuccess);
        writer.value(reply.value());
        break;
    case Reply::Kind::error:
        writer.byte(replyError);
        writer.text(reply.errorCode());
        writer.text(reply.errorMessage());
        writer.value(reply.errorDetails());
        break;
    // Writes nothing, which stays distinct from a null success, encoded as 00 00.
    case Reply::Kind::notImplemented:
        break;
    }
    return writer.take();
}

Reply decodeReply(QByteArrayView bytes)
{
    // Must come before the first read, since byte() would throw truncated on empty input.
    if (bytes.isEmpty())
        return Reply::notImplemented();
    Reader reader(bytes);
    Reply reply;
    switch (reader.byte()) {
    case replySuccess:
        reply = Reply::success(reader.value());
        break;
    case replyError: {
        QString code = reader.text();
        QString message = reader.text();
        reply = Reply::error(std::move(code), std::move(message), reader.value());
        break;
    }
    default:
        throw CodecError(DecodeError::unknownTag);
    }
    reader.end();
    return reply;
}

} // namespace ombrel::channel
