#include "native/fingerprint_prompt.h"

#include "native/prompt_texts.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace ombrel {

namespace {

constexpr int kWidth = 380;
constexpr int kHeight = 280;
constexpr int kMargin = 24;

const QColor kBackground(0xff, 0xff, 0xff);
const QColor kText(0x1f, 0x23, 0x28);
const QColor kMuted(0x5b, 0x63, 0x6e);
const QColor kAccent(0x2f, 0x6f, 0xeb);
const QColor kButton(0xee, 0xf0, 0xf3);

// Ridges of a fingertip: nested arcs, open at the bottom, around a point.
void drawFingerprint(QPainter& painter, QPointF centre)
{
    QPen pen(kAccent, 2.4, Qt::SolidLine, Qt::RoundCap);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    for (int ring = 0; ring < 5; ++ring) {
        const qreal rx = 6 + ring * 5.5;
        const qreal ry = 8 + ring * 6.5;
        const QRectF box(centre.x() - rx, centre.y() - ry, 2 * rx, 2 * ry);
        // Angles in 1/16 degree, counter-clockwise from three o'clock; each ring leaves a gap below.
        const int gap = 70 - ring * 8;
        painter.drawArc(box, (270 + gap / 2) * 16, (360 - gap) * 16);
    }
}

} // namespace

FingerprintPrompt::FingerprintPrompt(const QString& reason, QWindow* over) : m_request(prompt_texts::request(reason))
{
    setTitle(prompt_texts::title);
    setFlags(Qt::Dialog);
    resize(kWidth, kHeight);
    setMinimumSize(QSize(kWidth, kHeight));
    setMaximumSize(QSize(kWidth, kHeight));
    if (over) {
        setTransientParent(over);
        setModality(Qt::WindowModal);
        const QRect frame = over->geometry();
        setPosition(frame.center() - QPoint(kWidth / 2, kHeight / 2));
    } else {
        setModality(Qt::ApplicationModal);
    }
}

void FingerprintPrompt::setHint(const QString& hint)
{
    if (m_hint == hint)
        return;
    m_hint = hint;
    update();
}

QRect FingerprintPrompt::cancelButton() const
{
    return {kWidth - kMargin - 96, kHeight - kMargin - 36, 96, 36};
}

void FingerprintPrompt::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(QRect(0, 0, width(), height()), kBackground);

    drawFingerprint(painter, QPointF(kWidth / 2.0, 64));

    QFont font = painter.font();
    font.setPixelSize(15);
    painter.setFont(font);
    painter.setPen(kText);
    const QRect requestBox(kMargin, 112, kWidth - 2 * kMargin, 60);
    painter.drawText(requestBox, Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, m_request);

    font.setPixelSize(13);
    painter.setFont(font);
    painter.setPen(kMuted);
    const QRect hintBox(kMargin, 176, kWidth - 2 * kMargin, 36);
    painter.drawText(hintBox, Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, m_hint);

    const QRect button = cancelButton();
    painter.setPen(Qt::NoPen);
    painter.setBrush(kButton);
    painter.drawRoundedRect(button, 8, 8);
    font.setPixelSize(14);
    painter.setFont(font);
    painter.setPen(kText);
    painter.drawText(button, Qt::AlignCenter, prompt_texts::cancel);
}

void FingerprintPrompt::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && cancelButton().contains(event->position().toPoint()))
        Q_EMIT cancelled();
}

void FingerprintPrompt::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        Q_EMIT cancelled();
        return;
    }
    QRasterWindow::keyPressEvent(event);
}

void FingerprintPrompt::closeEvent(QCloseEvent* event)
{
    event->accept();
    Q_EMIT cancelled();
}

} // namespace ombrel
