// The vault key held by the TPM (swtpm on loopback) and opened after a fingerprint (a mock fprintd),
// with the login keyring's secret (gnome-keyring on a private session bus): the wrapped form's shape,
// fresh texts per wrap, the ways a blob stops opening (another TPM, changed fingers, damaged fields, a
// wiped keyring, no prompt for what cannot open), that the reader's and fingers' names alone do not
// open it, what happens without a keyring, and that the TPM is left with nothing loaded.

#include "channel/system_channel.h"
#include "native/fingerprint_prompt.h"
#include "native/fprintd_tpm_services.h"
#include "native/prompt_texts.h"
#include "native/tpm_key_wrap.h"
#include "tests/native/login_keyring_daemon.h"
#include "tests/native/mock_fprintd.h"
#include "tests/native/software_tpm.h"

#include <QCryptographicHash>
#include <QTest>

#include <memory>
#include <optional>

using namespace ombrel;
using namespace ombrel::test;
namespace sc = ombrel::system_channel;
using channel::Value;

namespace {

const QString kReader = QStringLiteral("Goodix MOC Fingerprint Sensor");
const QStringList kFingers{QStringLiteral("right-index-finger")};

// The 32 bytes run from 0xa0 to 0xbf (i = 0 gives 0xa0, i = 31 gives 0xbf), so two calls return
// equal keys and a test can compare an opened key with a new call.
QByteArray vaultKey()
{
    QByteArray key(32, Qt::Uninitialized);
    for (int i = 0; i < key.size(); ++i)
        key[i] = static_cast<char>(0xa0 + i);
    return key;
}

// Hashing turns a readable label into a 32-byte auth value. The same label gives the same value,
// so wrapping and unwrapping with "state" agree, while "another state" stands for changed fingers.
QByteArray authValue(const char* text)
{
    return QCryptographicHash::hash(text, QCryptographicHash::Sha256);
}

// A missing key and a value that is not text both come back as an empty string, so a comparison
// with an expected error code fails cleanly instead of dereferencing end().
QString text(const Value::Map& map, const char* key)
{
    const auto found = map.find(QString::fromLatin1(key));
    return found == map.end() ? QString() : found->second.toText().value_or(QString());
}

// A stored blob as the app keeps it, plus the reason the app sends.
FingerprintServices::Fields fieldsOf(const Value::Map& wrapped)
{
    FingerprintServices::Fields fields;
    // A value that is not text becomes an empty field here, which the services then get to judge.
    for (const auto& [key, value] : wrapped)
        fields.emplace(key, value.toText().value_or(QString()));
    fields.emplace(QString::fromLatin1(sc::key::reason), QString::fromLatin1(sc::kUnlockReason));
    return fields;
}

} // namespace

class TestFingerprintKey : public QObject {
    Q_OBJECT

    std::unique_ptr<SoftwareTpm> m_tpm;
    std::unique_ptr<LoginKeyringDaemon> m_keyring;

    // The whole chain: a reader with one finger, the TPM, the services over both.
    struct Rig {
        // Declared before services, so it is destroyed after them and the biometrics still have a
        // bus to talk to while they shut down.
        MockFprintd fprintd;
        QString device;
        std::unique_ptr<FprintdTpmServices> services;

        explicit Rig(const QByteArray& tcti)
        {
            if (!fprintd.isRunning())
                return;
            device = fprintd.addDevice(kReader, kFingers);
            services = std::make_unique<FprintdTpmServices>(
                std::make_unique<FprintdBiometrics>(fprintd.link(), nullptr,
                                                    FprintdBiometrics::Options{std::chrono::seconds(30), 3}),
                tcti);
        }

        // Turns a callback call into a blocking one by running the event loop until Done is
        // called. No value means that nothing answered within 30 seconds. A null Value is an
        // answer, and noReaderOrNoTpmWrapsNothing() depends on the difference.
        std::optional<Value> await(const std::function<void(FingerprintServices::Done)>& call)
        {
            std::optional<Value> answer;
            call([&answer](Value value) { answer = std::move(value); });
            if (!QTest::qWaitFor([&] { return answer.has_value(); }, 30000))
                return std::nullopt;
            return answer;
        }

        std::optional<Value> wrap(const QByteArray& key)
        {
            return await([&](FingerprintServices::Done done) { services->wrap(key, std::move(done)); });
        }

