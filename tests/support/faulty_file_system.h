#pragma once

#include "core/base/errors.h"
#include "core/vault/vault_store.h"
#include "tests/support/test_kdf.h"

#include <QList>
#include <QSemaphore>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

namespace ombrel::test {

// The real file system with faults on demand: the next call of a chosen operation throws FileError
// (as a full disk or a lost permission would), and overlapping writes are counted.
class FaultyFileSystem final : public FileSystem {
public:
    enum class Step { none, writeDurably, snapshot, rename, syncDirectory, makeDirectories };

    void failNext(Step step) { m_failing = step; }
    // Every call of the step fails until heal(), as a read-only folder does.
    void failUntilHealed(Step step) { m_failingAlways = step; }
    void heal() { m_failingAlways = Step::none; }
    [[nodiscard]] int overlappingWrites() const { return m_overlaps; }
    [[nodiscard]] int writes() const { return m_writes; }
    // Every buffer written, in the order the writes began.
    [[nodiscard]] QList<QByteArray> written() const
    {
        const std::lock_guard lock(m_mutex);
        return m_written;
    }

    // From now on every writeDurably waits until openGate() (a file system whose writes hang).
    void closeGate()
    {
        (void)m_gate.tryAcquire(m_gate.available());
        m_gated = true;
    }
    void openGate()
    {
        m_gated = false;
        m_gate.release();
    }
    // Number of writes that are waiting at the gate.
    [[nodiscard]] int waitingAtGate() const { return m_waiting; }

    // Called on the reading thread after each readAll, with the path read. Set it before the
    // operations that read start.
    std::function<void(const QString& path)> afterRead;

    bool exists(const QString& path) override { return m_real->exists(path); }
    QByteArray readAll(const QString& path, qint64 maxBytes, FileStamp* stamp) override
    {
        QByteArray bytes = m_real->readAll(path, maxBytes, stamp);
        if (afterRead)
            afterRead(path);
        return bytes;
    }
    std::optional<FileStamp> stamp(const QString& path) override { return m_real->stamp(path); }
    FileLock lockExclusive(const QString& path, std::chrono::milliseconds timeout) override
    {
        return m_real->lockExclusive(path, timeout);
    }
    QStringList list(const QString& dir) override { return m_real->list(dir); }
    void writeDurably(const QString& path, QByteArrayView data) override
    {
        if (m_gated) {
            ++m_waiting;
            m_gate.acquire();
            m_gate.release(); // for the next waiting write
            --m_waiting;
        }
        const int active = ++m_active;
        if (active > 1)
            ++m_overlaps;
        ++m_writes;
        {
            const std::lock_guard lock(m_mutex);
            m_written.append(data.toByteArray());
        }
        struct Leave {
            std::atomic<int>& active;
            ~Leave() { --active; }
        } leave{m_active};
        // A failing write stops half-way, as a full disk does: the first half is on disk.
        Step expected = Step::writeDurably;
        if (m_failing.compare_exchange_strong(expected, Step::none) || m_failingAlways == Step::writeDurably) {
            m_real->writeDurably(path, data.first(data.size() / 2));
            throw FileError("Injected failure");
        }
        m_real->writeDurably(path, data);
    }
    FileHold snapshot(const QString& from, const QString& to) override
    {
        maybeFail(Step::snapshot);
        return m_real->snapshot(from, to);
    }
    void rename(const QString& from, const QString& to) override
    {
        maybeFail(Step::rename);
        m_real->rename(from, to);
    }
    void syncDirectory(const QString& dir) override
    {
        maybeFail(Step::syncDirectory);
        m_real->syncDirectory(dir);
    }
    void remove(const QString& path) override { m_real->remove(path); }
    void makeDirectories(const QString& dir) override
    {
        maybeFail(Step::makeDirectories);
        m_real->makeDirectories(dir);
    }

private:
    void maybeFail(Step step)
    {
        Step expected = step;
        if (m_failing.compare_exchange_strong(expected, Step::none) || m_failingAlways == step)
            throw FileError("Injected failure");
    }

    std::shared_ptr<FileSystem> m_real = posixFileSystem();
    std::atomic<bool> m_gated{false};
    QSemaphore m_gate;
    std::atomic<int> m_waiting{0};
    std::atomic<Step> m_failing{Step::none};
    std::atomic<Step> m_failingAlways{Step::none};
    std::atomic<int> m_active{0};
    std::atomic<int> m_overlaps{0};
    std::atomic<int> m_writes{0};
    mutable std::mutex m_mutex;
    QList<QByteArray> m_written;
};

} // namespace ombrel::test
