/*
 * Turns entries into CSV or JSON bytes in memory, and separately puts finished bytes into a file
 * readable by its owner alone. The two exporters touch no file; the caller passes their result to
 * the writer. Both write modes share one routine that only ever creates a new file, and
 * overwriting adds a rename on top of it.
 */
#include "core/tools/exporter.h"

#include "core/base/random.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ombrel {

namespace {

void appendCsvCell(QByteArray& out, const QString& text)
{
    // The emptiness test comes first because front() and back() need at least one character.
    const bool quote = !text.isEmpty() && (text.contains(u',') || text.contains(u'"') || text.contains(u'\n') ||
                                           text.contains(u'\r') || text.front().isSpace() || text.back().isSpace());
    const QByteArray utf8 = text.toUtf8();
    if (!quote) {
        out.append(utf8);
        return;
    }
    out.append('"');
    // Going byte by byte cannot split a character: in UTF-8 the byte 0x22 occurs only as the quote
    // itself. The cell a"b becomes "a""b".
    for (const char c : utf8) {
        if (c == '"')
            out.append('"');
        out.append(c);
    }
    out.append('"');
}

// Owns one file descriptor and closes it on every way out, exceptions included; a negative value
// means nothing to close.
class Descriptor {
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    [[nodiscard]] int get() const { return m_fd; }
    // Closes now, reporting the error a delayed write may show only here.
    bool close()
    {
        const int fd = m_fd;
        // Cleared before closing, so the destructor cannot close the same number again after
        // another thread has been given it.
        m_fd = -1;
        return ::close(fd) == 0;
    }

private:
    int m_fd;
};

bool writeAll(int fd, const QByteArray& data)
{
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + done, std::size_t(data.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        // A result of 0 counts as failure too, else the loop could spin without progress.
        if (n <= 0)
            return false;
        // write may take only part of the data; the next round continues from here.
        done += n;
    }
    return true;
}

// Creates path (which must not exist), writes and flushes data; removes it again on failure.
void writeNewFile(const QByteArray& path, const QByteArray& data)
{
    // O_EXCL makes the existence check and the creation one step, so no other process can slip a
    // file in between.
    Descriptor fd(::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd.get() < 0) {
        if (errno == EEXIST)
            throw FileExistsError();
        throw FileError("Cannot create file");
    }
    // The umask may only take bits away, but a file the user reads back should not depend on it.
    const bool written = ::fchmod(fd.get(), 0600) == 0 && writeAll(fd.get(), data) && ::fsync(fd.get()) == 0;
    // close() stands first so that it runs even when writing failed.
    if (!fd.close() || !written) {
        ::unlink(path.constData());
        throw FileError("Cannot write file");
    }
}

} // namespace

QByteArray exportCsv(const QList<Entry>& entries)
{
    QByteArray out = QByteArrayLiteral("name,url,username,password,note,totp\n");
    for (const Entry& entry : entries) {
        for (const QString* cell :
             {&entry.title(), &entry.url(), &entry.username(), &entry.password(), &entry.notes(), &entry.totp()}) {
            // Compares addresses, not texts: a cell equal to the title still gets its comma.
            if (cell != &entry.title())
                out.append(',');
            appendCsvCell(out, *cell);
        }
        out.append('\n');
    }
    return out;
}

QByteArray exportJson(const QList<Entry>& entries)
{
    QByteArray out = QByteArrayLiteral("{\"entries\":[");
    for (qsizetype i = 0; i < entries.size(); ++i) {
        if (i > 0)
            out.append(',');
        entries[i].appendJson(out);
    }
    out.append("]}\n");
    return out;
}

void writePrivateFile(const QString& path, const QByteArray& data, bool overwrite)
{
    const QByteArray target = QFile::encodeName(path);
    if (!overwrite) {
        writeNewFile(target, data);
        return;
    }
    // Same directory as the target, since rename cannot cross file systems.
    const QByteArray temporary = target + ".tmp-" + randomBytes(6).toHex();
    writeNewFile(temporary, data);
    if (::rename(temporary.constData(), target.constData()) != 0) {
        ::unlink(temporary.constData());
        throw FileError("Cannot write file");
    }
}

} // namespace ombrel
