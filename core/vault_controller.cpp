#include "core/vault_controller.h"

#include "core/base/errors.h"
#include "core/base/json_text.h"
#include "core/base/worker.h"
#include "core/vault/crypto.h"
#include "core/vault/vault_payload.h"

#include <QScopeGuard>
#include <qcoro/qcorosignal.h>

#include <algorithm>

namespace ombrel {

namespace {

// Decrypts and reads the payload; runs on a worker. Throws WrongPasswordException before anything
// else can fail, then FormatError for a payload of the wrong form (including malformed UTF-8). The
// cipher text, as large as the payload, is let go before the entries are built rather than after.
VaultPayload openPayload(const SecureBytes& key, Sealed sealed)
{
    QByteArray text = VaultCrypto::open(key, sealed);
    sealed = {};
    return VaultPayload::fromBytes(std::move(text));
}

} // namespace

VaultController::VaultController(std::shared_ptr<VaultStore> store, std::shared_ptr<const Clock> clock, QObject* parent)
    : QObject(parent), m_store(std::move(store)), m_clock(std::move(clock))
{
}

VaultController::~VaultController() = default;

void VaultController::_requireGeneration(quint64 generation) const
{
    if (generation != m_generation)
        throw InterruptedError();
}

void VaultController::_requireUnlocked() const
{
    if (m_status != VaultStatus::unlocked)
        throw Error("The vault is not open");
}

QCoro::Task<> VaultController::init()
{
    const bool exists = co_await m_store->exists();
    if (exists) {
        // A blob file that cannot be read or parsed must not stop start-up: Touch ID is then simply
        // not offered until it is set up again.
        try {
            m_quick.setBlob(co_await m_store->readTouchId());
        } catch (const Error&) {
            m_quick.setBlob(std::nullopt);
        }
    }
    m_status = exists ? VaultStatus::locked : VaultStatus::needsSetup;
    _notify();
}

QCoro::Task<> VaultController::create(QString password)
{
    const quint64 generation = m_generation;
    KdfParams params = m_newKdfParams();
    SecureBytes key = co_await VaultCrypto::deriveKey(password, params);
    _requireGeneration(generation);
    m_key = std::move(key);
    m_kdf = params;
    m_settings = UnlockSettings{};
    m_quick = QuickUnlock{};
    m_quick.masterEntered(now());
    _setEntries({});
    // Sealed before any wait: the new vault is written even if a lock comes while the old blob goes.
    VaultEnvelope envelope = _seal();
    co_await m_store->deleteTouchId();
    co_await _write(std::move(envelope), false);
    if (generation != m_generation) {
        // Locked meanwhile: the vault exists now, so the lock screen follows.
        _dropQuickUnlock();
        m_status = VaultStatus::locked;
        _notify();
        throw InterruptedError();
    }
    ++m_generation;
    m_status = VaultStatus::unlocked;
    _notify();
}

QCoro::Task<bool> VaultController::unlock(QString password)
{
    const quint64 generation = m_generation;
    VaultEnvelope envelope = co_await m_store->read();
    SecureBytes key = co_await VaultCrypto::deriveKey(password, envelope.kdf);
    _requireGeneration(generation); // the derived key is wiped with this frame
    try {
        // The key moves into _openWith, which wipes it when opening fails.
        co_await _openWith(std::move(key), std::move(envelope), generation);
    } catch (const WrongPasswordException&) {
        co_return false;
    }
    m_quick.masterEntered(now());
    // The vault is open even when bringing the Touch ID blob in line fails: listeners learn of it
    // either way, and the failure still reaches the caller.
    const auto notify = qScopeGuard([this] { _notify(); });
    co_await _syncTouchId(m_generation);
    co_return true;
}

QCoro::Task<> VaultController::_openWith(SecureBytes key, VaultEnvelope envelope, quint64 generation)
{
    // Decrypting and reading 10 000 entries takes tens of milliseconds: done on a worker.
    auto opening = [key, sealed = std::move(envelope.sealed)]() mutable { return openPayload(key, std::move(sealed)); };
    VaultPayload payload = co_await runOnWorker(std::move(opening));
    _requireGeneration(generation);
    // Assigning wipes the bytes of a different key held before.
    m_key = std::move(key);
    m_kdf = envelope.kdf;
    m_settings = std::move(payload.settings);
    _setEntries(std::move(payload.entries), payload.inTitleOrder);
    m_status = VaultStatus::unlocked;
    ++m_generation;
}

void VaultController::lock(bool requireMaster)
{
    // Operations still waiting (an unlock deriving its key, a host prompt, a breach check) see the new
    // generation and stop, whatever the status is now.
    ++m_generation;
    if (m_status != VaultStatus::unlocked)
        return;
    _setEntries({});
    m_quick.locked(requireMaster);
    _clearClipboardNow();
    m_status = VaultStatus::locked;
    if (!canQuickUnlock())
        _dropQuickUnlock();
    _notify();
}

bool VaultController::canQuickUnlock() const
{
    return m_status == VaultStatus::locked && m_key && m_quick.pinWindowOpen(now(), m_settings);
}

void VaultController::_dropQuickUnlock()
{
    m_key.reset(); // SecureBytes wipes on destruction
    m_quick.forgetMasterEntry();
    m_settings = UnlockSettings{};
}

QCoro::Task<bool> VaultController::verifyMasterPassword(QString password)
{
    if (!m_key || !m_kdf)
        co_return false;
    const SecureBytes candidate = co_await VaultCrypto::deriveKey(password, *m_kdf);
    // The candidate is wiped when it goes out of scope.
    co_return m_key&& candidate == *m_key;
}

QCoro::Task<> VaultController::changeMasterPassword(QString newPassword)
{
    _requireUnlocked();
    const quint64 generation = m_generation;
    KdfParams params = m_newKdfParams();
    SecureBytes key = co_await VaultCrypto::deriveKey(newPassword, params);
    // Locked during the derivation: the new key is wiped and the file keeps the old one.
    _requireGeneration(generation);
    m_key = std::move(key);
    m_kdf = params;
    m_quick.masterEntered(now());
    co_await _save(true);
    if (!m_settings.touchIdEnabled() || generation != m_generation)
        co_return;
    try {
        (void)co_await _writeTouchBlob(generation);
    } catch (const InterruptedError&) {
        // The new key is written; the blob still wraps the old one, and the next master-password
        // unlock wraps the new key in its place.
    }
}

QByteArray VaultController::_payload() const
{
    QByteArray out;
    // Room for the text at once: growing it would copy (and wipe) megabytes several times over.
    out.reserve(std::max(m_payloadBytes + m_payloadBytes / 8, m_entries.size() * 512) + 4096);
    out.append("{\"entries\":[");
    for (qsizetype i = 0; i < m_entries.size(); ++i) {
        if (i > 0)
            out.append(',');
        m_entries[i].appendJson(out);
    }
    out.append("],\"settings\":");
    out.append(QByteArray::fromStdString(m_settings.toJson().dump()));
    appendJsonKey(out, "savedAt");
    out.append('"');
    appendLocalTime(out, now());
    out.append('"');
    out.append('}');
    m_payloadBytes = out.size();
    return out;
}

VaultEnvelope VaultController::_seal() const
{
    if (!m_key || !m_kdf)
        throw Error("The vault is not open");
    return VaultEnvelope{*m_kdf, VaultCrypto::sealInPlace(*m_key, _payload())};
}

QCoro::Task<> VaultController::_save(bool rekeyed)
{
    // A locked vault's list is empty: sealing it would write an empty vault over the real one.
    _requireUnlocked();
    // Seal the state as it is now; the write may have to wait for earlier ones.
    VaultEnvelope envelope = _seal();
    co_await _write(std::move(envelope), rekeyed);
}

QCoro::Task<> VaultController::_write(VaultEnvelope envelope, bool rekeyed)
{
    // Tickets in the order of sealing: a save that starts while another waits can never write before
    // it, even when it starts in the moment a write finishes.
    const quint64 ticket = m_nextTicket++;
    while (ticket != m_writingTicket) {
        auto passed = qCoro(this, &VaultController::saveTurnPassed);
        co_await passed;
    }
    const auto next = qScopeGuard([this] {
        ++m_writingTicket;
        Q_EMIT saveTurnPassed();
    });
    co_await m_store->write(std::move(envelope), rekeyed);
}

void VaultController::_setEntries(QList<Entry> entries, bool inTitleOrder)
{
    m_health.reset();
    // A vault is saved in this order, so an opened one is in it already.
    const auto ordered = [&] {
        return std::adjacent_find(entries.cbegin(), entries.cend(), [](const Entry& a, const Entry& b) {
                   return Entry::compareTitles(b.title(), a.title()) < 0;
               }) == entries.cend();
    };
    if (inTitleOrder || ordered()) {
        m_entries = std::move(entries);
        return;
    }
    // Lower-case each title once instead of in every comparison.
    QList<std::pair<QString, qsizetype>> keys;
    keys.reserve(entries.size());
    for (qsizetype i = 0; i < entries.size(); ++i)
        keys.append({entries[i].title().toLower(), i});
    std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) {
        return QStringView(a.first).compare(QStringView(b.first)) < 0;
    });
    QList<Entry> sorted;
    sorted.reserve(entries.size());
    for (const auto& key : keys)
        sorted.append(std::move(entries[key.second]));
    m_entries = std::move(sorted);
}

