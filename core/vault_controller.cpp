#include "core/vault_controller.h"

#include "core/base/errors.h"
#include "core/base/worker.h"
#include "core/vault/crypto.h"
#include "core/vault/vault_payload.h"

#include <QEventLoop>
#include <QFileSystemWatcher>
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
    // The cipher text's buffer (the file's, see VaultEnvelope::fromBytes) becomes the payload's text.
    return VaultPayload::fromBytes(VaultCrypto::openInPlace(key, std::move(sealed)));
}

QByteArray contentIdOf(const VaultEnvelope& envelope)
{
    return envelope.sealed.nonce + envelope.sealed.mac;
}

// Opens a sealed payload with a copy of the key on a worker.
QCoro::Task<VaultPayload> openOnWorker(const SecureBytes& key, Sealed sealed)
{
    auto opening = [key, sealed = std::move(sealed)]() mutable { return openPayload(key, std::move(sealed)); };
    VaultPayload payload = co_await runOnWorker(std::move(opening));
    co_return payload;
}

// The contents of an opened payload, with the settings in this computer's form.
VaultContents contentsOf(VaultPayload payload, const QString& computer)
{
    return VaultContents{std::move(payload.entries), payload.settings.forComputer(computer),
                         std::move(payload.unknown)};
}

// How long the window waits after a change in the directory before it looks (a sync tool writes its
// temporary file and renames it in several steps), and between retries of a failed save.
constexpr int kFollowDelayMs = 300;
constexpr int kRetryMs = 3000;
// How long after a failed write the directory's changes count as its own.
constexpr int kAfterFailureMs = 1000;

} // namespace

VaultController::VaultController(std::shared_ptr<VaultStore> store, std::shared_ptr<const Clock> clock, QObject* parent)
    : QObject(parent), m_store(std::move(store)), m_clock(std::move(clock))
{
    m_followTimer.setSingleShot(true);
    m_followTimer.setInterval(kFollowDelayMs);
    connect(&m_followTimer, &QTimer::timeout, this, [this] {
        if (m_status == VaultStatus::unlocked && !m_rekeyedFile && !_justFailed())
            startDetached(_turn(Turn::follow, 0));
    });
    m_retryTimer.setInterval(kRetryMs);
    connect(&m_retryTimer, &QTimer::timeout, this, &VaultController::_retry);
}

VaultController::~VaultController()
{
    m_followTimer.stop();
    m_retryTimer.stop();
    // A turn started by a timer (following the file, a retry), or the merges after an opening whose
    // caller has gone, resume on this object: let them end first. They wait for the file system at
    // most, never for the user.
    if (saving() || m_merging > 0) {
        QEventLoop loop;
        connect(this, &VaultController::saveTurnPassed, &loop, [this, &loop] {
            if (!saving() && m_merging == 0)
                loop.quit();
        });
        loop.exec();
    }
}

void VaultController::TurnPassed::await_suspend(std::coroutine_handle<> waiting)
{
    controller->m_turnWaiters.push_back(waiting);
}

QCoro::Task<> VaultController::_waitForTurn(quint64 ticket)
{
    while (ticket != m_writingTicket)
        co_await TurnPassed{this};
}

void VaultController::_passTurn()
{
    ++m_writingTicket;
    _turnPassed();
}

