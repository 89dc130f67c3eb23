#pragma once

#include "core/vault/vault_envelope.h"

#include <QByteArray>
#include <QMap>
#include <QString>

#include <qcoro/qcorotask.h>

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

// Every file-system call the store makes. The store runs these on a worker thread, one at a time
// per store operation; implementations must be callable from any thread. Failures throw FileError.
// Tests swap in versions that fail at a chosen step.
class FileSystem {
public:
    virtual ~FileSystem() = default;
    [[nodiscard]] virtual bool exists(const QString& path) = 0;
    // Reads the whole file; throws FileError when it is missing, unreadable or larger than maxBytes.
    [[nodiscard]] virtual QByteArray readAll(const QString& path, qint64 maxBytes) = 0;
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

// The vault file "vault.tavo" (with ".tmp" and ".bak") and the Touch ID blob file "touchid.tavo"
// (with ".tmp") in one directory. Asynchronous operations run their file access on a worker thread;
// the store does not order concurrent calls (the controller queues its saves).
class VaultStore {
public:
    // directory is asked each time a path is needed.
    explicit VaultStore(std::function<QString()> directory = defaultDataDirectory,
                        std::shared_ptr<FileSystem> fileSystem = posixFileSystem());

    [[nodiscard]] QString directory() const { return m_directory(); }
    [[nodiscard]] QString vaultPath() const;
    [[nodiscard]] QString touchIdPath() const;

    // Files larger than these are not read. A vault of 250 000 entries is about 150 MB of payload
    // (300 to 600 bytes of JSON per entry with its history) and 200 MB once sealed and written as
    // Base64 (4/3 of that): 256 MiB leaves a third more for longer entries, while the memory a hostile
    // file can cost before it is rejected stays a small multiple of this.
    static constexpr qint64 kMaxVaultBytes = qint64(256) << 20;
    static constexpr qint64 kMaxTouchIdBytes = qint64(1) << 20;

    [[nodiscard]] QCoro::Task<bool> exists() const;
    // Throws FileError (missing, unreadable) or FormatError (see VaultEnvelope::fromBytes).
    [[nodiscard]] QCoro::Task<VaultEnvelope> read() const;
    // Writes the vault through "vault.tavo.tmp" (fsync) and a rename, then fsyncs the directory.
    // Not rekeyed: the previous file (if any) is first copied to ".bak". Rekeyed: the new file is
    // copied to ".bak" afterwards, so no copy under the old key remains. Throws FileError; a failure
    // before the rename leaves the previous vault file untouched.
    [[nodiscard]] QCoro::Task<> write(VaultEnvelope envelope, bool rekeyed = false) const;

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
};

} // namespace ombrel