        // Unwraps with a finger that matches at the first touch.
        std::optional<Value> unwrap(const FingerprintServices::Fields& fields)
        {
            // Queued before the call, so the verdict is waiting when the reader starts to verify.
            // When the services refuse the fields first, it is simply not used.
            fprintd.queueVerifyStatus(device, {QStringLiteral("verify-match")});
            return await([&](FingerprintServices::Done done) { services->unwrap(fields, std::move(done)); });
        }

        // A prompt claims the reader once and wrapping does not claim it, so the number of Claim
        // calls is the number of prompts.
        int prompts() { return fprintd.callCount(device, QStringLiteral("Claim")); }

        // The Base64 domain state fprintd reports now.
        QString domainState()
        {
            const std::optional<Value> answer =
                await([&](FingerprintServices::Done done) { services->status(std::move(done)); });
            return answer && answer->toMap() ? text(*answer->toMap(), sc::key::domainState) : QString();
        }
    };

    // Wraps the key through the rig and returns the map (fails the test when there is none).
    static Value::Map wrapped(Rig& rig)
    {
        const std::optional<Value> answer = rig.wrap(vaultKey());
        // A time-out and an answer that is not a map both give an empty map.
        if (!answer || !answer->toMap())
            return {};
        return *answer->toMap();
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_keyring = std::make_unique<LoginKeyringDaemon>();
        QVERIFY2(m_keyring->isRunning(), qPrintable(m_keyring->error()));
        m_tpm = std::make_unique<SoftwareTpm>();
        QVERIFY2(m_tpm->isRunning(), qPrintable(m_tpm->error()));
    }

    void cleanupTestCase()
    {
        m_tpm.reset();
        m_keyring.reset();
    }

    // Every test leaves the TPM as it found it (no object or session loaded) and the keyring serving.
    void cleanup()
    {
        QCOMPARE(m_tpm->loadedHandles(), 0);
        QVERIFY2(m_keyring->start(), qPrintable(m_keyring->error()));
    }

    void eachWrapIsFreshAndOpensToTheKey()
    {
        const std::optional<tpm::Wrapped> first = tpm::wrap(m_tpm->tcti(), vaultKey(), authValue("state"));
        const std::optional<tpm::Wrapped> second = tpm::wrap(m_tpm->tcti(), vaultKey(), authValue("state"));
        QVERIFY(first && second);
        // The sealed box is 28 bytes longer than the 32-byte key.
        QCOMPARE(first->sealed.size(), 60);
        QCOMPARE(first->ephemeralPublicKey.size(), 64);
        // Key, auth value and TPM are the same in both wraps, so any field that came out equal
        // would show that it is not made anew per wrap.
        QVERIFY(first->tpmKey != second->tpmKey);
        QVERIFY(first->ephemeralPublicKey != second->ephemeralPublicKey);
        QVERIFY(first->sealed != second->sealed);
        // Both are opened after both were made: a second wrap must not make the first one useless.
        for (const tpm::Wrapped& each : {*first, *second}) {
            const tpm::Unwrapped opened = tpm::unwrap(m_tpm->tcti(), each, authValue("state"));
            QCOMPARE(opened.key, std::optional<QByteArray>(vaultKey()));
        }
    }

    void blobStopsOpening_data()
    {
        // The number selects the case in the switch of blobStopsOpening(), with 4 falling to its
        // default.
        QTest::addColumn<int>("change");
        QTest::newRow("other auth value (changed fingers)") << 0;
        QTest::newRow("sealed box altered") << 1;
        QTest::newRow("other one-time point") << 2;
        QTest::newRow("TPM private blob altered") << 3;
        QTest::newRow("another TPM") << 4;
    }

