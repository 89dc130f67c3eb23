#include "channel/codec.h"

#include <QTest>

#include <limits>

using namespace ombrel::channel;

Q_DECLARE_METATYPE(ombrel::channel::Value)
Q_DECLARE_METATYPE(ombrel::channel::DecodeError)
Q_DECLARE_METATYPE(ombrel::channel::Reply)

namespace {

QByteArray hex(const char* text)
{
    return QByteArray::fromHex(text);
}

// A map nested `levels` deep: {"k": {"k": ... {} }}.
Value nested(int levels)
{
    Value value = Value::Map{};
    for (int i = 1; i < levels; ++i)
        value = Value::Map{{QStringLiteral("k"), value}};
    return value;
}

// The wire form of `levels` nested maps, built by hand so it can go far beyond what encode() allows.
QByteArray nestedBytes(int levels)
{
    QByteArray out;
    for (int i = 1; i < levels; ++i)
        out += hex("07"
                   "01000000"
                   "01000000") +
               "k";
    out += hex("07"
               "00000000");
    return out;
}

DecodeError decodeFailure(const QByteArray& bytes, Value (*decoder)(QByteArrayView))
{
    try {
        const Value value = decoder(bytes);
        qWarning("decoded unexpectedly: %s", qPrintable(value.toDebugString()));
    } catch (const CodecError& error) {
        return error.reason();
    }
    return DecodeError(-1);
}

Value decodeCallArgument(QByteArrayView bytes)
{
    return decodeCall(bytes).argument;
}
Value decodeReplyValue(QByteArrayView bytes)
{
    return decodeReply(bytes).value();
}

} // namespace

