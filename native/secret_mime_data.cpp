#include "native/secret_mime_data.h"

#include <openssl/crypto.h>

namespace ombrel {

namespace {

const QString kPlain = QStringLiteral("text/plain");
// Listed by us: Qt's Wayland clipboard otherwise adds it itself, copying the text into QMimeData's
// own store, where empty() could not reach it.
const QString kPlainUtf8 = QStringLiteral("text/plain;charset=utf-8");

void wipe(QString& text)
{
    // Overwrites the characters in place when this is the only reference; a shared buffer (the
    // caller's copy) is left to its owner.
    if (!text.isDetached() || text.isEmpty()) {
        text = QString();
        return;
    }
    OPENSSL_cleanse(text.data(), static_cast<size_t>(text.size()) * sizeof(QChar));
    text = QString();
}

} // namespace

// A copy of its own (not a shared reference), so that wiping it overwrites the characters.
SecretMimeData::SecretMimeData(const QString& text) : m_text(text.constData(), text.size()) {}

SecretMimeData::~SecretMimeData()
{
    wipe(m_text);
}

void SecretMimeData::empty()
{
    wipe(m_text);
    m_emptied = true;
}

QStringList SecretMimeData::formats() const
{
    return {kPlain, kPlainUtf8, QString::fromLatin1(kHintFormat), QString::fromLatin1(kConcealedFormat),
            QString::fromLatin1(kTransientFormat)};
}

bool SecretMimeData::hasFormat(const QString& mimeType) const
{
    return formats().contains(mimeType);
}

QVariant SecretMimeData::retrieveData(const QString& mimeType, QMetaType type) const
{
    if (m_emptied)
        return type.id() == QMetaType::QString ? QVariant(QString()) : QVariant(QByteArray());
    if (mimeType == kPlain || mimeType == kPlainUtf8)
        return type.id() == QMetaType::QString ? QVariant(m_text) : QVariant(m_text.toUtf8());
    if (mimeType == QLatin1String(kHintFormat))
        return QByteArray("secret");
    if (mimeType == QLatin1String(kConcealedFormat) || mimeType == QLatin1String(kTransientFormat))
        return QByteArray();
    return {};
}

} // namespace ombrel