void VaultController::_turnPassed()
{
    // Each waiter is resumed from the event loop, once: a signal's queued call would reach an awaiter
    // again after it had gone when the signal came twice before the loop ran. Calls meant for a
    // destroyed controller are dropped with it.
    for (const std::coroutine_handle<> waiting : std::exchange(m_turnWaiters, {}))
        QMetaObject::invokeMethod(
            this, [waiting] { waiting.resume(); }, Qt::QueuedConnection);
    Q_EMIT saveTurnPassed();
}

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
    m_unknown = UnknownMembers{};
    m_quick = QuickUnlock{};
    m_quick.masterEntered(now());
    _setEntries({});
    // Sealed before any wait: the new vault is written even if a lock comes while the old blob goes.
    VaultEnvelope envelope = _seal(_contents());
    const QByteArray contentId = contentIdOf(envelope);
    co_await m_store->deleteTouchId();
    const FileStamp stamp = co_await _write(std::move(envelope), false);
    m_base = MergeBase{stamp, contentId, VaultContents{}};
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
    // Saves still queued from before the lock go first: the file read below then holds them.
    co_await _drainSaves();
    const quint64 generation = m_generation;
    StampedEnvelope read = co_await m_store->readStamped();
    // The derivation takes 64 MiB of its own: a large file is let go meanwhile (its parameters kept)
    // and read again after, so the file and the derivation's memory are never held at once. The key
    // opens whatever file the second read finds with the same parameters (the same salt: the same
    // vault and password; envelope and stamp always come from one read). Should another writer have
    // changed the password in between, the derivation runs once more for the new file, and after that
    // holding the file as a small one is held.
    SecureBytes key;
    for (int round = 0;; ++round) {
        const bool large = read.stamp.size > m_largeFileBytes && round < 2;
        const KdfParams kdf = read.envelope.kdf;
        if (large)
            read.envelope.sealed = {};
        key = co_await VaultCrypto::deriveKey(password, kdf);
        _requireGeneration(generation); // the derived key is wiped with this frame
        if (!large)
            break;
        read = co_await m_store->readStamped();
        _requireGeneration(generation);
        if (read.envelope.kdf == kdf)
            break;
    }
    try {
        // The key moves into _openWith, which wipes it when opening fails.
        co_await _openWith(std::move(key), std::move(read.envelope), generation, read.stamp);
    } catch (const WrongPasswordException&) {
        co_return false;
    }
    m_quick.masterEntered(now());
    // Everything after the opening belongs to this generation: a lock meanwhile ends the unlock with
    // InterruptedError, and what it left (the merges, a follow turn) waits for the next opening.
    const quint64 opened = m_generation;
    // The vault is open even when bringing the Touch ID blob in line fails: listeners learn of it
    // either way, and the failure still reaches the caller.
    const auto notify = qScopeGuard([this] { _notify(); });
    co_await _syncTouchId(opened);
    co_await _afterOpen(opened);
    _requireGeneration(opened);
    co_return true;
}

QCoro::Task<> VaultController::_openWith(SecureBytes key, VaultEnvelope envelope, quint64 generation, FileStamp stamp)
{
    const QByteArray contentId = contentIdOf(envelope);
    // Decrypting and reading 10 000 entries takes tens of milliseconds: done on a worker.
    auto opening = [key, sealed = std::move(envelope.sealed)]() mutable { return openPayload(key, std::move(sealed)); };
    VaultPayload payload = co_await runOnWorker(std::move(opening));
    _requireGeneration(generation);
    // Assigning wipes the bytes of a different key held before.
    m_key = std::move(key);
    m_kdf = envelope.kdf;
    m_settings = payload.settings.forComputer(m_store->computer());
    m_unknown = std::move(payload.unknown);
    _setEntries(std::move(payload.entries), payload.inTitleOrder);
    m_base = MergeBase{stamp, contentId, _contents()};
    m_rekeyedFile.reset();
    m_status = VaultStatus::unlocked;
    ++m_generation;
}

void VaultController::lock(bool requireMaster)
{
    // Operations still waiting (an unlock deriving its key, a host prompt, a breach check) see the new
    // generation and stop, whatever the status is now. A breach look-up in flight ends at once.
    ++m_generation;
    std::exchange(m_lockStop, std::stop_source()).request_stop();
    if (m_status != VaultStatus::unlocked)
        return;
    // Changes not yet on disk (a write queued, running or failed) are sealed now, while the key is
    // here, together with what they were based on; they are written once the file is free, or merged
    // after the next opening. Nothing of them stays in the clear.
    if (m_savedRevision != m_revision && m_key && m_kdf) {
        Pending pending{_seal(_contents()), std::nullopt, std::nullopt, m_revision};
        if (m_base) {
            pending.base = _seal(m_base->contents);
            pending.baseStamp = m_base->stamp;
        }
        m_pending = std::move(pending);
        m_saveFailed = false;
        m_retryTimer.start();
    }
    m_base.reset();
    m_rekeyedFile.reset();
    _setEntries({});
    m_unknown = UnknownMembers{};
    m_quick.locked(requireMaster);
    _clearClipboardNow();
    m_status = VaultStatus::locked;
    if (!canQuickUnlock())
        _dropQuickUnlock();
    _notify();
    // The last entries this thread copied or converted may still sit in its vector registers.
    wipeVectorRegisters();
}

