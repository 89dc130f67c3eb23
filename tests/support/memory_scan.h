#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringView>

namespace ombrel::test {

// Looks for secrets in the whole readable memory of this process (heap, stacks of every thread,
// library data), read through /proc/self/mem. The secrets are kept masked, so the scanner's own
// memory never holds them in the clear and cannot find itself.
class MemoryScan {
public:
    // A random text of letters and digits of the given length, handed out as a plain QString for the
    // code under test; the scan keeps only the masked UTF-8 and UTF-16 forms.
    // With an alphabet (ASCII), its characters instead (a Base32 key: "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567").
    QString addRandomText(const QString& name, int length, const char* alphabet = nullptr);
    // An ASCII text the code under test made (a one-time code): its UTF-8 and UTF-16 forms. The caller
    // drops its own copy.
    void addText(const QString& name, const QString& text);
    // The text added under this name again, rebuilt from its masked form (for a second use).
    [[nodiscard]] QString text(const QString& name) const;
    // Raw bytes to look for (a key). The caller wipes its own copy.
    void addBytes(const QString& name, QByteArrayView bytes);

    struct Hit {
        QString name;
        quintptr address = 0;
        QString region; // the line of /proc/self/maps
    };
    // Every place where one of the secrets is found.
    [[nodiscard]] QList<Hit> scan() const;
    // The hits as readable lines for a failure message.
    [[nodiscard]] static QString describe(const QList<Hit>& hits);

private:
    struct Needle {
        QString name;
        QByteArray masked;
    };
    void addMasked(const QString& name, QByteArray masked);
    QList<Needle> m_needles;
};

} // namespace ombrel::test
