#pragma once

#include "core/base/computer_id.h"
#include "core/base/errors.h"
#include "core/vault/vault_envelope.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace ombrel {

// Keeps a file's storage from being freed while it lives, also once the file has no name left; the
// storage is freed when the hold is dropped. Empty when default-made.
class FileHold {
public:
    FileHold() = default;
    explicit FileHold(int descriptor) : m_descriptor(descriptor) {}
    FileHold(FileHold&& other) noexcept : m_descriptor(std::exchange(other.m_descriptor, -1)) {}
    FileHold& operator=(FileHold&& other) noexcept
    {
        std::swap(m_descriptor, other.m_descriptor);
        return *this;
    }
    FileHold(const FileHold&) = delete;
    FileHold& operator=(const FileHold&) = delete;
    ~FileHold();

private:
    int m_descriptor = -1;
};

// What changes whenever a file is replaced or rewritten: which file a name points at, its size and its
// modification and status-change times. Two equal stamps mean no writer touched the file in between.
struct FileStamp {
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = 0;
    qint64 modifiedNs = 0;
    qint64 changedNs = 0;

    bool operator==(const FileStamp&) const = default;
};

// An exclusive advisory lock (flock) held through an open descriptor: released when dropped, and by
// the kernel when the process dies (a SIGKILL included).
class FileLock {
public:
    FileLock() = default;
    explicit FileLock(int descriptor) : m_descriptor(descriptor) {}
    FileLock(FileLock&& other) noexcept : m_descriptor(std::exchange(other.m_descriptor, -1)) {}
    FileLock& operator=(FileLock&& other) noexcept
    {
        std::swap(m_descriptor, other.m_descriptor);
        return *this;
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock();

private:
    int m_descriptor = -1;
};

// Another writer held the vault's lock for longer than the bound.
class LockTimeoutError : public FileError {
public:
    using FileError::FileError;
};

// Every file-system call the store makes. The store runs these on a worker thread, one at a time
// per store operation; implementations must be callable from any thread. Failures throw FileError.
// Tests swap in versions that fail at a chosen step.
class FileSystem {
public:
    virtual ~FileSystem() = default;
    [[nodiscard]] virtual bool exists(const QString& path) = 0;
    // Reads the whole file; throws FileError when it is missing, unreadable or larger than maxBytes.
    // With stamp, also stamps the file that was read (the same descriptor), so stamp and bytes agree.
    [[nodiscard]] virtual QByteArray readAll(const QString& path, qint64 maxBytes, FileStamp* stamp = nullptr) = 0;
    // The file's stamp; none when it does not exist.
    [[nodiscard]] virtual std::optional<FileStamp> stamp(const QString& path) = 0;
    // Takes an exclusive lock on path (created 0600, never written), waiting at most timeout; throws
    // LockTimeoutError after that, FileError when the file cannot be made.
    [[nodiscard]] virtual FileLock lockExclusive(const QString& path, std::chrono::milliseconds timeout) = 0;
    // The names (not paths) of the directory's entries; empty when it does not exist.
    [[nodiscard]] virtual QStringList list(const QString& dir) = 0;
    // Creates or truncates path with mode 0600, writes data and flushes it to disk (fsync).
    virtual void writeDurably(const QString& path, QByteArrayView data) = 0;
    // Makes to hold from's present content, replacing to in one step. The store never writes a file in
    // place (it always writes a new file and renames it), so this may be a hard link to from; where
    // the file system has no hard links it is a copy (mode 0600) flushed to disk. Returns a hold of the
    // file to named before (if any), so that freeing its storage can wait until the caller drops it.
    [[nodiscard]] virtual FileHold snapshot(const QString& from, const QString& to) = 0;
    // Renames from over to in one step.
    virtual void rename(const QString& from, const QString& to) = 0;
    // Flushes a directory's entries (after a rename) to disk.
    virtual void syncDirectory(const QString& dir) = 0;
    // Deletes path; a missing file is not an error.
    virtual void remove(const QString& path) = 0;
    // Creates dir and missing parents, each new one with mode 0700.
    virtual void makeDirectories(const QString& dir) = 0;
};

// The real file system through POSIX calls.
[[nodiscard]] std::shared_ptr<FileSystem> posixFileSystem();

// The Touch ID blob: a JSON object whose members are all texts.
using TouchBlob = QMap<QString, QString>;

// The data directory: $OMBREL_DATA_DIR when set, else the per-user application data directory.
[[nodiscard]] QString defaultDataDirectory();

// A vault file as read, with the stamp of the very file the bytes came from.
struct StampedEnvelope {
    VaultEnvelope envelope;
    FileStamp stamp;
};

// The vault file "vault.tavo" (with ".tmp" and ".bak") and the Touch ID blob file "touchid.tavo"
// (with ".tmp") in one directory. Asynchronous operations run their file access on a worker thread;
// the store does not order concurrent calls (the controller queues its saves).
//
// Many writers: the window, the command line and other processes may share the directory. Every
// write of the vault or the blob holds the exclusive lock on "vault.lock" in it (see lockForWriting);
// readers take no lock, as a file is only ever replaced by a rename.
class VaultStore {
public:
    // The lock of the directory's writers, held as long as any copy of it lives.
    using WriteLock = std::shared_ptr<FileLock>;