bool VaultController::canQuickUnlock() const
{
    return m_status == VaultStatus::locked && m_key && m_quick.pinWindowOpen(now(), m_settings);
}

void VaultController::_dropQuickUnlock()
{
    // A new generation: an opening that took a copy of the kept key before (a right PIN still
    // decrypting when the third wrong one came) must not complete with it.
    ++m_generation;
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
    // The turn merges what another writer saved under the old key first, then takes the new one.
    m_rekeyTo.emplace(std::move(key), params);
    co_await _save(true);
    // The file is sealed under the new key now. A Touch ID blob that still wraps the old one must not
    // stay: the next fingerprint would find it useless and mark it invalidated, and the next
    // master-password unlock would take that for a changed fingerprint set.
    m_quick.masterEntered(now());
    const std::optional<TouchBlob> stale = m_quick.blob();
    if (generation == m_generation && m_settings.touchIdEnabled()) {
        try {
            // A wrap the host refuses leaves the old blob, as at every unlock.
            (void)co_await _writeTouchBlob(generation, false);
            co_return;
        } catch (const InterruptedError&) {
        }
        if (m_quick.blob() != stale)
            co_return; // written before the lock came
    }
    // Locked before the new key was wrapped: without a blob, the next master-password unlock wraps the
    // new key without a word.
    if (!stale)
        co_return;
    m_quick.setBlob(std::nullopt);
    co_await _deleteTouchBlobQuietly();
}

QByteArray VaultController::_payload(const VaultContents& contents) const
{
    const VaultPayload payload{contents.settings.forFile(m_store->computer()), contents.entries, contents.unknown};
    QByteArray out = payload.toBytes(now(), m_payloadBytes);
    m_payloadBytes = out.size();
    return out;
}

VaultEnvelope VaultController::_seal(const VaultContents& contents) const
{
    if (!m_key || !m_kdf)
        throw Error("The vault is not open");
    return VaultEnvelope{*m_kdf, VaultCrypto::sealInPlace(*m_key, _payload(contents))};
}

void VaultController::_setContents(VaultContents contents)
{
    m_settings = std::move(contents.settings);
    m_unknown = std::move(contents.unknown);
    _setEntries(std::move(contents.entries));
}

QCoro::Task<> VaultController::_save(bool rekeyed)
{
    // A locked vault's list is empty: sealing it would write an empty vault over the real one.
    _requireUnlocked();
    const quint64 wanted = ++m_revision;
    co_await _turn(rekeyed ? Turn::rekey : Turn::save, wanted);
}

QCoro::Task<> VaultController::_drainSaves()
{
    while (saving()) {
        co_await TurnPassed{this};
    }
}

