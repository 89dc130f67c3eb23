#pragma once

#include "channel/value.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <stdexcept>

namespace ombrel::channel {

// The channel's binary encoding. All integers are little-endian; "text" is a u32 byte length followed
// by that many bytes of UTF-8 (no BOM is added or stripped).
//
//   value  = 0x00                              null
//          | 0x01 | 0x02                       false | true
//          | 0x03 i32 | 0x04 i64               integer: 32 bits when it fits, else 64
//          | 0x05 text                         text
//          | 0x06 u32 bytes                    byte array
//          | 0x07 u32 count (text value)*      map: count members, keys unique
//   call   = text value                        method name and its one argument
//   reply  = 0x00 value                        success
//          | 0x01 text text value              error: code, message, details
//          | (no bytes)                        not implemented / not answered
//
// Decoding never trusts a length: every length and count is checked against the bytes that are
// actually left before anything is allocated, nesting is limited to Value::kMaxDepth map levels, and
// the input must be used up exactly. A decoder that meets anything else throws CodecError; it never
// reads outside the input.

// Overwrites an encoded message's bytes with zeros and empties it. Messages may carry a vault key, so
// every buffer the channel is done with goes through this. A buffer still shared with another owner is
// only released (its last owner wipes it).
void wipeEncoded(QByteArray& bytes);

enum class DecodeError {
    truncated,       // the input ends inside a tag or a fixed-size field
    oversizedLength, // a length or count claims more than the bytes left
    unknownTag,      // a value tag or reply kind not listed above
    tooDeep,         // maps nested deeper than Value::kMaxDepth
    trailingBytes,   // bytes left over after the message
    invalidText,     // a text that is not valid UTF-8
    duplicateKey,    // a map holding one key twice
};

class CodecError : public std::runtime_error {
public:
    explicit CodecError(DecodeError reason);
    [[nodiscard]] DecodeError reason() const { return m_reason; }

private:
    DecodeError m_reason;
};

// A call: the method's name and its one argument.
struct MethodCall {
    QString method;
    Value argument;

    friend bool operator==(const MethodCall&, const MethodCall&) = default;
};

// The one answer to a call: a success value (possibly null), an error (code, message, details), or
// "not implemented" (also what a call gets that nobody answered).
class Reply {
public:
    enum class Kind { success, error, notImplemented };

    Reply() = default; // not implemented
    [[nodiscard]] static Reply success(Value value = {});
    [[nodiscard]] static Reply error(QString code, QString message = {}, Value details = {});
    [[nodiscard]] static Reply notImplemented() { return {}; }

    [[nodiscard]] Kind kind() const { return m_kind; }
    [[nodiscard]] bool isSuccess() const { return m_kind == Kind::success; }
    [[nodiscard]] bool isError() const { return m_kind == Kind::error; }
    [[nodiscard]] bool isNotImplemented() const { return m_kind == Kind::notImplemented; }
    // The success value (null for the other kinds).
    [[nodiscard]] const Value& value() const { return m_value; }
    // The error's parts (empty and null for the other kinds).
    [[nodiscard]] const QString& errorCode() const { return m_code; }
    [[nodiscard]] const QString& errorMessage() const { return m_message; }
    [[nodiscard]] const Value& errorDetails() const { return m_value; }

    [[nodiscard]] QString toDebugString() const;
    friend bool operator==(const Reply&, const Reply&) = default;

private:
    Kind m_kind = Kind::notImplemented;
    QString m_code;
    QString m_message;
    Value m_value; // success value or error details
};

char* toString(const Reply& reply);

// Throws CodecError(tooDeep) for a value nested deeper than Value::kMaxDepth.
[[nodiscard]] QByteArray encode(const Value& value);
[[nodiscard]] Value decode(QByteArrayView bytes);

[[nodiscard]] QByteArray encodeCall(const MethodCall& call);
[[nodiscard]] MethodCall decodeCall(QByteArrayView bytes);

// "Not implemented" encodes as no bytes; no bytes decode as "not implemented".
[[nodiscard]] QByteArray encodeReply(const Reply& reply);
[[nodiscard]] Reply decodeReply(QByteArrayView bytes);

} // namespace ombrel::channel
