/*
 * Trims and hashes a machine id under a fixed prefix and keeps 8 bytes of the digest as hex; the
 * id comes from the environment or from the first file that gives a key.
 */
#include "core/base/computer_id.h"

#include <QCryptographicHash>
#include <QFile>

namespace ombrel {

QString computerKeyOf(const QByteArray& machineId)
{
    const QByteArray id = machineId.trimmed();
    if (id.isEmpty())
        return {};
    const QByteArray digest = QCryptographicHash::hash("ombrel computer\n" + id, QCryptographicHash::Sha256);
    return QString::fromLatin1(digest.left(8).toHex());
}

QString thisComputerKey()
{
    const QByteArray overridden = qgetenv("OMBREL_COMPUTER_ID");
    // A value of blanks only ends here with an empty key; the files are not tried.
    if (!overridden.isEmpty())
        return computerKeyOf(overridden);
    for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
        QFile file(QString::fromLatin1(path));
        if (file.open(QIODevice::ReadOnly)) {
            const QString key = computerKeyOf(file.read(256));
            if (!key.isEmpty())
                return key;
        }
    }
    return {};
}

} // namespace ombrel