QCoro::Task<> VaultController::_turn(Turn kind, quint64 wanted)
{
    const quint64 ticket = m_nextTicket++;
    co_await _waitForTurn(ticket);
    const auto next = qScopeGuard([this] { _passTurn(); });
    const quint64 generation = m_generation;
    const bool open = m_status == VaultStatus::unlocked;
    if (kind == Turn::save && open && m_savedRevision >= wanted && !m_saveFailed)
        co_return; // an earlier turn sealed this change and wrote it
    if (kind == Turn::pending || !open) {
        if (kind == Turn::rekey)
            throw InterruptedError();
        co_await _writePending();
        co_return;
    }
    bool interrupted = false;
    QStringList copyPaths; // a follow turn's conflict copies, as listed before the lock
    try {
        if (kind == Turn::follow) {
            // Readers need no lock: look first, and lock only when there is something to merge.
            const std::optional<FileStamp> stamp = co_await m_store->stamp();
            if (generation != m_generation)
                co_return;
            copyPaths = co_await m_store->conflictCopies();
            if (generation != m_generation)
                co_return;
            if ((!stamp || (m_base && *stamp == m_base->stamp)) && copyPaths.isEmpty() && m_savedRevision == m_revision)
                co_return;
        }
        const VaultStore::WriteLock lock = co_await m_store->lockForWriting();
        if (generation != m_generation) {
            if (kind == Turn::rekey)
                throw InterruptedError();
            co_await _writePending();
            co_return;
        }
        co_await _catchUp(generation);
        // Sync tools' conflict copies go into the same write, and are removed once it is on disk.
        QStringList copies;
        if (kind == Turn::follow) {
            auto merging = _mergeConflictCopies(std::move(copyPaths), generation);
            copies = co_await std::move(merging);
        }
        _requireGeneration(generation);
        if (kind == Turn::rekey) {
            m_key = std::move(m_rekeyTo->first);
            m_kdf = m_rekeyTo->second;
            m_rekeyTo.reset();
            Q_EMIT keyReplaced();
        }
        if (kind != Turn::rekey && m_savedRevision == m_revision && !m_saveFailed) {
            // Nothing of ours to write (a follow that found the file as merged).
        } else {
            VaultContents sealedContents = _contents();
            const quint64 revision = m_revision;
            VaultEnvelope envelope = _seal(sealedContents);
            const QByteArray contentId = contentIdOf(envelope);
            const FileStamp stamp = co_await m_store->write(envelope, kind == Turn::rekey);
            m_savedRevision = std::max(m_savedRevision, revision);
            if (generation == m_generation) {
                m_base = MergeBase{stamp, contentId, std::move(sealedContents)};
                _setSaveFailed(m_savedRevision != m_revision && m_saveFailed);
            } else if (m_pending) {
                // Locked while writing. When nothing changed after this seal the file holds what the
                // lock sealed; otherwise that is now based on the file just written.
                if (revision >= m_pending->revision) {
                    m_pending.reset();
                    m_retryTimer.stop();
                } else {
                    m_pending->base = std::move(envelope);
                    m_pending->baseStamp = stamp;
                }
                _notify();
            }
        }
        if (generation == m_generation && m_savedRevision == m_revision) {
            for (const QString& path : copies)
                co_await m_store->remove(path);
        }
    } catch (const InterruptedError&) {
        if (kind == Turn::rekey)
            throw;
        interrupted = true;
    } catch (const RekeyedElsewhereError&) {
        m_rekeyTo.reset();
        // Nothing is written over the other writer's file: what is not on disk stays unsaved (and
        // closing the window asks) until adoptRekeyedFile or a lock seals it.
        if (generation == m_generation && m_savedRevision != m_revision)
            _setSaveFailed(true);
        if (kind != Turn::follow)
            throw;
    } catch (const FileError&) {
        m_rekeyTo.reset();
        m_sinceFailure.start();
        if (generation == m_generation && m_savedRevision != m_revision)
            _setSaveFailed(true);
        if (kind != Turn::follow)
            throw;
    }
    // Locked while the turn waited: what the lock sealed is written now if the file is still its base.
    if (interrupted && m_status != VaultStatus::unlocked) {
        try {
            co_await _writePending();
        } catch (const FileError&) {
            if (kind != Turn::follow)
                throw;
        }
    }
}

QCoro::Task<> VaultController::_catchUp(quint64 generation)
{
    const std::optional<FileStamp> stamp = co_await m_store->stamp();
    _requireGeneration(generation);
    if (!stamp || (m_base && *stamp == m_base->stamp))
        co_return;
    StampedEnvelope theirs = co_await m_store->readStamped();
    _requireGeneration(generation);
    const QByteArray contentId = contentIdOf(theirs.envelope);
    if (m_base && contentId == m_base->contentId) {
        m_base->stamp = theirs.stamp; // the same file, touched (or copied back) by someone
        co_return;
    }
    VaultPayload payload;
    try {
        payload = co_await openOnWorker(*m_key, theirs.envelope.sealed);
    } catch (const WrongPasswordException&) {
        _requireGeneration(generation);
        m_rekeyedFile = std::move(theirs);
        _notify();
        throw RekeyedElsewhereError();
    }
    _requireGeneration(generation);
    _absorb(contentsOf(std::move(payload), m_store->computer()), theirs.stamp, contentId, true);
}

void VaultController::_absorb(VaultContents theirs, FileStamp stamp, QByteArray contentId, bool announce)
{
    const VaultContents ours = _contents();
    std::optional<VaultContents> base;
    if (m_base)
        base = m_base->contents;
    VaultContents merged = mergeVaults(base, ours, theirs);
    const bool differsFromFile = !sameContents(merged, theirs);
    const bool changedHere = !sameContents(merged, ours);
    m_base = MergeBase{stamp, std::move(contentId), std::move(theirs)};
    if (differsFromFile)
        ++m_revision; // the merge holds something the file lacks
    else
        m_savedRevision = m_revision; // the file holds all of ours already
    if (!changedHere)
        return;
    _setContents(std::move(merged));
    _notify();
    if (announce)
        Q_EMIT mergedFromElsewhere();
}