class TestCodec : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void roundTrip_data()
    {
        QTest::addColumn<Value>("value");
        QTest::addColumn<int>("encodedSize"); // -1: not checked

        QTest::newRow("null") << Value() << 1;
        QTest::newRow("false") << Value(false) << 1;
        QTest::newRow("true") << Value(true) << 1;
        QTest::newRow("zero") << Value(0) << 5;
        QTest::newRow("minus one") << Value(-1) << 5;
        QTest::newRow("int32 max") << Value(std::numeric_limits<qint32>::max()) << 5;
        QTest::newRow("int32 min") << Value(std::numeric_limits<qint32>::min()) << 5;
        QTest::newRow("int32 max + 1") << Value(qint64(std::numeric_limits<qint32>::max()) + 1) << 9;
        QTest::newRow("int32 min - 1") << Value(qint64(std::numeric_limits<qint32>::min()) - 1) << 9;
        QTest::newRow("int64 max") << Value(std::numeric_limits<qint64>::max()) << 9;
        QTest::newRow("int64 min") << Value(std::numeric_limits<qint64>::min()) << 9;
        QTest::newRow("empty text") << Value(QString()) << 5;
        QTest::newRow("text") << Value("membuka vault") << 5 + 13;
        QTest::newRow("non-ASCII text") << Value(QStringLiteral("kata sandi \u00e9 \U0001F511")) << 5 + 18;
        QTest::newRow("leading BOM and NUL kept") << Value(QStringLiteral("\uFEFFa") + QChar(0) + "b") << 5 + 6;
        QTest::newRow("empty bytes") << Value(QByteArray()) << 5;
        QTest::newRow("bytes") << Value(hex("00ff10207f80")) << 5 + 6;
        QTest::newRow("empty map") << Value(Value::Map{}) << 5;
        QTest::newRow("map of every type") << Value(Value::Map{{"null", {}},
                                                               {"ok", true},
                                                               {"small", 7},
                                                               {"large", qint64(1) << 40},
                                                               {"text", "x"},
                                                               {"key", hex("0102")},
                                                               {"nested", Value::Map{{"", Value::Map{}}}}})
                                           << -1;
        QTest::newRow("deepest map allowed") << nested(Value::kMaxDepth) << -1;
    }

    void roundTrip()
    {
        QFETCH(Value, value);
        QFETCH(int, encodedSize);
        const QByteArray bytes = encode(value);
        if (encodedSize >= 0)
            QCOMPARE(bytes.size(), encodedSize);
        const Value decoded = decode(bytes);
        QCOMPARE(decoded, value);
        QCOMPARE(decoded.type(), value.type());
    }

    // The two executables are built separately; this pins the bytes both must agree on.
    void wireFormatIsFixed()
    {
        const Value value = Value::Map{{"a", -2}, {"b", qint64(1) << 32}, {"c", hex("ff")}, {"d", "\u00e9"}};
        QCOMPARE(encode(value).toHex(), QByteArray("07"
                                                   "04000000"
                                                   "01000000"
                                                   "61"
                                                   "03"
                                                   "feffffff"
                                                   "01000000"
                                                   "62"
                                                   "04"
                                                   "0000000001000000"
                                                   "01000000"
                                                   "63"
                                                   "06"
                                                   "01000000"
                                                   "ff"
                                                   "01000000"
                                                   "64"
                                                   "05"
                                                   "02000000"
                                                   "c3a9"));
        QCOMPARE(encodeCall({"lock", {}}).toHex(), QByteArray("04000000"
                                                              "6c6f636b"
                                                              "00"));
        QCOMPARE(encodeReply(Reply::success(1)).toHex(), QByteArray("00"
                                                                    "03"
                                                                    "01000000"));
        QCOMPARE(encodeReply(Reply::error("bad_args", "x")).toHex(), QByteArray("01"
                                                                                "08000000"
                                                                                "6261645f61726773"
                                                                                "01000000"
                                                                                "78"
                                                                                "00"));
        QVERIFY(encodeReply(Reply::notImplemented()).isEmpty());
    }

    void integerAcceptsWideFormForSmallValue()
    {
        // A 64-bit form of a small number is still that number.
        QCOMPARE(decode(hex("04"
                            "0500000000000000")),
                 Value(5));
    }

    void hostileBytes_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<DecodeError>("reason");

        QTest::newRow("empty") << QByteArray() << DecodeError::truncated;
        QTest::newRow("int32 cut") << hex("03"
                                          "010203")
                                   << DecodeError::truncated;
        QTest::newRow("int64 cut") << hex("04"
                                          "01020304050607")
                                   << DecodeError::truncated;
        QTest::newRow("length field cut") << hex("05"
                                                 "0100")
                                          << DecodeError::truncated;
        QTest::newRow("map member value missing") << hex("07"
                                                         "01000000"
                                                         "00000000")
                                                  << DecodeError::oversizedLength;
        QTest::newRow("map member value cut") << hex("07"
                                                     "01000000"
                                                     "00000000"
                                                     "03"
                                                     "01")
                                              << DecodeError::truncated;
        QTest::newRow("text length 4 GiB") << hex("05"
                                                  "ffffffff"
                                                  "6162")
                                           << DecodeError::oversizedLength;
        QTest::newRow("text one short") << hex("05"
                                               "03000000"
                                               "6162")
                                        << DecodeError::oversizedLength;
        QTest::newRow("bytes length 2 GiB") << hex("06"
                                                   "00000080"
                                                   "00")
                                            << DecodeError::oversizedLength;
        QTest::newRow("map count 4 G") << hex("07"
                                              "ffffffff"
                                              "00000000"
                                              "00")
                                       << DecodeError::oversizedLength;
        QTest::newRow("map count beyond members") << hex("07"
                                                         "02000000"
                                                         "00000000"
                                                         "00"
                                                         "00")
                                                  << DecodeError::oversizedLength;
        QTest::newRow("key length beyond input") << hex("07"
                                                        "01000000"
                                                        "09000000"
                                                        "00")
                                                 << DecodeError::oversizedLength;
        QTest::newRow("tag 0x08") << hex("08") << DecodeError::unknownTag;
        QTest::newRow("tag 0xff") << hex("ff"
                                         "00000000")
                                  << DecodeError::unknownTag;
        QTest::newRow("unknown tag in map") << hex("07"
                                                   "01000000"
                                                   "00000000"
                                                   "2a")
                                            << DecodeError::unknownTag;
        QTest::newRow("one level too deep") << nestedBytes(Value::kMaxDepth + 1) << DecodeError::tooDeep;
        QTest::newRow("100000 levels") << nestedBytes(100000) << DecodeError::tooDeep;
        QTest::newRow("trailing byte") << hex("00"
                                              "00")
                                       << DecodeError::trailingBytes;
        QTest::newRow("trailing after map") << hex("07"
                                                   "00000000"
                                                   "ff")
                                            << DecodeError::trailingBytes;
        QTest::newRow("invalid UTF-8") << hex("05"
                                              "01000000"
                                              "ff")
                                       << DecodeError::invalidText;
        QTest::newRow("overlong NUL") << hex("05"
                                             "02000000"
                                             "c080")
                                      << DecodeError::invalidText;
        QTest::newRow("UTF-8 surrogate") << hex("05"
                                                "03000000"
                                                "eda080")
                                         << DecodeError::invalidText;
        QTest::newRow("cut UTF-8 sequence") << hex("05"
                                                   "01000000"
                                                   "c3")
                                            << DecodeError::invalidText;
        QTest::newRow("invalid key") << hex("07"
                                            "01000000"
                                            "01000000"
                                            "fe"
                                            "00")
                                     << DecodeError::invalidText;
        QTest::newRow("duplicate key") << hex("07"
                                              "02000000"
                                              "01000000"
                                              "6b"
                                              "01"
                                              "01000000"
                                              "6b"
                                              "02")
                                       << DecodeError::duplicateKey;
    }

    void hostileBytes()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(DecodeError, reason);
        QCOMPARE(decodeFailure(bytes, &decode), reason);
        // The same value inside a call and inside a success reply fails the same way.
        QCOMPARE(decodeFailure(hex("01000000") + "m" + bytes, &decodeCallArgument), reason);
        if (!bytes.isEmpty())
            QCOMPARE(decodeFailure(hex("00") + bytes, &decodeReplyValue), reason);
    }

    void everyCutOfAMessageFails()
    {
        const QByteArray whole = encodeReply(
            Reply::error("lockout", "Terkunci", Value::Map{{"tries", 3}, {"state", hex("aabb")}, {"n", {}}}));
        QCOMPARE(decodeReply(whole).errorCode(), QStringLiteral("lockout"));
        for (qsizetype size = 1; size < whole.size(); ++size) {
            bool failed = false;
            try {
                (void)decodeReply(whole.first(size));
            } catch (const CodecError&) {
                failed = true;
            }
            QVERIFY2(failed, qPrintable(QStringLiteral("prefix of %1 bytes decoded").arg(size)));
        }
    }

    void repliesAndCallsRoundTrip_data()
    {
        QTest::addColumn<Reply>("reply");
        QTest::newRow("success null") << Reply::success();
        QTest::newRow("success map") << Reply::success(Value::Map{{"available", true}, {"domainState", "YWJj"}});
        QTest::newRow("error with details") << Reply::error("bad_args", "Expected a string", Value::Map{{"n", 1}});
        QTest::newRow("error without message") << Reply::error("x");
        QTest::newRow("not implemented") << Reply::notImplemented();
    }

    void repliesAndCallsRoundTrip()
    {
        QFETCH(Reply, reply);
        QCOMPARE(decodeReply(encodeReply(reply)), reply);
        const MethodCall call{"touchUnwrap", reply.isError() ? reply.errorDetails() : reply.value()};
        QCOMPARE(decodeCall(encodeCall(call)), call);
    }

    void hostileEnvelopes_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("isCall");
        QTest::addColumn<DecodeError>("reason");
        QTest::newRow("reply kind 2") << hex("02"
                                             "00")
                                      << false << DecodeError::unknownTag;
        QTest::newRow("error reply without details") << hex("01"
                                                            "00000000"
                                                            "00000000")
                                                     << false << DecodeError::truncated;
        QTest::newRow("error code too long") << hex("01"
                                                    "ff000000"
                                                    "00")
                                             << false << DecodeError::oversizedLength;
        QTest::newRow("reply trailing") << hex("00"
                                               "00"
                                               "00")
                                        << false << DecodeError::trailingBytes;
        QTest::newRow("call without argument") << hex("01000000"
                                                      "6d")
                                               << true << DecodeError::truncated;
        QTest::newRow("call name too long") << hex("05000000"
                                                   "6d00")
                                            << true << DecodeError::oversizedLength;
        QTest::newRow("call trailing") << hex("01000000"
                                              "6d"
                                              "00"
                                              "00")
                                       << true << DecodeError::trailingBytes;
        QTest::newRow("empty call") << QByteArray() << true << DecodeError::truncated;
    }

    void hostileEnvelopes()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, isCall);
        QFETCH(DecodeError, reason);
        QCOMPARE(decodeFailure(bytes, isCall ? &decodeCallArgument : &decodeReplyValue), reason);
    }

    void encodeRefusesTooDeepValue()
    {
        QVERIFY_THROWS_EXCEPTION(CodecError, (void)encode(nested(Value::kMaxDepth + 1)));
        QVERIFY_THROWS_EXCEPTION(CodecError, (void)encodeCall({"m", nested(Value::kMaxDepth + 1)}));
    }
};

QTEST_GUILESS_MAIN(TestCodec)
#include "tst_codec.moc"
