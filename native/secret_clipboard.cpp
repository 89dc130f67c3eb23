#include "native/secret_clipboard.h"

#include <QEvent>
#include <QGuiApplication>
#include <QMimeData>

namespace ombrel {

QtSecretClipboard::QtSecretClipboard(QClipboard* clipboard, bool repeatClearOnActivation, QObject* parent)
    : QObject(parent), m_clipboard(clipboard), m_repeatClearOnActivation(repeatClearOnActivation),
      m_active(QGuiApplication::applicationState() == Qt::ApplicationActive)
{
    m_forgetTimer.setSingleShot(true);
    m_forgetTimer.setInterval(kForgetClearedAfter);
    connect(&m_forgetTimer, &QTimer::timeout, this, &QtSecretClipboard::forgetCleared);
    if (m_clipboard)
        connect(m_clipboard, &QClipboard::changed, this, &QtSecretClipboard::onChanged);
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(app, &QGuiApplication::applicationStateChanged, this, &QtSecretClipboard::onApplicationStateChanged);
        connect(app, &QCoreApplication::aboutToQuit, this, &QtSecretClipboard::clearGuardedSecret);
        if (m_repeatClearOnActivation)
            app->installEventFilter(this);
    }
}

qint64 QtSecretClipboard::copy(const QString& text)
{
    if (m_clipboard) {
        auto* data = new SecretMimeData(text);
        m_writing = true;
        m_clipboard->setMimeData(data, QClipboard::Clipboard);
        m_writing = false;
        m_offered = data;
    }
    ++m_changeCount;
    m_guarded = m_changeCount;
    m_repeatPending = false;
    m_pressedSinceCopy = false;
    forgetCleared();
    return m_changeCount;
}

void QtSecretClipboard::clear(qint64 changeCount)
{
    if (!m_clipboard || changeCount != m_changeCount || !m_clipboard->ownsClipboard())
        return;
    if (m_repeatClearOnActivation && !(m_active && m_pressedSinceCopy) && m_offered &&
        m_clipboard->mimeData(QClipboard::Clipboard) == m_offered) {
        // The compositor would refuse this change (no focus, or no input serial newer than the copy's),
        // and destroying the source would bring back its plain copy. Keep the source, serve nothing from
        // it, and finish the clear once focused, at the next press.
        if (m_offered->isEmptied())
            return;
        m_cleared.remember(m_offered->secret());
        m_offered->empty();
        ++m_changeCount;
        m_guarded.reset();
        m_repeatPending = true;
        m_forgetTimer.start();
        return;
    }
    clearNow();
}

void QtSecretClipboard::clearGuardedSecret()
{
    if (m_guarded)
        clear(*m_guarded);
    else if (offersOurEmptiedSource())
        clearNow();
}

void QtSecretClipboard::clearNow()
{
    m_writing = true;
    m_clipboard->clear(QClipboard::Clipboard);
    m_writing = false;
    ++m_changeCount;
    m_guarded.reset();
    m_offered = nullptr;
}

bool QtSecretClipboard::offersOurEmptiedSource() const
{
    return m_clipboard && m_offered && m_offered->isEmptied() && m_clipboard->ownsClipboard() &&
           m_clipboard->mimeData(QClipboard::Clipboard) == m_offered;
}

void QtSecretClipboard::onChanged(QClipboard::Mode mode)
{
    if (mode != QClipboard::Clipboard || m_writing || !m_clipboard || m_clipboard->ownsClipboard())
        return;
    ++m_changeCount;
    m_guarded.reset();
    m_offered = nullptr;
}

void QtSecretClipboard::onApplicationStateChanged(Qt::ApplicationState state)
{
    m_active = state == Qt::ApplicationActive;
    if (m_active && m_repeatPending)
        completeRepeat();
}

bool QtSecretClipboard::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::MouseButtonPress:
    case QEvent::TouchBegin:
    case QEvent::TabletPress:
        // Qt sends the serial of the latest press with a selection change: from now on ours is newer
        // than the copy's.
        m_pressedSinceCopy = true;
        // After the event is delivered, and after an activation that came with it.
        if (m_repeatPending)
            QMetaObject::invokeMethod(this, &QtSecretClipboard::completeRepeat, Qt::QueuedConnection);
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

void QtSecretClipboard::completeRepeat()
{
    if (!m_repeatPending || !m_clipboard || !m_active)
        return;
    if (offersOurEmptiedSource()) {
        // Replacing our source needs an input serial newer than the copy's: wait for a press.
        if (!m_pressedSinceCopy)
            return;
        clearNow();
    } else if (m_cleared.isHeld()) {
        // Focused now, the window can read the offer. Once our source is gone, a later write by another
        // program is not seen while in the background, so clear only an offer of the cleared text.
        const QMimeData* offer = m_clipboard->mimeData(QClipboard::Clipboard);
        if (offer && offer->hasText() && m_cleared.matches(offer->text()))
            clearNow();
    }
    forgetCleared();
}

void QtSecretClipboard::forgetCleared()
{
    m_forgetTimer.stop();
    m_cleared.forget();
    // Without the hash only our own emptied source can still be recognised.
    if (!offersOurEmptiedSource())
        m_repeatPending = false;
}

} // namespace ombrel