const HealthReport& VaultController::health() const
{
    if (!m_health)
        m_health = HealthReport::analyze(m_entries, now());
    return *m_health;
}

QCoro::Task<> VaultController::upsert(Entry entry)
{
    _requireUnlocked();
    QList<Entry> next = m_entries;
    const auto it = std::find_if(next.begin(), next.end(), [&](const Entry& e) { return e.id() == entry.id(); });
    if (it == next.end())
        next.append(std::move(entry));
    else
        *it = std::move(entry);
    _setEntries(std::move(next));
    _notify();
    co_await _save();
}

QCoro::Task<> VaultController::remove(QString id)
{
    _requireUnlocked();
    QList<Entry> next;
    next.reserve(m_entries.size());
    for (const Entry& entry : m_entries) {
        if (entry.id() != id)
            next.append(entry);
    }
    _setEntries(std::move(next));
    _notify();
    co_await _save();
}

QCoro::Task<> VaultController::addAll(QList<Entry> entries)
{
    if (entries.isEmpty())
        co_return;
    _requireUnlocked();
    QList<Entry> next = m_entries;
    next.append(std::move(entries));
    _setEntries(std::move(next));
    _notify();
    co_await _save();
}

QCoro::Task<> VaultController::toggleFavorite(QString id)
{
    _requireUnlocked();
    const std::optional<Entry> entry = byId(id);
    if (!entry)
        co_return;
    Entry toggled = entry->edit({.favorite = !entry->favorite()}, now());
    co_await upsert(std::move(toggled));
}

