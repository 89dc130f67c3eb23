#include "main/close_guard.h"

#include "ui/shell/shell.h"
#include "ui/shell/user_texts.h"

#include <QCloseEvent>
#include <QTimer>

namespace ombrel {

CloseGuard::CloseGuard(QQuickWindow* window, VaultController* vault, QObject* parent)
    : QObject(parent), m_window(window), m_vault(vault)
{
    if (m_window)
        m_window->installEventFilter(this);
}

CloseGuard::~CloseGuard()
{
    if (m_window)
        m_window->removeEventFilter(this);
}

bool CloseGuard::changesAtRisk() const
{
    return m_vault && (m_vault->unsavedChanges() || m_vault->saving());
}

bool CloseGuard::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != m_window || event->type() != QEvent::Close || m_confirmed || !changesAtRisk())
        return false;
    // Taken here, before the window sees it: a refused close event leaves the window open and the
    // program running.
    event->ignore();
    if (!m_asking) {
        m_asking = true;
        QPointer<CloseGuard> self(this);
        Shell::instance()->confirmWith(texts::closeUnsavedTitle, texts::closeUnsavedMessage, texts::closeUnsavedConfirm,
                                       [self](bool confirmed) {
                                           if (self)
                                               self->answered(confirmed);
                                       });
    }
    return true;
}

void CloseGuard::answered(bool confirmed)
{
    m_asking = false;
    if (!confirmed || !m_window)
        return;
    m_confirmed = true;
    // After the dialog has finished closing, not from within its own closing.
    QTimer::singleShot(0, m_window, [window = m_window] {
        if (window)
            window->close();
    });
}

} // namespace ombrel
