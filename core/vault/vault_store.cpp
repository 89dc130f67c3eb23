#include "core/vault/vault_store.h"

#include "core/base/errors.h"
#include "core/base/json_text.h"
#include "core/base/worker.h"
#include "core/vault/vault_reader.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QStandardPaths>

#include <QRegularExpression>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace ombrel {

namespace {

[[noreturn]] void fail(const char* what, const QString& path, int error = errno)
{
    throw FileError(std::string(what) + " " + path.toStdString() + ": " + std::strerror(error));
}

QByteArray nativePath(const QString& path)
{
    return QFile::encodeName(path);
}

// Closes a descriptor on every path out of a scope.
class Descriptor {
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    [[nodiscard]] int get() const { return m_fd; }
    // Hands the descriptor over; it is no longer closed here.
    [[nodiscard]] int release() { return std::exchange(m_fd, -1); }
    // Closes now and reports a failed close (NFS reports write errors here).
    bool close()
    {
        const int fd = m_fd;
        m_fd = -1;
        return ::close(fd) == 0;
    }

private:
    int m_fd;
};

void writeAll(int fd, const char* data, qsizetype size, const QString& path)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, std::size_t(size));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            fail("Cannot write", path);
        }
        data += written;
        size -= written;
    }
}

FileStamp stampOf(const struct stat& info)
{
    return FileStamp{.device = quint64(info.st_dev),
                     .inode = quint64(info.st_ino),
                     .size = qint64(info.st_size),
                     .modifiedNs = qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec,
                     .changedNs = qint64(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec};
}

class PosixFileSystem final : public FileSystem {
public:
    bool exists(const QString& path) override
    {
        struct stat info {};
        return ::stat(nativePath(path).constData(), &info) == 0;
    }

    std::optional<FileStamp> stamp(const QString& path) override
    {
        struct stat info {};
        if (::stat(nativePath(path).constData(), &info) != 0) {
            if (errno == ENOENT)
                return std::nullopt;
            fail("Cannot look at", path);
        }
        return stampOf(info);
    }

    FileLock lockExclusive(const QString& path, std::chrono::milliseconds timeout) override
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        auto pause = std::chrono::milliseconds(1);
        for (;;) {
            Descriptor fd(::open(nativePath(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
            if (fd.get() < 0)
                fail("Cannot open", path);
            if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) {
                // A sync tool may have replaced the lock file meanwhile; a lock on a file that no longer
                // has the name would not exclude the next writer.
                struct stat held {};
                struct stat named {};
                if (::fstat(fd.get(), &held) == 0 && ::stat(nativePath(path).constData(), &named) == 0 &&
                    held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
                    return FileLock(fd.release());
                }
                continue;
            }
            if (errno != EWOULDBLOCK && errno != EINTR)
                fail("Cannot lock", path);
            if (std::chrono::steady_clock::now() >= deadline)
                throw LockTimeoutError("Another program is writing the vault: " + path.toStdString());
            std::this_thread::sleep_for(pause);
            pause = std::min(pause * 2, std::chrono::milliseconds(16));
        }
    }

    QStringList list(const QString& dir) override
    {
        QStringList names;
        DIR* handle = ::opendir(nativePath(dir).constData());
        if (!handle)
            return names;
        while (const dirent* item = ::readdir(handle)) {
            const QString name = QFile::decodeName(item->d_name);
            if (name != QLatin1String(".") && name != QLatin1String(".."))
                names.append(name);
        }
        ::closedir(handle);
        return names;
    }

    QByteArray readAll(const QString& path, qint64 maxBytes, FileStamp* stamp) override
    {
        Descriptor fd(::open(nativePath(path).constData(), O_RDONLY | O_CLOEXEC));
        if (fd.get() < 0)
            fail("Cannot open", path);
        struct stat info {};
        if (::fstat(fd.get(), &info) != 0)
            fail("Cannot read", path);
        if (!S_ISREG(info.st_mode))
            throw FileError("Not a regular file: " + path.toStdString());
        if (stamp)
            *stamp = stampOf(info);
        if (info.st_size > maxBytes)
            throw FileError("File too large: " + path.toStdString());
        const auto readSome = [&](char* to, qsizetype room) {
            for (;;) {
                const ssize_t n = ::read(fd.get(), to, std::size_t(room));
                if (n >= 0)
                    return qsizetype(n);
                if (errno != EINTR)
                    fail("Cannot read", path);
            }
        };
        // Read straight into an array the JSON readers can parse in place.
        QByteArray bytes = vaultreader::paddedArray(qsizetype(info.st_size));
        qsizetype got = 0;
        while (got < bytes.size()) {
            const qsizetype n = readSome(bytes.data() + got, bytes.size() - got);
            if (n == 0)
                break;
            got += n;
        }
        if (got < bytes.size()) {
            bytes.resize(got); // the file shrank since fstat
            return bytes;
        }
        // The file may have grown since fstat: read on to its end, within the bound.
        char more[1 << 16];
        while (const qsizetype n = readSome(more, sizeof more)) {
            if (bytes.size() + n > maxBytes)
                throw FileError("File too large: " + path.toStdString());
            bytes.append(more, n);
        }
        return bytes;
    }

    void writeDurably(const QString& path, QByteArrayView data) override
    {
        Descriptor fd(::open(nativePath(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        if (fd.get() < 0)
            fail("Cannot create", path);
        // An existing file keeps its mode on O_TRUNC; make sure a stray temp file is private too.
        if (::fchmod(fd.get(), 0600) != 0)
            fail("Cannot protect", path);
        writeAll(fd.get(), data.data(), data.size(), path);
        if (::fsync(fd.get()) != 0)
            fail("Cannot flush", path);
        if (!fd.close())
            fail("Cannot close", path);
    }

    FileHold snapshot(const QString& from, const QString& to) override
    {
        // Held open, the file to names now keeps its storage through the rename below; freeing it is
        // the caller's to schedule.
        FileHold replaced(::open(nativePath(to).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
        const QString staging = to + QStringLiteral(".tmp");
        ::unlink(nativePath(staging).constData());
        if (::link(nativePath(from).constData(), nativePath(staging).constData()) != 0) {
            if (errno != EPERM && errno != EXDEV && errno != EOPNOTSUPP && errno != EMLINK && errno != ENOSYS)
                fail("Cannot link", staging);
            writeDurably(staging, readAll(from, VaultStore::kMaxVaultBytes, nullptr));
        }
        rename(staging, to);
        // When to already is a name of from's file (the backup after a re-key is a link to the vault),
        // rename() of two names of one file does nothing and leaves staging in place.
        remove(staging);
        return replaced;
    }

    void rename(const QString& from, const QString& to) override
    {
        if (::rename(nativePath(from).constData(), nativePath(to).constData()) != 0)
            fail("Cannot rename", from);
    }

    void syncDirectory(const QString& dir) override
    {
        Descriptor fd(::open(nativePath(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (fd.get() < 0)
            fail("Cannot open directory", dir);
        if (::fsync(fd.get()) != 0 && errno != EINVAL)
            fail("Cannot flush directory", dir);
    }

    void remove(const QString& path) override
    {
        if (::unlink(nativePath(path).constData()) != 0 && errno != ENOENT)
            fail("Cannot delete", path);
    }

    void makeDirectories(const QString& dir) override
    {
        const QString clean = QDir::cleanPath(dir);
        if (exists(clean))
            return;
        const QString parent = QFileInfo(clean).path();
        if (parent != clean)
            makeDirectories(parent);
        if (::mkdir(nativePath(clean).constData(), 0700) != 0 && errno != EEXIST)
            fail("Cannot create directory", clean);
    }
};

// Collects the Touch ID blob's members straight into the map. A document of the blob would cost time
// quadratic in the number of members (it keeps them in file order and finds each by a linear search):
// half a minute for a file of 1 MiB. As in a document, a member given twice counts with its last value.
class TouchBlobMembers final : public nlohmann::json_sax<Json> {
public:
    // None when the text is not an object of texts.
    std::optional<TouchBlob> take()
    {
        if (!m_nonText.isEmpty())
            return std::nullopt;
        return std::move(m_blob);
    }

    bool null() override { return nonText(); }
    bool boolean(bool) override { return nonText(); }
    bool number_integer(number_integer_t) override { return nonText(); }
    bool number_unsigned(number_unsigned_t) override { return nonText(); }
    bool number_float(number_float_t, const string_t&) override { return nonText(); }
    bool binary(binary_t&) override { return false; }
    bool string(string_t& value) override
    {
        if (!m_inObject)
            return false;
        m_nonText.remove(m_key);
        m_blob.insert(m_key, toQString(value));
        return true;
    }
    bool start_object(std::size_t) override { return !std::exchange(m_inObject, true); }
    bool start_array(std::size_t) override { return false; }
    bool end_object() override { return true; }
    bool end_array() override { return true; }
    bool key(string_t& key) override
    {
        m_key = toQString(key);
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    // A member that is not a text fails the blob unless a later member of the same name replaces it.
    bool nonText()
    {
        if (!m_inObject)
            return false;
        m_blob.remove(m_key);
        m_nonText.insert(m_key);
        return true;
    }

    TouchBlob m_blob;
    QSet<QString> m_nonText;
    QString m_key;
    bool m_inObject = false;
};

// A save that failed leaves no partial temp file behind: on a full disk it would keep the space the
// next attempt needs. The save's own error is what the caller hears, so a failure here is ignored.
void removeQuietly(FileSystem& fs, const QString& path)
{
    try {
        fs.remove(path);
    } catch (const FileError&) {
    }
}

// A vault file's envelope, its cipher text decoded over the file's own bytes. A cipher text that proves
// not to be Base64 on the way has spent them: the file is read again and judged whole, which gives the
// fault's own message (and reads a cipher text written with escapes).
VaultEnvelope readEnvelopeFile(FileSystem& fs, const QString& path, FileStamp* stamp = nullptr)
{
    if (std::optional<VaultEnvelope> envelope =
            VaultEnvelope::fromFileBytes(fs.readAll(path, VaultStore::kMaxVaultBytes, stamp)))
        return std::move(*envelope);
    const QByteArray again = fs.readAll(path, VaultStore::kMaxVaultBytes, stamp);
    return VaultEnvelope::fromBytes(again);
}

} // namespace

FileHold::~FileHold()
{
    if (m_descriptor >= 0)
        ::close(m_descriptor);
}

FileLock::~FileLock()
{
    // Closing the only descriptor of the lock's open file releases the lock.
    if (m_descriptor >= 0)
        ::close(m_descriptor);
}

std::shared_ptr<FileSystem> posixFileSystem()
{
    static const auto fileSystem = std::make_shared<PosixFileSystem>();
    return fileSystem;
}

QString defaultDataDirectory()
{
    const QString overridden = qEnvironmentVariable("OMBREL_DATA_DIR");
    if (!overridden.isEmpty())
        return overridden;
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/ombrel");
}

VaultStore::VaultStore(std::function<QString()> directory, std::shared_ptr<FileSystem> fileSystem, QString computer)
    : m_directory(std::move(directory)), m_fileSystem(std::move(fileSystem)), m_computer(std::move(computer))
{
}

QString VaultStore::vaultPath() const
{
    return m_directory() + QStringLiteral("/vault.tavo");
}

QString VaultStore::touchIdPath() const
{
    if (m_computer.isEmpty())
        return legacyTouchIdPath();
    return m_directory() + QStringLiteral("/touchid-") + m_computer + QStringLiteral(".tavo");
}

QString VaultStore::legacyTouchIdPath() const
{
    return m_directory() + QStringLiteral("/touchid.tavo");
}

QString VaultStore::lockPath() const
{
    return m_directory() + QStringLiteral("/vault.lock");
}

std::chrono::milliseconds VaultStore::lockTimeout()
{
    bool ok = false;
    const int overridden = qEnvironmentVariableIntValue("OMBREL_LOCK_TIMEOUT_MS", &ok);
    return std::chrono::milliseconds(ok && overridden >= 0 ? overridden : 20000);
}

QCoro::Task<VaultStore::WriteLock> VaultStore::lockForWriting() const
{
    if (WriteLock held = m_heldLock.lock())
        co_return held;
    auto fs = m_fileSystem;
    auto work = [fs, dir = m_directory(), path = lockPath(), timeout = lockTimeout()] {
        fs->makeDirectories(dir);
        return std::make_shared<FileLock>(fs->lockExclusive(path, timeout));
    };
    WriteLock lock = co_await runOnWorker(std::move(work));
    m_heldLock = lock;
    co_return lock;
}

QCoro::Task<std::optional<FileStamp>> VaultStore::stamp() const
{
    auto fs = m_fileSystem;
    auto work = [fs, path = vaultPath()] { return fs->stamp(path); };
    std::optional<FileStamp> stamp = co_await runOnWorker(std::move(work));
    co_return stamp;
}

QCoro::Task<StampedEnvelope> VaultStore::readStamped() const
{
    auto fs = m_fileSystem;
    auto work = [fs, path = vaultPath()] {
        StampedEnvelope read;
        read.envelope = readEnvelopeFile(*fs, path, &read.stamp);
        return read;
    };
    StampedEnvelope read = co_await runOnWorker(std::move(work));
    co_return read;
}

bool VaultStore::isConflictCopyName(const QString& name)
{
    static const QRegularExpression syncthing(QStringLiteral("^vault\\.sync-conflict-[^/]*\\.tavo$"));
    static const QRegularExpression cloud(QStringLiteral("^vault \\([^/]*conflicted copy[^/]*\\)\\.tavo$"));
    return syncthing.match(name).hasMatch() || cloud.match(name).hasMatch();
}

QCoro::Task<QStringList> VaultStore::conflictCopies() const
{
    auto fs = m_fileSystem;
    auto work = [fs, dir = m_directory()] {
        QStringList paths;
        for (const QString& name : fs->list(dir)) {
            if (isConflictCopyName(name))
                paths.append(dir + u'/' + name);
        }
        paths.sort();
        return paths;
    };
    QStringList paths = co_await runOnWorker(std::move(work));
    co_return paths;
}

QCoro::Task<VaultEnvelope> VaultStore::readAt(QString path) const
{
    auto fs = m_fileSystem;
    auto work = [fs, path] { return readEnvelopeFile(*fs, path); };
    VaultEnvelope envelope = co_await runOnWorker(std::move(work));
    co_return envelope;
}

QCoro::Task<> VaultStore::remove(QString path) const
{
    auto fs = m_fileSystem;
    auto work = [fs, path] { fs->remove(path); };
    co_await runOnWorker(std::move(work));
}

QCoro::Task<bool> VaultStore::exists() const
{
    auto fs = m_fileSystem;
    auto work = [fs, path = vaultPath()] { return fs->exists(path); };
    const bool exists = co_await runOnWorker(std::move(work));
    co_return exists;
}

QCoro::Task<VaultEnvelope> VaultStore::read() const
{
    auto fs = m_fileSystem;
    auto work = [fs, path = vaultPath()] { return readEnvelopeFile(*fs, path); };
    VaultEnvelope envelope = co_await runOnWorker(std::move(work));
    co_return envelope;
}

QCoro::Task<FileStamp> VaultStore::write(VaultEnvelope envelope, bool rekeyed) const
{
    const WriteLock lock = co_await lockForWriting();
    auto fs = m_fileSystem;
    const QString dir = m_directory();
    const QString path = vaultPath();
    // The file's text is made on the worker too: at 10 000 entries it takes milliseconds, which the
    // window's thread need not wait. The cipher text is let go as soon as it has been encoded.
    auto work = [fs, dir, path, rekeyed, envelope = std::move(envelope)]() mutable {
        const QByteArray bytes = envelope.toBytes();
        envelope.sealed = {};
        const QString temp = path + QStringLiteral(".tmp");
        const QString backup = path + QStringLiteral(".bak");
        fs->makeDirectories(dir);
        FileHold replaced;
        try {
            fs->writeDurably(temp, bytes);
            if (!rekeyed && fs->exists(path))
                replaced = fs->snapshot(path, backup);
            fs->rename(temp, path);
        } catch (...) {
            removeQuietly(*fs, temp);
            throw;
        }
        if (rekeyed)
            replaced = fs->snapshot(path, backup);
        fs->syncDirectory(dir);
        // Under the lock nobody of ours writes meanwhile: this is the stamp of the file just written.
        const std::optional<FileStamp> stamp = fs->stamp(path);
        return std::make_pair(std::make_shared<FileHold>(std::move(replaced)), stamp.value_or(FileStamp{}));
    };
    auto [replaced, stamp] = co_await runOnWorker(std::move(work));
    // Freeing the old backup's storage is no part of the save: for a large vault it takes milliseconds
    // (and the disk's discard after it). It happens on a worker once the save has finished; a crash
    // before that leaves no file behind, as the file has no name left.
    startDetached(runOnWorker([replaced = std::move(replaced)]() mutable { replaced.reset(); }));
    co_return stamp;
}

QCoro::Task<std::optional<TouchBlob>> VaultStore::readTouchId() const
{
    auto fs = m_fileSystem;
    auto work = [fs, path = touchIdPath(), legacy = legacyTouchIdPath()]() -> std::optional<TouchBlob> {
        for (const QString& candidate : {path, legacy}) {
            if (fs->exists(candidate))
                return touchBlobFromBytes(fs->readAll(candidate, kMaxTouchIdBytes, nullptr));
        }
        return std::nullopt;
    };
    std::optional<TouchBlob> blob = co_await runOnWorker(std::move(work));
    co_return blob;
}

QCoro::Task<> VaultStore::writeTouchId(TouchBlob blob) const
{
    const WriteLock lock = co_await lockForWriting();
    auto fs = m_fileSystem;
    const QString dir = m_directory();
    auto work = [fs, dir, path = touchIdPath(), legacy = legacyTouchIdPath(), bytes = touchBlobToBytes(blob)] {
        const QString temp = path + QStringLiteral(".tmp");
        try {
            fs->writeDurably(temp, bytes);
            fs->rename(temp, path);
        } catch (...) {
            removeQuietly(*fs, temp);
            throw;
        }
        if (legacy != path)
            removeQuietly(*fs, legacy);
        fs->syncDirectory(dir);
    };
    co_await runOnWorker(std::move(work));
}

QCoro::Task<> VaultStore::deleteTouchId() const
{
    auto fs = m_fileSystem;
    auto work = [fs, path = touchIdPath(), legacy = legacyTouchIdPath()] {
        fs->remove(path);
        fs->remove(legacy);
    };
    co_await runOnWorker(std::move(work));
}

QByteArray VaultStore::touchBlobToBytes(const TouchBlob& blob)
{
    QByteArray out("{");
    bool first = true;
    for (auto it = blob.cbegin(); it != blob.cend(); ++it) {
        if (!first)
            out.append(',');
        first = false;
        appendJsonString(out, QStringView(it.key()));
        out.append(':');
        appendJsonString(out, QStringView(it.value()));
    }
    out.append('}');
    return out;
}

TouchBlob VaultStore::touchBlobFromBytes(QByteArrayView bytes)
{
    TouchBlobMembers members;
    std::optional<TouchBlob> blob;
    if (readJson(bytes, members, 1))
        blob = members.take();
    if (!blob)
        throw FormatError("Damaged Touch ID file");
    return *std::move(blob);
}

} // namespace ombrel
