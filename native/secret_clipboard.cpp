#include "native/secret_clipboard.h"

#include <QGuiApplication>
#include <QMimeData>

namespace ombrel {

QtSecretClipboard::QtSecretClipboard(QClipboard* clipboard, bool repeatClearOnActivation, QObject* parent)
    : QObject(parent), m_clipboard(clipboard), m_repeatClearOnActivation(repeatClearOnActivation)
{
    if (m_clipboard)
        connect(m_clipboard, &QClipboard::changed, this, &QtSecretClipboard::onChanged);
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(app, &QGuiApplication::applicationStateChanged, this, &QtSecretClipboard::onApplicationStateChanged);
        connect(app, &QCoreApplication::aboutToQuit, this, &QtSecretClipboard::clearGuardedSecret);
    }
}

qint64 QtSecretClipboard::copy(const QString& text)
{
    if (m_clipboard) {
        auto* data = new QMimeData;
        data->setText(text);
        data->setData(QString::fromLatin1(kHintFormat), QByteArrayLiteral("secret"));
        data->setData(QString::fromLatin1(kConcealedFormat), QByteArray());
        data->setData(QString::fromLatin1(kTransientFormat), QByteArray());
        m_writing = true;
        m_clipboard->setMimeData(data, QClipboard::Clipboard);
        m_writing = false;
    }
    ++m_changeCount;
    m_guarded = m_changeCount;
    m_repeatClearAt.reset();
    return m_changeCount;
}

void QtSecretClipboard::clear(qint64 changeCount)
{
    if (!m_clipboard || changeCount != m_changeCount || !m_clipboard->ownsClipboard())
        return;
    clearNow();
    if (m_repeatClearOnActivation && QGuiApplication::applicationState() != Qt::ApplicationActive)
        m_repeatClearAt = m_changeCount;
}

void QtSecretClipboard::clearGuardedSecret()
{
    if (m_guarded)
        clear(*m_guarded);
}

void QtSecretClipboard::clearNow()
{
    m_writing = true;
    m_clipboard->clear(QClipboard::Clipboard);
    m_writing = false;
    ++m_changeCount;
    m_guarded.reset();
}

void QtSecretClipboard::onChanged(QClipboard::Mode mode)
{
    if (mode != QClipboard::Clipboard || m_writing || !m_clipboard || m_clipboard->ownsClipboard())
        return;
    ++m_changeCount;
    m_guarded.reset();
}

void QtSecretClipboard::onApplicationStateChanged(Qt::ApplicationState state)
{
    if (state != Qt::ApplicationActive || !m_repeatClearAt || !m_clipboard)
        return;
    m_repeatClearAt.reset();
    // Focused now, the window can read the offer. Once our source is gone, a later write by another
    // program is not seen while in the background, so clear only what still carries our marker.
    const QMimeData* offer = m_clipboard->mimeData(QClipboard::Clipboard);
    if (offer && offer->hasFormat(QString::fromLatin1(kConcealedFormat)) &&
        offer->data(QString::fromLatin1(kHintFormat)) == "secret")
        clearNow();
}

} // namespace ombrel
