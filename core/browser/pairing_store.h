#pragma once

#include "core/base/local_time.h"
#include "core/base/secure_bytes.h"
#include "core/vault/vault_store.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace ombrel::browser {

// One browser profile the user paired: its id (given by the window), the name the browser gave, and
// the 32-byte pairing key both ends derived.
struct Pairing {
    QString id;
    QString name;
    SecureBytes key;
    Micros createdAt = 0;
};

// The paired browser profiles of this computer, in "browsers-<computer>.tavo" beside the vault
// ("browsers.tavo" without a computer id): browsers are paired with one computer, and a sync tool
// that copies the folder must not carry them to another one.
//
// The file is sealed with AES-256-GCM under a key derived from the vault key, so the pairings can be
// read only while the vault is unlocked: open() is given that key, close() wipes it and every pairing
// key. A missing file is an empty list; a file that does not open (damaged, or sealed under the key of
// an earlier master password) is also read as empty and replaced at the next change.
//
// Writes take the directory's writers' lock (the vault's, through the VaultStore), write a temporary
// file, flush it, rename it over the old one and flush the directory. Under the lock the file is looked
// at first: if another process replaced it since this store last read or wrote it, the pairings it
// holds that this store neither has nor revoked are kept. Writes run one at a time, the newest state
// last. UI thread only.
class PairingStore : public QObject {
    Q_OBJECT

public:
    explicit PairingStore(std::shared_ptr<VaultStore> vault, std::shared_ptr<FileSystem> fileSystem = posixFileSystem(),
                          QObject* parent = nullptr);
    ~PairingStore() override;

    [[nodiscard]] QString path() const;
    static constexpr qint64 kMaxFileBytes = qint64(1) << 20;
    // The purpose the file's key is derived from the vault key with (VaultController::derivedKey).
    static constexpr QByteArrayView kKeyPurpose = "browser pairings";

    // Reads the file with the given key (the vault-derived key, which the store keeps until close).
    // Throws FileError when the file exists but cannot be read.
    QCoro::Task<> open(SecureBytes fileKey);
    // Forgets the key and every pairing (wiped). Writes still running finish with what they had.
    void close();
    [[nodiscard]] bool isOpen() const { return m_fileKey.has_value(); }
    // The key the store was opened with, to tell whether the vault key has changed since.
    [[nodiscard]] bool isOpenWith(const SecureBytes& fileKey) const { return m_fileKey && *m_fileKey == fileKey; }

    [[nodiscard]] const QList<Pairing>& pairings() const { return m_pairings; }
    [[nodiscard]] const Pairing* find(const QString& id) const;

    // Adds (or replaces, by id) a pairing and saves. Throws what the write throws; the pairing stays
    // in memory then.
    QCoro::Task<> add(Pairing pairing);
    // Removes a pairing and saves; an unknown id still saves.
    QCoro::Task<> revoke(QString id);
    // Seals the current list under a new key (after the vault key changed) and saves.
    QCoro::Task<> reseal(SecureBytes fileKey);

    // The file's bytes and back (fromBytes: none when the text is not such a file or does not open).
    [[nodiscard]] static QByteArray toBytes(const QList<Pairing>& pairings, const SecureBytes& fileKey);
    [[nodiscard]] static std::optional<QList<Pairing>> fromBytes(QByteArrayView bytes, const SecureBytes& fileKey);

Q_SIGNALS:
    // The list changed (opened, closed, added, revoked).
    void changed();

private:
    QCoro::Task<> save();

    std::shared_ptr<VaultStore> m_vault;
    std::shared_ptr<FileSystem> m_fileSystem;
    std::optional<SecureBytes> m_fileKey;
    QList<Pairing> m_pairings;
    QSet<QString> m_revoked;
    std::optional<FileStamp> m_stamp; // of the file as last read or written
    bool m_writing = false;
    bool m_again = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace ombrel::browser