    // directory is asked each time a path is needed. computer names this computer's Touch ID blob
    // (see touchIdPath).
    explicit VaultStore(std::function<QString()> directory = defaultDataDirectory,
                        std::shared_ptr<FileSystem> fileSystem = posixFileSystem(),
                        QString computer = thisComputerKey());

    [[nodiscard]] QString directory() const { return m_directory(); }
    [[nodiscard]] QString vaultPath() const;
    [[nodiscard]] const QString& computer() const { return m_computer; }
    // The Touch ID blob opens only with this computer's TPM, and a sync tool copies the folder to
    // other computers: each keeps its own blob, "touchid-<computer>.tavo" ("touchid.tavo" on a machine
    // without an id). The blob of a version that kept one blob, "touchid.tavo", is read when this
    // computer has none yet, and goes once this computer's is written.
    [[nodiscard]] QString touchIdPath() const;
    [[nodiscard]] QString legacyTouchIdPath() const;
    [[nodiscard]] QString lockPath() const;

    // How long a writer waits for another one's lock: 20 s, or $OMBREL_LOCK_TIMEOUT_MS.
    [[nodiscard]] static std::chrono::milliseconds lockTimeout();

    // Files larger than these are not read. A vault of 250 000 entries is about 150 MB of payload
    // (300 to 600 bytes of JSON per entry with its history) and 200 MB once sealed and written as
    // Base64 (4/3 of that): 256 MiB leaves a third more for longer entries, while the memory a hostile
    // file can cost before it is rejected stays a small multiple of this.
    static constexpr qint64 kMaxVaultBytes = qint64(256) << 20;
    static constexpr qint64 kMaxTouchIdBytes = qint64(1) << 20;

    [[nodiscard]] QCoro::Task<bool> exists() const;
    // Throws FileError (missing, unreadable) or FormatError (see VaultEnvelope::fromBytes).
    [[nodiscard]] QCoro::Task<VaultEnvelope> read() const;
    // read(), with the stamp of the file read.
    [[nodiscard]] QCoro::Task<StampedEnvelope> readStamped() const;
    // The vault file's stamp, none when there is none: one look at the file, no read.
    [[nodiscard]] QCoro::Task<std::optional<FileStamp>> stamp() const;
    // Writes the vault through "vault.tavo.tmp" (fsync) and a rename, then fsyncs the directory, under
    // the writers' lock (taken here unless this store holds it already). Not rekeyed: the previous file
    // (if any) is first copied to ".bak". Rekeyed: the new file is copied to ".bak" afterwards, so no
    // copy under the old key remains. Returns the new file's stamp. Throws FileError (LockTimeoutError
    // when the lock did not come); a failure before the rename leaves the previous vault file untouched.
    [[nodiscard]] QCoro::Task<FileStamp> write(VaultEnvelope envelope, bool rekeyed = false) const;

    // The writers' lock of the directory (creating the directory first). While any copy of the
    // returned lock lives, this store's own writes use it instead of taking it again, so one operation
    // can hold it across its whole read, change and write. Throws LockTimeoutError after lockTimeout().
    [[nodiscard]] QCoro::Task<WriteLock> lockForWriting() const;

    // Conflict copies of the vault that sync tools left beside it (Syncthing's
    // "vault.sync-conflict-*.tavo", Nextcloud's and ownCloud's "vault (conflicted copy *).tavo",
    // Dropbox's "vault (* conflicted copy *).tavo"): their paths, sorted.
    [[nodiscard]] QCoro::Task<QStringList> conflictCopies() const;
    [[nodiscard]] static bool isConflictCopyName(const QString& name);
    // Reads a vault file at another path (a conflict copy); throws like read().
    [[nodiscard]] QCoro::Task<VaultEnvelope> readAt(QString path) const;
    // Deletes a file of the directory (a conflict copy once merged); a missing one is no error.
    [[nodiscard]] QCoro::Task<> remove(QString path) const;

    // None when the blob file does not exist. Throws FileError or FormatError when it cannot be read
    // or is not a JSON object of texts.
    [[nodiscard]] QCoro::Task<std::optional<TouchBlob>> readTouchId() const;
    [[nodiscard]] QCoro::Task<> writeTouchId(TouchBlob blob) const;
    [[nodiscard]] QCoro::Task<> deleteTouchId() const;

    // The blob file's bytes (compact JSON) and back; fromBytes throws FormatError.
    [[nodiscard]] static QByteArray touchBlobToBytes(const TouchBlob& blob);
    [[nodiscard]] static TouchBlob touchBlobFromBytes(QByteArrayView bytes);

private:
    std::function<QString()> m_directory;
    std::shared_ptr<FileSystem> m_fileSystem;
    QString m_computer;
    // The writers' lock while some operation of this process holds it (UI thread only).
    mutable std::weak_ptr<FileLock> m_heldLock;
};

} // namespace ombrel