std::optional<Entry> VaultController::byId(const QString& id) const
{
    for (const Entry& entry : m_entries) {
        if (entry.id() == id)
            return entry;
    }
    return std::nullopt;
}

QCoro::Task<> VaultController::setCheckUpdates(bool checkUpdates)
{
    _requireUnlocked();
    m_settings = m_settings.copyWith({.checkUpdates = checkUpdates});
    _notify();
    co_await _save();
}

QCoro::Task<int> VaultController::checkBreaches(BreachProgress onProgress)
{
    _requireUnlocked();
    const quint64 generation = m_generation;
    // Progress is reported after each look-up: the place to stop between requests once a lock came.
    // Throwing there ends the look-ups and frees their copies of the passwords.
    BreachProgress progress = [this, generation, onProgress = std::move(onProgress)](int done, int total) {
        _requireGeneration(generation);
        if (onProgress)
            onProgress(done, total);
    };
    // Arguments built beforehand: GCC 12 frees temporaries of a co_await expression too early when
    // they come from nested calls (here the lookup and its default options).
    PasswordLookup lookup = m_lookup ? m_lookup : pwnedLookup();
    QList<Entry> snapshot = m_entries;
    auto lookingUp = lookUpBreaches(std::move(snapshot), std::move(lookup), std::move(progress));
    const BreachCounts counts = co_await lookingUp;
    _requireGeneration(generation);
    _setEntries(applyBreachCounts(m_entries, counts).entries);
    _notify();
    co_await _save();
    co_return int(counts.size());
}

} // namespace ombrel