    void blobStopsOpening()
    {
        QFETCH(int, change);
        std::optional<tpm::Wrapped> wrapped = tpm::wrap(m_tpm->tcti(), vaultKey(), authValue("state"));
        QVERIFY(wrapped);
        QByteArray auth = authValue("state");
        QByteArray tcti = m_tpm->tcti();
        // Declared outside the switch so that the second TPM is still running for the unwrap and
        // the handle count below.
        std::unique_ptr<SoftwareTpm> other;
        switch (change) {
        case 0:
            auth = authValue("another state");
            break;
        case 1:
            // Flips one bit in the middle of the 60 bytes; length and the other fields stay valid.
            wrapped->sealed[30] = static_cast<char>(wrapped->sealed[30] ^ 0x01);
            break;
        // The point is well formed and comes from the same TPM and auth value, but belongs to
        // another wrap. This shows that the sealed box is bound to its own point.
        case 2: {
            const std::optional<tpm::Wrapped> another = tpm::wrap(m_tpm->tcti(), vaultKey(), authValue("state"));
            QVERIFY(another);
            wrapped->ephemeralPublicKey = another->ephemeralPublicKey;
            break;
        }
        case 3: {
            // The fifth byte from the end. XOR with a value other than zero is certain to change
            // it.
            const qsizetype at = wrapped->tpmKey.size() - 5;
            wrapped->tpmKey[at] = static_cast<char>(wrapped->tpmKey[at] ^ 0x5a);
            break;
        }
        default:
            other = std::make_unique<SoftwareTpm>();
            QVERIFY2(other->isRunning(), qPrintable(other->error()));
            tcti = other->tcti();
            break;
        }
        const tpm::Unwrapped opened = tpm::unwrap(tcti, *wrapped, auth);
        QVERIFY(!opened.key);
        // The five ways share one result, invalidated, so the caller need not tell them apart.
        QCOMPARE(opened.error, tpm::UnwrapError::invalidated);
        // cleanup() looks at the shared TPM only, so the second one is checked here.
        if (other)
            QCOMPARE(other->loadedHandles(), 0);
    }

    void unreachableTpmWrapsNothing()
    {
        // The data port of a TPM that has just gone: nothing listens there.
        QByteArray tcti;
        {
            // The inner scope stops this TPM at its closing brace, so its configuration has to be
            // copied out before that.
            const SoftwareTpm gone;
            QVERIFY(gone.isRunning());
            tcti = gone.tcti();
        }
        QVERIFY(!tpm::wrap(tcti, vaultKey(), authValue("state")));
        const std::optional<tpm::Wrapped> wrapped = tpm::wrap(m_tpm->tcti(), vaultKey(), authValue("state"));
        QVERIFY(wrapped);
        // The blob is a good one from the running TPM, so the error is about the connection. It
        // must differ from invalidated, since such a blob can still be opened once its TPM is
        // reachable.
        QCOMPARE(tpm::unwrap(tcti, *wrapped, authValue("state")).error, tpm::UnwrapError::tpmUnreachable);
    }

    // Through the services, as the channel sees them.

    void wrapTwiceThenOpenBothWithAFinger()
    {
        Rig rig(m_tpm->tcti());
        QVERIFY(rig.services);
        const Value::Map first = wrapped(rig);
        const Value::Map second = wrapped(rig);
        QCOMPARE(first.size(), size_t{3});
        // A field missing from both maps would compare as two empty strings and fail here too.
        for (const char* key : {sc::key::enclaveKey, sc::key::ephemeralPublicKey, sc::key::sealed})
            QVERIFY2(text(first, key) != text(second, key), key);
        // The fields travel as Base64 text: 60 bytes take 80 characters and 64 bytes take 88.
        // Decoded, they have the sizes that tpm::wrap gives.
        QCOMPARE(QByteArray::fromBase64(text(first, sc::key::sealed).toLatin1()).size(), 60);
        QCOMPARE(QByteArray::fromBase64(text(first, sc::key::ephemeralPublicKey).toLatin1()).size(), 64);

        for (const Value::Map& each : {first, second}) {
            const std::optional<Value> answer = rig.unwrap(fieldsOf(each));
            QVERIFY(answer && answer->toMap());
            const auto key = answer->toMap()->find(QString::fromLatin1(sc::key::key));
            QVERIFY(key != answer->toMap()->end());
            QCOMPARE(key->second.toBytes(), std::optional<QByteArray>(vaultKey()));
        }
        // Two unwraps, two prompts; the two wraps before them asked for no finger.
        QCOMPARE(rig.prompts(), 2);
    }