QCoro::Task<> VaultController::_afterOpen(quint64 generation)
{
    // The vault is open whatever happens here: a failed save shows as unsaved changes, a file re-keyed
    // elsewhere as rekeyedElsewhere(), and a lock meanwhile has sealed the state again.
    ++m_merging;
    const auto done = qScopeGuard([this] {
        --m_merging;
        _turnPassed();
    });
    try {
        co_await _mergeAtOpening(generation);
    } catch (const Error&) {
    }
}

QCoro::Task<> VaultController::_mergeAtOpening(quint64 generation)
{
    if (m_pending && generation == m_generation) {
        Pending pending = std::move(*m_pending);
        m_pending.reset();
        try {
            VaultContents ours = contentsOf(co_await openOnWorker(*m_key, pending.ours.sealed), m_store->computer());
            std::optional<VaultContents> base;
            if (pending.base)
                base = contentsOf(co_await openOnWorker(*m_key, pending.base->sealed), m_store->computer());
            _requireGeneration(generation);
            // The file just opened is "theirs"; what was sealed at the lock is ours.
            const VaultContents file = _contents();
            VaultContents merged = mergeVaults(base, ours, file);
            if (!sameContents(merged, file)) {
                _setContents(std::move(merged));
                _notify();
                co_await _save();
            }
        } catch (const WrongPasswordException&) {
            // Sealed under a key this opening does not have (the password was changed elsewhere):
            // kept for an opening with the old key.
            if (!m_pending)
                m_pending = std::move(pending);
        } catch (const InterruptedError&) {
            // Locked again before the merge: kept for the next opening.
            if (!m_pending)
                m_pending = std::move(pending);
            throw;
        }
        _notify();
    }
    // Conflict copies, and whatever another writer saved since the file was read.
    if (generation == m_generation)
        co_await _turn(Turn::follow, 0);
}

QCoro::Task<QStringList> VaultController::_mergeConflictCopies(QStringList paths, quint64 generation)
{
    QStringList merged;
    bool newlyUnreadable = false;
    bool changed = false;
    for (const QString& path : paths) {
        VaultContents copy;
        try {
            const VaultEnvelope envelope = co_await m_store->readAt(path);
            _requireGeneration(generation);
            copy = contentsOf(co_await openOnWorker(*m_key, envelope.sealed), m_store->computer());
        } catch (const InterruptedError&) {
            throw;
        } catch (const Error&) {
            // Another key, damaged or unreadable: left where it is and told of once.
            _requireGeneration(generation);
            if (!m_reportedCopies.contains(path)) {
                m_reportedCopies.insert(path);
                unreadableConflictCopies.append(path.section(u'/', -1));
                newlyUnreadable = true;
            }
            continue;
        }
        _requireGeneration(generation);
        const VaultContents ours = _contents();
        VaultContents result = mergeVaults(std::nullopt, ours, copy);
        if (!sameContents(result, ours)) {
            _setContents(std::move(result));
            ++m_revision;
            changed = true;
        }
        merged.append(path);
    }
    if (changed) {
        _notify();
        Q_EMIT mergedFromElsewhere();
    } else if (newlyUnreadable) {
        _notify();
    }
    co_return merged;
}

QCoro::Task<> VaultController::_writePending()
{
    if (!m_pending)
        co_return;
    const VaultStore::WriteLock lock = co_await m_store->lockForWriting();
    if (!m_pending)
        co_return;
    const std::optional<FileStamp> stamp = co_await m_store->stamp();
    if (!m_pending || stamp != m_pending->baseStamp)
        co_return; // someone else wrote meanwhile: merged after the next opening
    VaultEnvelope ours = m_pending->ours;
    try {
        (void)co_await m_store->write(std::move(ours), false);
    } catch (const FileError&) {
        m_sinceFailure.start();
        throw;
    }
    m_pending.reset();
    m_saveFailed = false;
    m_retryTimer.stop();
    _notify();
}

