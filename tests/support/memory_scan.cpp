#include "tests/support/memory_scan.h"

#include <QFile>
#include <QRandomGenerator>

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace ombrel::test {

namespace {

constexpr char kMask = char(0xA5);

void mask(char* data, std::size_t size)
{
    for (std::size_t i = 0; i < size; ++i)
        data[i] = char(data[i] ^ kMask);
}

struct Region {
    quintptr start = 0;
    quintptr end = 0;
    QString line;
};

QList<Region> readableRegions()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return {};
    QList<Region> regions;
    for (const QByteArray& raw : maps.readAll().split('\n')) {
        const QList<QByteArray> fields = raw.simplified().split(' ');
        if (fields.size() < 2 || !fields[1].startsWith('r'))
            continue;
        // The kernel's own pages are not the process's memory and cannot be read through mem.
        if (raw.endsWith("[vvar]") || raw.endsWith("[vsyscall]"))
            continue;
        const QList<QByteArray> range = fields[0].split('-');
        bool ok1 = false, ok2 = false;
        Region region{range.value(0).toULongLong(&ok1, 16), range.value(1).toULongLong(&ok2, 16),
                      QString::fromLatin1(raw)};
        if (ok1 && ok2 && region.end > region.start)
            regions.append(region);
    }
    return regions;
}

} // namespace

void MemoryScan::addMasked(const QString& name, QByteArray masked)
{
    m_needles.append({name, std::move(masked)});
}

QString MemoryScan::addRandomText(const QString& name, int length, const char* alphabet)
{
    // Built character by character from the masked form: no clear copy but the returned text.
    // Letters and digits: every one can be typed with a plain key press in a UI test.
    static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    const char* chosen = alphabet ? alphabet : kAlphabet;
    const int size = int(std::strlen(chosen));
    QByteArray masked(length, Qt::Uninitialized);
    for (char& c : masked)
        c = char(chosen[QRandomGenerator::global()->bounded(size)] ^ kMask);
    QString text(length, Qt::Uninitialized);
    QByteArray utf16(length * 2, Qt::Uninitialized);
    for (int i = 0; i < length; ++i) {
        text[i] = QChar(uchar(masked[i] ^ kMask));
        utf16[2 * i] = masked[i];
        utf16[2 * i + 1] = kMask; // the masked high byte 0
    }
    addMasked(name + QStringLiteral(" (UTF-8)"), masked);
    addMasked(name + QStringLiteral(" (UTF-16)"), utf16);
    return text;
}

void MemoryScan::addText(const QString& name, const QString& text)
{
    QByteArray masked(text.size(), Qt::Uninitialized);
    QByteArray utf16(text.size() * 2, Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i) {
        masked[i] = char(text[i].toLatin1() ^ kMask);
        utf16[2 * i] = masked[i];
        utf16[2 * i + 1] = kMask;
    }
    addMasked(name + QStringLiteral(" (UTF-8)"), masked);
    addMasked(name + QStringLiteral(" (UTF-16)"), utf16);
}

QString MemoryScan::text(const QString& name) const
{
    const QString key = name + QStringLiteral(" (UTF-8)");
    for (const Needle& needle : m_needles) {
        if (needle.name != key)
            continue;
        QString text(needle.masked.size(), Qt::Uninitialized);
        for (qsizetype i = 0; i < needle.masked.size(); ++i)
            text[i] = QChar(uchar(needle.masked[i] ^ kMask));
        return text;
    }
    return {};
}

void MemoryScan::addBytes(const QString& name, QByteArrayView bytes)
{
    QByteArray masked(bytes.data(), bytes.size());
    mask(masked.data(), std::size_t(masked.size()));
    addMasked(name, masked);
}

QList<MemoryScan::Hit> MemoryScan::scan() const
{
    std::size_t longest = 0;
    for (const Needle& needle : m_needles)
        longest = std::max(longest, std::size_t(needle.masked.size()));
    const QList<Region> regions = readableRegions();
    const int mem = ::open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
    if (mem < 0 || longest == 0)
        return {{QStringLiteral("cannot read /proc/self/mem"), 0, {}}};

    constexpr std::size_t kChunk = std::size_t(1) << 20;
    std::vector<char> buffer(kChunk + longest);
    // The buffer itself is read too when it lies in a region scanned: it then holds the masked bytes
    // of what was read just before, which masking again turns back into the clear form (of the
    // masked needles above all). What is found there is the scan's own doing.
    const auto ownBuffer = [&](quintptr address) {
        const auto start = reinterpret_cast<quintptr>(buffer.data());
        return address >= start && address < start + buffer.size();
    };
    QList<Hit> hits;
    for (const Region& region : regions) {
        // Chunks overlap by longest - 1 bytes so a secret across a boundary is still seen.
        for (quintptr at = region.start; at < region.end;) {
            const std::size_t want = std::min<quintptr>(kChunk + longest - 1, region.end - at);
            const ssize_t got = ::pread(mem, buffer.data(), want, off_t(at));
            if (got <= 0)
                break; // an unreadable stretch (a guard page): the rest of the region is skipped
            mask(buffer.data(), std::size_t(got));
            for (const Needle& needle : m_needles) {
                const char* from = buffer.data();
                const char* end = buffer.data() + got;
                while (const void* found = ::memmem(from, std::size_t(end - from), needle.masked.constData(),
                                                    std::size_t(needle.masked.size()))) {
                    const auto offset = static_cast<const char*>(found) - buffer.data();
                    const quintptr address = at + quintptr(offset);
                    if ((std::size_t(offset) < kChunk || at + kChunk >= region.end) && !ownBuffer(address))
                        hits.append({needle.name, address, region.line});
                    from = static_cast<const char*>(found) + 1;
                }
            }
            if (std::size_t(got) < want)
                break;
            at += kChunk;
        }
    }
    ::close(mem);
    // The buffer holds masked bytes only; clear it anyway so it is no record of what was read.
    std::fill(buffer.begin(), buffer.end(), 0);
    return hits;
}

QString MemoryScan::describe(const QList<Hit>& hits)
{
    QStringList lines;
    for (const Hit& hit : hits)
        lines.append(QStringLiteral("%1 at 0x%2 in %3").arg(hit.name).arg(hit.address, 0, 16).arg(hit.region));
    return lines.join(QLatin1Char('\n'));
}

} // namespace ombrel::test