    void damagedFieldsAreInvalidatedWithoutPrompt_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("value"); // empty: the field is left out
        // Three fields with five kinds of damage give 15 rows, and in each row the other two
        // fields stay good.
        for (const char* field : {sc::key::enclaveKey, sc::key::ephemeralPublicKey, sc::key::sealed}) {
            const QString name = QString::fromLatin1(field);
            QTest::addRow("%s missing", field) << name << QString();
            QTest::addRow("%s not Base64", field) << name << QStringLiteral("not*base64");
            // Qt's default decoder skips characters outside the alphabet and would accept this and
            // the row above, so these rows demand a strict decoder.
            QTest::addRow("%s with a line break", field) << name << QStringLiteral("AAAA\nAAAA");
            // Six characters need "==" to fill the last group of four.
            QTest::addRow("%s without padding", field) << name << QStringLiteral("AAAAAA");
            // Valid Base64 for three bytes, so the length alone is wrong.
            QTest::addRow("%s too short", field) << name << QStringLiteral("AAAA");
        }
    }

    void damagedFieldsAreInvalidatedWithoutPrompt()
    {
        QFETCH(QString, field);
        QFETCH(QString, value);
        Rig rig(m_tpm->tcti());
        QVERIFY(rig.services);
        FingerprintServices::Fields fields = fieldsOf(wrapped(rig));
        if (value.isEmpty())
            fields.erase(field);
        else
            fields[field] = value;
        const std::optional<Value> answer = rig.unwrap(fields);
        QVERIFY(answer && answer->toMap());
        QCOMPARE(text(*answer->toMap(), sc::key::error), QString::fromLatin1(sc::code::invalidated));
        // The reader was not claimed: the fields are checked before the user is asked for a finger
        // that could not help.
        QCOMPARE(rig.prompts(), 0);
        QVERIFY(!rig.services->biometrics().openPrompt());
    }

    void changedFingersInvalidateAfterThePrompt()
    {
        Rig rig(m_tpm->tcti());
        QVERIFY(rig.services);
        const Value::Map stored = wrapped(rig);
        // Done after the wrap, so the stored key belongs to a set of one finger and the unwrap
        // meets a set of two. The touch still matches, and the failure comes from the key.
        QVERIFY(rig.fprintd.setEnrolledFingers(rig.device, kFingers + QStringList{QStringLiteral("left-thumb")}));
        const std::optional<Value> answer = rig.unwrap(fieldsOf(stored));
        QVERIFY(answer && answer->toMap());
        QCOMPARE(text(*answer->toMap(), sc::key::error), QString::fromLatin1(sc::code::invalidated));
        QCOMPARE(rig.prompts(), 1);
    }

    void promptOutcomesPassThrough()
    {
        Rig rig(m_tpm->tcti());
        QVERIFY(rig.services);
        const Value::Map stored = wrapped(rig);
        FingerprintServices::Fields fields = fieldsOf(stored);
        // Replaces the reason from fieldsOf() with a different text, to show that the prompt
        // displays what the caller sent.
        fields[QString::fromLatin1(sc::key::reason)] = QStringLiteral("menguji alasan");
        std::optional<Value> answer;
        // Calls the services directly, because rig.unwrap() queues a match and blocks until the
        // answer, while this test has to look at the open prompt and close it first.
        rig.services->unwrap(fields, [&answer](Value value) { answer = std::move(value); });
        QTRY_VERIFY(rig.services->biometrics().openPrompt());
        QCOMPARE(rig.services->biometrics().openPrompt()->request(),
                 prompt_texts::request(QStringLiteral("menguji alasan")));
        rig.services->biometrics().openPrompt()->close();
        QTRY_VERIFY(answer.has_value());
        QCOMPARE(text(*answer->toMap(), sc::key::error), QString::fromLatin1(sc::code::cancel));
        QVERIFY(!answer->toMap()->contains(QString::fromLatin1(sc::key::key)));
    }

    // What an attacker with the disk and this computer knows: the reader's and the fingers' names, so
    // the domain state. The key must not open with that alone, nor with that and an empty secret.
    void namesAloneDoNotOpenTheKey()
    {
        Rig rig(m_tpm->tcti());
        QVERIFY(rig.services);
        const Value::Map stored = wrapped(rig);
        QCOMPARE(stored.size(), size_t{3});
        const QByteArray state = QByteArray::fromBase64(rig.domainState().toLatin1());
        QCOMPARE(state.size(), 32);
        const tpm::Wrapped blob{QByteArray::fromBase64(text(stored, sc::key::enclaveKey).toLatin1()),
                                QByteArray::fromBase64(text(stored, sc::key::ephemeralPublicKey).toLatin1()),
                                QByteArray::fromBase64(text(stored, sc::key::sealed).toLatin1())};
        for (const QByteArray& guess :
             {state, QCryptographicHash::hash(state + QByteArray(32, '\0'), QCryptographicHash::Sha256)}) {
            const tpm::Unwrapped opened = tpm::unwrap(m_tpm->tcti(), blob, guess);
            QVERIFY(!opened.key);
            QCOMPARE(opened.error, tpm::UnwrapError::invalidated);
        }
        // The same blob still opens the right way.
        const std::optional<Value> answer = rig.unwrap(fieldsOf(stored));
        QVERIFY(answer && answer->toMap());
        QVERIFY(answer->toMap()->contains(QString::fromLatin1(sc::key::key)));
    }

    // A keyring that lost the secret (reset, new login keyring) can never open the key again: the app
    // is told "invalidated" and asks for the master password; switching on again makes a new secret.
    void wipedKeyringInvalidatesAfterThePrompt()
    {
        Rig rig(m_tpm->tcti());
        QVERIFY(rig.services);
        const Value::Map stored = wrapped(rig);
        QVERIFY2(m_keyring->wipe(), qPrintable(m_keyring->error()));
        const std::optional<Value> answer = rig.unwrap(fieldsOf(stored));
        QVERIFY(answer && answer->toMap());
        QCOMPARE(text(*answer->toMap(), sc::key::error), QString::fromLatin1(sc::code::invalidated));
        QCOMPARE(rig.prompts(), 1);

        const Value::Map again = wrapped(rig);
        const std::optional<Value> reopened = rig.unwrap(fieldsOf(again));
        QVERIFY(reopened && reopened->toMap());
        const auto key = reopened->toMap()->find(QString::fromLatin1(sc::key::key));
        QVERIFY(key != reopened->toMap()->end());
        QCOMPARE(key->second.toBytes(), std::optional<QByteArray>(vaultKey()));
    }

    // No Secret Service on the bus: switching on answers why, and a key wrapped before is kept
    // ("not_available", not "invalidated") and opens again once the keyring is back.
    void withoutKeyringNothingIsWrappedAndNothingLost()
    {
        Rig rig(m_tpm->tcti());
        QVERIFY(rig.services);
        const Value::Map stored = wrapped(rig);
        m_keyring->stop();

        const std::optional<Value> refused = rig.wrap(vaultKey());
        QVERIFY(refused && refused->toMap());
        QCOMPARE(*refused->toMap(),
                 (Value::Map{{QString::fromLatin1(sc::key::error), QString::fromLatin1(sc::code::noKeyring)}}));
        const std::optional<Value> unavailable = rig.unwrap(fieldsOf(stored));
        QVERIFY(unavailable && unavailable->toMap());
        QCOMPARE(text(*unavailable->toMap(), sc::key::error), QString::fromLatin1(sc::code::notAvailable));

        QVERIFY2(m_keyring->start(), qPrintable(m_keyring->error()));
        const std::optional<Value> opened = rig.unwrap(fieldsOf(stored));
        QVERIFY(opened && opened->toMap());
        QVERIFY(opened->toMap()->contains(QString::fromLatin1(sc::key::key)));
    }

    void noReaderOrNoTpmWrapsNothing()
    {
        {
            Rig rig(m_tpm->tcti());
            QVERIFY(rig.services);
            // The reader stays, but no finger is enrolled on it.
            QVERIFY(rig.fprintd.setEnrolledFingers(rig.device, {}));
            const std::optional<Value> answer = rig.wrap(vaultKey());
            QVERIFY(answer && answer->isNull());
        }
        {
            // Here the reader is fine and the TPM device does not exist. As above, the answer is a
            // null Value, not an error map.
            Rig rig("device:/nonexistent/tpmrm0");
            QVERIFY(rig.services);
            const std::optional<Value> answer = rig.wrap(vaultKey());
            QVERIFY(answer && answer->isNull());
        }
    }
};

QTEST_MAIN(TestFingerprintKey)
#include "tst_fingerprint_key.moc"