bool VaultController::_justFailed() const
{
    return m_sinceFailure.isValid() && !m_sinceFailure.hasExpired(kAfterFailureMs);
}

void VaultController::_setSaveFailed(bool failed)
{
    if (failed)
        m_retryTimer.start();
    else if (!m_pending)
        m_retryTimer.stop();
    if (failed == m_saveFailed)
        return;
    m_saveFailed = failed;
    _notify();
}

void VaultController::_retry()
{
    // A file re-keyed elsewhere refuses every write until its password is given: no use trying.
    if (saving() || m_rekeyedFile)
        return;
    if (m_status == VaultStatus::unlocked && m_saveFailed) {
        startDetached(_turn(Turn::follow, 0));
    } else if (m_status != VaultStatus::unlocked && m_pending) {
        auto writing = [](VaultController* self) -> QCoro::Task<> {
            try {
                co_await self->_turn(Turn::pending, 0);
            } catch (const Error&) {
            }
        };
        startDetached(writing(this));
    } else {
        m_retryTimer.stop();
    }
}

QCoro::Task<> VaultController::retrySave()
{
    if (m_status == VaultStatus::unlocked) {
        if (m_saveFailed)
            co_await _save();
    } else if (m_pending) {
        co_await _turn(Turn::pending, 0);
    }
}

void VaultController::setFollowsFile(bool follows)
{
    if (!follows) {
        delete m_watcher;
        m_watcher = nullptr;
        return;
    }
    if (m_watcher)
        return;
    auto* watcher = new QFileSystemWatcher(this);
    m_watcher = watcher;
    const auto watch = [this, watcher] {
        const QString dir = m_store->directory();
        if (!watcher->directories().contains(dir))
            watcher->addPath(dir);
    };
    connect(watcher, &QFileSystemWatcher::directoryChanged, this, [this, watch] {
        watch(); // a directory that was recreated must be watched anew
        if (_justFailed())
            return;
        if (m_status == VaultStatus::unlocked)
            m_followTimer.start();
        if (m_saveFailed || m_pending)
            _retry();
    });
    connect(this, &VaultController::changed, watcher, watch);
    watch();
}

QCoro::Task<bool> VaultController::adoptRekeyedFile(QString password)
{
    _requireUnlocked();
    if (!m_rekeyedFile)
        co_return true;
    const quint64 generation = m_generation;
    StampedEnvelope file = *m_rekeyedFile;
    SecureBytes key = co_await VaultCrypto::deriveKey(password, file.envelope.kdf);
    _requireGeneration(generation);
    VaultPayload payload;
    try {
        payload = co_await openOnWorker(key, file.envelope.sealed);
    } catch (const WrongPasswordException&) {
        co_return false;
    }
    _requireGeneration(generation);
    m_key = std::move(key);
    m_kdf = file.envelope.kdf;
    m_rekeyedFile.reset();
    m_quick.masterEntered(now());
    Q_EMIT keyReplaced();
    _absorb(contentsOf(std::move(payload), m_store->computer()), file.stamp, contentIdOf(file.envelope), true);
    _notify();
    if (m_savedRevision != m_revision || m_saveFailed)
        co_await _save();
    if (m_settings.touchIdEnabled() && generation == m_generation) {
        try {
            (void)co_await _writeTouchBlob(m_generation, false);
        } catch (const Error&) {
        }
    }
    co_return true;
}

QCoro::Task<FileStamp> VaultController::_write(VaultEnvelope envelope, bool rekeyed)
{
    // Tickets in the order of sealing: a save that starts while another waits can never write before
    // it, even when it starts in the moment a write finishes.
    const quint64 ticket = m_nextTicket++;
    co_await _waitForTurn(ticket);
    const auto next = qScopeGuard([this] { _passTurn(); });
    const FileStamp stamp = co_await m_store->write(std::move(envelope), rekeyed);
    co_return stamp;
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
    auto lookingUp =
        lookUpBreaches(std::move(snapshot), std::move(lookup), std::move(progress), m_lockStop.get_token());
    const BreachCounts counts = co_await lookingUp;
    _requireGeneration(generation);
    _setEntries(applyBreachCounts(m_entries, counts).entries);
    _notify();
    co_await _save();
    co_return int(counts.size());
}

} // namespace ombrel
